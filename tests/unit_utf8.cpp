// UTF-8: the lead byte's length a key is read by, the well-formed length
// the bus text and the control-byte escapes go by, whole characters at a
// buffer's end, and the encoder.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "utf8.h"

namespace {

TEST(Utf8Rules, SequenceLengthsAndWholeCharacters) {
  EXPECT_EQ(utf8_continuations('a'), 0);
  EXPECT_EQ(utf8_continuations(0x80), 0);  // a continuation leads nothing
  EXPECT_EQ(utf8_continuations(0xbf), 0);
  EXPECT_EQ(utf8_continuations(0xc3), 1);
  EXPECT_EQ(utf8_continuations(0xe2), 2);
  EXPECT_EQ(utf8_continuations(0xf0), 3);
  EXPECT_EQ(utf8_continuations(0xf8), 0);

  struct Case {
    std::string text;
    std::size_t whole;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3\xa9", 3},  // complete
      {"a\xc3", 1},      // lead byte alone
      {"a\xe2\x82", 1},  // two of three
      {"a\xe2\x82\xac", 4},
      {"a\xf0\x9f\x98", 1},         // three of four
      {"\x80\x80\x80\x80\x80", 5},  // no lead in reach: kept
  };
  for (const Case& c : cases)
    EXPECT_EQ(whole_characters(c.text.data(), c.text.size()), c.whole) << c.text;

  std::string s;
  append_utf8(s, 0x7ff);  // the last of two bytes
  append_utf8(s, 0x800);  // the first of three
  append_utf8(s, 0xffff);
  EXPECT_EQ(s, "\xdf\xbf" "\xe0\xa0\x80" "\xef\xbf\xbf");
}

TEST(Utf8Rules, WellFormedLengthRefusesWhatIsNotUtf8) {
  struct Case {
    std::string_view text;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"a\xc3", 1},
      {"\xc3\xa9x", 2},
      {"\xe2\x82\xac", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF, the last
      {"\xed\x9f\xbf", 3},      // U+D7FF, just before the surrogates
      {"\x80", 0},                // a continuation alone
      {"\xc0\xaf", 0},            // overlong
      {"\xc1\xbf", 0},
      {"\xe0\x9f\xbf", 0},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xed\xa0\x80", 0},        // a surrogate
      {"\xf4\x90\x80\x80", 0},    // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xe2\x82", 0},            // cut short
      {"\xe2\x28\xac", 0},        // no continuation where one must be
      {"\xf0\x9f\x98\x28", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8_well_formed_length(c.text), c.length)
        << testing::PrintToString(std::string(c.text));
}

}  // namespace
