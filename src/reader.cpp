#include "reader.h"

#include <cstring>
#include <limits>

namespace {

long long read_file(void* source, void* buf, std::size_t len, std::int64_t offset) {
  return plat::file_read_at(static_cast<plat::File*>(source), buf, len, offset);
}

// Drops every CR of TEXT in place.
void drop_cr(std::string& text) {
  std::size_t out = 0;
  for (char c : text)
    if (c != '\r') text[out++] = c;
  text.resize(out);
}

}  // namespace

line_reader::line_reader(read_fn read, void* source, std::size_t chunk)
    : read_(read), source_(source), buf_(chunk ? chunk : 1) {}

// Reads of 16 KiB from the file: the buffer stays in the first-level cache,
// and a short schedule costs few page faults at start. A build setting: a
// small-memory build reads less at a time.
#ifndef KESTAL_READ_CHUNK
#define KESTAL_READ_CHUNK (1 << 14)
#endif
constexpr std::size_t kFileChunk = KESTAL_READ_CHUNK;

line_reader::line_reader(plat::File* f) : line_reader(read_file, f, kFileChunk) {}

void line_reader::resume_after_line(std::int64_t next) {
  reposition(next);
  // When the file changed under us, NEXT may now fall inside a line; what
  // is left of that line is no line of its own.
  char before;
  if (next > 0 && (read_(source_, &before, 1, next - 1) != 1 || before != '\n')) {
    sched_line rest;
    this->next(rest);
  }
}

void line_reader::reposition(std::int64_t offset) {
  pos_ = end_ = 0;
  buf_offset_ = file_pos_ = offset;
  done_ = false;
  failed_ = false;
  at_file_start_ = offset == 0;
  if (offset == 0) lines_ = 0;
}

void line_reader::skip_byte_order_mark() {
  at_file_start_ = false;
  unsigned char mark[3];
  std::size_t got = 0;
  while (got < 3) {
    const long long n = read_(source_, mark + got, 3 - got, static_cast<std::int64_t>(got));
    if (n < 0) failed_ = true;
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
  if (mark[0] == 0xef && mark[1] == 0xbb && mark[2] == 0xbf) buf_offset_ = file_pos_ = 3;
}

bool line_reader::fill() {
  pos_ = end_ = 0;
  buf_offset_ = file_pos_;
  if (done_) return false;
  long long n = read_(source_, buf_.data(), buf_.size(), file_pos_);
  if (n <= 0) {
    if (n < 0) failed_ = true;
    done_ = true;
    return false;
  }
  std::size_t len = static_cast<std::size_t>(n);
  // The first Ctrl-Z ends the data.
  if (const void* z = std::memchr(buf_.data(), 0x1a, len)) {
    len = static_cast<std::size_t>(static_cast<const char*>(z) - buf_.data());
    done_ = true;
  }
  end_ = len;
  file_pos_ += static_cast<std::int64_t>(len);
  return len > 0;
}

void line_reader::read_rest_of_line(sched_line& line) {
  // The line goes on in the next read, or ends the data.
  line_.assign(buf_.data() + pos_, end_ - pos_);
  pos_ = end_;
  for (;;) {
    if (!fill()) {
      line.next = file_pos_;
      return;
    }
    const char* b = buf_.data();
    const char* e = static_cast<const char*>(std::memchr(b, '\n', end_));
    if (e) {
      line_.append(b, static_cast<std::size_t>(e - b));
      pos_ = static_cast<std::size_t>(e - b) + 1;
      line.next = buf_offset_ + static_cast<std::int64_t>(pos_);
      return;
    }
    line_.append(b, end_);
    pos_ = end_;
  }
}

bool line_reader::next(sched_line& line) {
  if (at_file_start_) skip_byte_order_mark();
  if (pos_ == end_ && !fill()) return false;
  line.start = buf_offset_ + static_cast<std::int64_t>(pos_);
  line.number = ++lines_;
  const char* begin = buf_.data() + pos_;
  const char* lf = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
  if (lf) {
    // The common case: the whole line is in the buffer.
    std::size_t len = static_cast<std::size_t>(lf - begin);
    pos_ += len + 1;
    line.next = buf_offset_ + static_cast<std::int64_t>(pos_);
    const char* cr = static_cast<const char*>(std::memchr(begin, '\r', len));
    if (!cr) {
      line.text = std::string_view(begin, len);
      return true;
    }
    if (cr == lf - 1) {
      // A CR LF line end, the only CR: the text is in the buffer as well.
      line.text = std::string_view(begin, len - 1);
      return true;
    }
    line_.assign(begin, len);
  } else {
    read_rest_of_line(line);
  }
  drop_cr(line_);
  line.text = line_;
  return true;
}

void line_reader::pass_line(sched_line& line) {
  for (;;) {
    const char* begin = buf_.data() + pos_;
    if (const void* lf = std::memchr(begin, '\n', end_ - pos_)) {
      pos_ += static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
      line.next = buf_offset_ + static_cast<std::int64_t>(pos_);
      return;
    }
    pos_ = end_;
    if (!fill()) {
      line.next = file_pos_;
      return;
    }
  }
}

bool line_reader::next_entry(sched_line& line) {
  if (at_file_start_) skip_byte_order_mark();
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    const std::int64_t start = buf_offset_ + static_cast<std::int64_t>(pos_);
    // The line's first byte that is not a CR tells an entry from a comment.
    std::size_t p = pos_;
    for (;;) {
      while (p < end_ && buf_[p] == '\r') ++p;
      if (p < end_) break;
      pos_ = end_;
      if (!fill()) return false;  // a last line of CRs only
      p = pos_;
    }
    if (buf_[p] >= '0' && buf_[p] <= '9') {
      next(line);
      line.start = start;  // CRs read past above belong to this line
      return true;
    }
    ++lines_;
    pass_line(line);
  }
}

namespace {

// Blank, tab, LF, vertical tab, form feed and CR separate words.
struct BlankTable {
  bool blank[256] = {};
  constexpr BlankTable() {
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) blank[c] = true;
  }
};
constexpr BlankTable kBlanks;

bool separates_words(char c) { return kBlanks.blank[static_cast<unsigned char>(c)]; }

}  // namespace

int split_word_views(std::string_view text, std::string_view (&words)[10]) {
  std::size_t i = 0;
  int n = 0;
  while (n < 10) {
    while (i < text.size() && separates_words(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t s = i;
    while (i < text.size() && !separates_words(text[i])) ++i;
    words[n++] = text.substr(s, i - s);
  }
  for (int k = n; k < 10; ++k) words[k] = std::string_view();
  return n;
}

void assign_words(const std::string_view (&words)[10], sched_words& w) {
  std::string* fields[10] = {&w.c_last_date, &w.c_num_days, &w.process_name,
                             &w.p_argv[1],   &w.p_argv[2],  &w.p_argv[3],
                             &w.p_argv[4],   &w.p_argv[5],  &w.p_argv[6],
                             &w.p_argv[7]};
  for (int k = 0; k < 10; ++k) fields[k]->assign(words[k].data(), words[k].size());
  w.p_argv[0].clear();
}

std::int64_t word_number(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && separates_words(word[i])) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;  // kept negative-free; saturates at the largest value
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    int d = word[i] - '0';
    v = (v > (kMax - d) / 10) ? kMax : v * 10 + d;
  }
  return negative ? -v : v;
}
