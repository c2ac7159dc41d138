// The schedule file's reading rules: lines on the file's raw bytes, which
// lines are entries, an entry's words and the numbers of its words. Pure:
// no console, no files of its own, no state outside its objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// One line of the file: its text with every CR dropped and without its LF,
// the offset of its first byte, and the offset of the byte after its LF.
struct sched_line {
  std::string_view text;
  std::int64_t start = 0;
  std::int64_t next = 0;
  std::int64_t number = 0;  // 1 for the file's first line
};

// Reads up to LEN bytes at OFFSET of a source: the count, 0 at the end, -1
// on an error.
using read_fn = long long (*)(void* source, void* buf, std::size_t len, std::int64_t offset);

// Reads a schedule file line by line on its raw bytes: a UTF-8 byte order
// mark at the file's start is no part of the first line, CR bytes are
// dropped, the first Ctrl-Z ends the data, an LF ends a line, and a line of
// any length is one line.
class line_reader {
 public:
  line_reader(read_fn read, void* source, std::size_t chunk = 1 << 17);
  explicit line_reader(plat::File* f);
  // The next line; false at the end of the data or on a read error. The
  // line's text stays valid until the next call.
  bool next(sched_line& line);
  // The next entry line, as next() gives it; comment lines are passed over
  // without being stored, whatever their length.
  bool next_entry(sched_line& line);
  // True when a read failed: the lines given so far are not the whole file.
  bool failed() const { return failed_; }
  // Forgets what was read ahead and goes on at OFFSET (counting lines anew
  // at 0).
  void reposition(std::int64_t offset);
  // Goes on with the line after the one that ended at NEXT, reading the
  // file anew: when the byte before NEXT is no longer an LF (the file was
  // edited meanwhile), the rest of the line found there is passed over.
  void resume_after_line(std::int64_t next);

 private:
  bool fill();
  // Reads the line that begins at the buffer's position and goes on past
  // it into line_, raw; sets LINE's next.
  void read_rest_of_line(sched_line& line);
  // Passes over the rest of the line that begins at the buffer's position;
  // sets LINE's next.
  void pass_line(sched_line& line);
  // Passes over three bytes of a byte order mark at the file's start.
  void skip_byte_order_mark();

  read_fn read_;
  void* source_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t buf_offset_ = 0;  // file offset of buf_[0]
  std::int64_t file_pos_ = 0;    // next offset to read
  bool done_ = false;            // no more data after the buffer
  bool failed_ = false;          // a read failed (since the last reposition)
  bool at_file_start_ = true;    // nothing read yet from offset 0
  std::int64_t lines_ = 0;       // lines read so far
  std::string line_;             // a line that spans reads or holds a CR
};

// A line whose first byte is one of the digits 0 to 9 is an entry; every
// other line is a comment line.
inline bool is_entry(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// The words of an entry: date, interval, program and up to seven arguments.
struct sched_words {
  std::string c_last_date;
  std::string c_num_days;
  std::string process_name;
  std::string p_argv[8];  // slots 1 to 7 used; empty slots follow filled ones
};

// The words of TEXT, split at blanks, tabs, vertical tabs, form feeds, CRs
// and LFs, as views into TEXT (words after the tenth are ignored), empty
// where the line has none; returns how many there are.
int split_word_views(std::string_view text, std::string_view (&words)[10]);
// Copies split words into the fields of an entry.
void assign_words(const std::string_view (&words)[10], sched_words& w);

// The number of a word: an optional sign, then digits up to the first other
// character; no digits gives 0. Saturates instead of overflowing.
std::int64_t word_number(std::string_view word);
