// The pure parts of the DOS program's runtime, tested here on Linux: the
// printf-style formatter and the heap.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/format.h"
#include "dos/heap.h"

namespace {

std::string format(std::size_t capacity, const char* fmt, ...) {
  std::vector<char> buf(capacity + 1, '#');
  va_list ap;
  va_start(ap, fmt);
  const int n = kdos::vformat(buf.data(), capacity, fmt, ap);
  va_end(ap);
  // What was written, and the length of the whole text.
  return std::string(buf.data(), capacity ? std::strlen(buf.data()) : 0) + "|" +
         std::to_string(n) + (buf[capacity] == '#' ? "" : "!overrun");
}

// The program's own formats, and the C library's answer for each.
TEST(DosFormat, TheProgramsFormatsGiveWhatTheCLibraryGives) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d", 2026, 1, 5, 7, 0, 59);
  EXPECT_EQ(format(64, "%04d-%02d-%02dT%02d:%02d:%02d", 2026, 1, 5, 7, 0, 59),
            std::string(expected) + "|19");
  EXPECT_EQ(format(8, "%03d", 9), "009|3");
  EXPECT_EQ(format(8, "%03d", 123), "123|3");
  EXPECT_EQ(format(16, "0x%08lX", 0xC000013Aul), "0xC000013A|10");
  EXPECT_EQ(format(16, "%04d-%02d-%02d", 999, 12, 31), "0999-12-31|10");
}

TEST(DosFormat, ConversionsFlagsAndWidths) {
  struct Case {
    const char* fmt;
    long long value;
    const char* out;
  } cases[] = {
      {"%d", -42, "-42"},         {"%05d", -42, "-0042"},     {"%-5d|", 42, "42   |"},
      {"%5d", 42, "   42"},       {"%lld", -9000000000LL, "-9000000000"},
      {"%x", 255, "ff"},          {"%X", 255, "FF"},          {"%u", 4000000000LL, "4000000000"},
      {"%d", 0, "0"},             {"%i", -2147483647 - 1, "-2147483648"},
  };
  for (const Case& c : cases) {
    std::string got;
    if (std::strstr(c.fmt, "ll"))
      got = format(32, c.fmt, c.value);
    else if (std::strchr(c.fmt, 'u'))
      got = format(32, c.fmt, static_cast<unsigned>(c.value));
    else
      got = format(32, c.fmt, static_cast<int>(c.value));
    EXPECT_EQ(got, std::string(c.out) + "|" + std::to_string(std::strlen(c.out))) << c.fmt;
  }
  EXPECT_EQ(format(32, "[%s] [%.2s] [%5s] [%-4s] %c %%", "abc", "abc", "ab", "x", 'Q'),
            "[abc] [ab] [   ab] [x   ] Q %|29");
}

// The text is cut to the buffer, always ended by a NUL, never written past
// it; the length returned is that of the whole text.
TEST(DosFormat, ACutTextStaysInsideItsBuffer) {
  EXPECT_EQ(format(4, "%04d-%02d", 2026, 12), "202|7");
  EXPECT_EQ(format(1, "%s", "abc"), "|3");
  EXPECT_EQ(format(0, "%s", "abc"), "|3");
  EXPECT_EQ(format(6, "%s", "abcdef"), "abcde|6");
}

// ---- The heap ----------------------------------------------------------------------

struct Arena {
  alignas(16) unsigned char bytes[4096];
  kdos::heap heap;
  Arena() { heap.init(bytes, sizeof bytes); }
  bool inside(const void* p, std::size_t n) const {
    const auto* c = static_cast<const unsigned char*>(p);
    return c >= bytes && c + n <= bytes + sizeof bytes;
  }
};

TEST(DosHeap, BlocksAreAlignedApartAndInsideTheRegion) {
  Arena a;
  std::vector<unsigned char*> blocks;
  for (std::size_t n : {1u, 7u, 8u, 24u, 100u, 3u}) {
    auto* p = static_cast<unsigned char*>(a.heap.allocate(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    EXPECT_TRUE(a.inside(p, n));
    std::memset(p, static_cast<int>(blocks.size() + 1), n);
    blocks.push_back(p);
  }
  // No block overlaps another: each still holds its own bytes.
  std::size_t sizes[] = {1, 7, 8, 24, 100, 3};
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = 0; j < sizes[i]; ++j) ASSERT_EQ(blocks[i][j], i + 1) << i;
}

TEST(DosHeap, ExhaustionGivesNullAndReleasingJoinsNeighboursAgain) {
  Arena a;
  const std::size_t whole = a.heap.largest_free();
  EXPECT_GT(whole, 4000u);
  EXPECT_EQ(a.heap.allocate(whole + 1), nullptr);
  EXPECT_EQ(a.heap.allocate(static_cast<std::size_t>(-1)), nullptr);
  // The region in small blocks, released in an order that leaves holes
  // before they are joined: the whole region is one block again.
  std::vector<void*> blocks;
  while (void* p = a.heap.allocate(40)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 60u);
  EXPECT_LT(a.heap.largest_free(), 40u);
  for (std::size_t i = 0; i < blocks.size(); i += 2) a.heap.release(blocks[i]);
  EXPECT_LT(a.heap.largest_free(), 100u);
  for (std::size_t i = blocks.size(); i-- > 0;)
    if (i % 2 == 1) a.heap.release(blocks[i]);
  EXPECT_EQ(a.heap.largest_free(), whole);
  void* all = a.heap.allocate(whole);
  EXPECT_NE(all, nullptr);
  a.heap.release(all);
  a.heap.release(nullptr);
  EXPECT_EQ(a.heap.largest_free(), whole);
}

// A freed block is used again, first fit, and what is left of it stays free.
TEST(DosHeap, AFreedBlockIsUsedAgainAndSplit) {
  Arena a;
  void* first = a.heap.allocate(256);
  void* second = a.heap.allocate(16);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  a.heap.release(first);
  void* small = a.heap.allocate(64);
  EXPECT_EQ(small, first);
  void* rest = a.heap.allocate(64);
  EXPECT_TRUE(rest > small && rest < second) << "the rest of the freed block is used next";
}

TEST(DosHeap, ARegionTooSmallForABlockGivesNothing) {
  alignas(16) unsigned char tiny[8];
  kdos::heap h;
  h.init(tiny, sizeof tiny);
  EXPECT_EQ(h.allocate(1), nullptr);
  EXPECT_EQ(h.largest_free(), 0u);
}

}  // namespace
