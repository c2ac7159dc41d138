// The rules of one schedule entry that the boot run and -check share: when
// it is next due, what its program word's extension makes it, where that
// word is found, and whether the interpreter of a batch word is there.
// Says nothing and changes nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// 64-bit day arithmetic that saturates instead of overflowing.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > max - b) return max;
  if (b < 0 && a < min - b) return min;
  return a + b;
}
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > max + b) return max;
  if (b > 0 && a < min + b) return min;
  return a - b;
}

// The day number on which an entry with WORDS is next due: its date's day
// number plus its interval, saturating instead of overflowing.
std::int64_t next_run_day(const std::string_view (&words)[10]);

// What a program word's extension makes it.
enum class file_type {
  no_extension,  // no extension of three characters
  other,         // an extension the boot run refuses
  program,       // .exe, .com
  batch          // .bat, .btm
};
file_type file_kind(const std::string& word);

// Where a program or batch word is found: as given when it holds a
// directory part, else in the current directory and then along PATH. Empty
// when it is found nowhere.
std::string find_program(const std::string& word);

// 0 when plat::start_interpreter(INTERPRETER, ...) would find a file it may
// start, with that file (the first one found that may be started) in FOUND
// where it is given; else the error number of the reason (ENOENT when there
// is none; -1 for an empty INTERPRETER).
int interpreter_startable(const std::string& interpreter, std::string* found = nullptr);
