// A model of the schedule file's reading rules for the tests, written apart
// from the program's reader: a UTF-8 byte order mark at the start is no part
// of the first line, the data ends at the first Ctrl-Z, an LF ends a line,
// CRs are no part of a line's text, and a line whose text starts with a
// digit is an entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

struct Line {
  std::size_t start;  // offset of the line's first byte
  std::size_t next;   // offset of the byte after its LF (or the data's end)
  std::string text;   // without the LF, every CR dropped
  bool entry() const { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }
};

inline bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Offset of the first Ctrl-Z, or the size.
inline std::size_t data_end(const std::string& file) {
  const std::size_t z = file.find('\x1a');
  return z == std::string::npos ? file.size() : z;
}

inline std::vector<Line> lines(const std::string& file) {
  std::vector<Line> out;
  const std::size_t end_of_data = data_end(file);
  std::size_t start = file.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  while (start < end_of_data) {
    const std::size_t lf = file.find('\n', start);
    const std::size_t end = (lf == std::string::npos || lf >= end_of_data) ? end_of_data : lf;
    Line l{start, end < end_of_data ? end + 1 : end_of_data, ""};
    for (std::size_t i = start; i < end; ++i)
      if (file[i] != '\r') l.text += file[i];
    out.push_back(l);
    start = l.next;
  }
  return out;
}

inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> t;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t s = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > s) t.push_back(text.substr(s, i - s));
  }
  return t;
}

// A program word the run can take at all: it ends in "." and three
// characters. Answering Y to any other ends the run.
inline bool has_extension(const std::string& program) {
  return program.size() >= 4 && program[program.size() - 4] == '.';
}

// Where an entry's date word begins: at the line's first byte that is not a
// CR.
inline std::size_t date_offset(const std::string& file, const Line& l) {
  std::size_t at = l.start;
  while (file[at] == '\r') ++at;
  return at;
}

// Where the run may record a date: the date word is exactly 8 characters and
// the 8 raw bytes where it begins are that word.
inline bool date_writable(const std::string& file, const Line& l, const std::string& date_word) {
  return date_word.size() == 8 && file.compare(date_offset(file, l), 8, date_word) == 0;
}

}  // namespace model
