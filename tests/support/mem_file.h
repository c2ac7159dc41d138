// An in-memory schedule file for the line reader (its read_fn), and a line
// as read, shared by the reader's unit tests and the fuzz target. Needs
// neither a test framework nor a file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace kt {

struct MemFile {
  std::string bytes;
  std::int64_t fail_at = -1;  // reads at or past this offset fail (-1: none)
  bool short_reads = false;   // give fewer bytes than asked, as a pipe might
  int reads = 0;
  int bad_requests = 0;  // reads asked at a negative offset or for nothing
};

// read_fn over a MemFile.
inline long long mem_read(void* source, void* buf, std::size_t len, std::int64_t offset) {
  MemFile& f = *static_cast<MemFile*>(source);
  ++f.reads;
  if (offset < 0 || len == 0) {
    ++f.bad_requests;
    return offset < 0 ? -1 : 0;
  }
  if (f.fail_at >= 0 && offset >= f.fail_at) return -1;
  if (offset >= static_cast<std::int64_t>(f.bytes.size())) return 0;
  std::size_t n = f.bytes.size() - static_cast<std::size_t>(offset);
  if (n > len) n = len;
  if (f.short_reads && n > 1) {
    // Deterministic, offset-dependent short counts.
    const std::uint64_t h = static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
    n = 1 + static_cast<std::size_t>((h >> 33) % n);
  }
  std::memcpy(buf, f.bytes.data() + offset, n);
  return static_cast<long long>(n);
}

// A line as read: its text, the offset of its first byte and of the byte
// after it.
struct Line {
  std::string text;
  std::int64_t start;
  std::int64_t next;
  bool operator==(const Line& o) const {
    return text == o.text && start == o.start && next == o.next;
  }
};

// A line as a test's failure shows it, its bytes outside ASCII in hex.
inline std::ostream& operator<<(std::ostream& os, const Line& l) {
  os << "{\"";
  for (unsigned char c : l.text) {
    if (c >= 0x20 && c < 0x7f)
      os << c;
    else
      os << "\\x" << std::hex << int(c) << std::dec;
  }
  return os << "\", " << l.start << ", " << l.next << "}";
}

}  // namespace kt
