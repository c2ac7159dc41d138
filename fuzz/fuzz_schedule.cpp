// libFuzzer target over the schedule file's reading rules, the word split,
// word numbers and day numbers.
//
// Input: the first byte picks the reader's chunk size (0 to 255; 0 means the
// smallest buffer) and which lines are followed by a reposition; the bytes
// after it are the schedule file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "mem_file.h"
#include "schedule.h"

namespace {

[[noreturn]] void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz_schedule: check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define CHECK(cond) \
  do {              \
    if (!(cond)) fail(#cond, __FILE__, __LINE__); \
  } while (0)

// ---- An in-memory file ---------------------------------------------------

using kt::Line;
using kt::mem_read;
using kt::MemFile;

// Reads every line; CHUNK 0 is the reader's default buffer. REPOSITION_MASK bit (k % 8) set: after line k, go on
// through reposition(line.next), as the boot run does after an answer.
std::vector<Line> read_all(const char* data, std::size_t size, std::size_t chunk,
                           bool short_reads, unsigned reposition_mask) {
  // The default buffer is large; one reader with it serves every input and
  // starts over through reposition(0).
  static MemFile default_mf;
  static line_reader default_reader(mem_read, &default_mf);
  MemFile mf{std::string(data, size), -1, short_reads};
  line_reader local(mem_read, &mf, chunk ? chunk : 1);
  line_reader& reader = chunk ? local : default_reader;
  if (!chunk) {
    default_mf = mf;
    default_reader.reposition(0);
  }
  std::vector<Line> lines;
  sched_line l;
  while (reader.next(l)) {
    lines.push_back({std::string(l.text), l.start, l.next});
    CHECK(lines.size() <= size + 1);
    if (reposition_mask & (1u << (lines.size() % 8))) reader.reposition(l.next);
  }
  // The end stays the end.
  CHECK(!reader.next(l));
  CHECK(!reader.next(l));
  CHECK((chunk ? mf : default_mf).bad_requests == 0);
  return lines;
}

// The entry lines alone, as the boot run and the listing read them.
std::vector<Line> read_entries(const char* data, std::size_t size, std::size_t chunk) {
  MemFile mf{std::string(data, size)};
  line_reader reader(mem_read, &mf, chunk);
  std::vector<Line> lines;
  sched_line l;
  while (reader.next_entry(l)) lines.push_back({std::string(l.text), l.start, l.next});
  CHECK(!reader.next_entry(l));
  CHECK(mf.bad_requests == 0);
  return lines;
}

bool starts_with_byte_order_mark(const char* data, std::size_t size) {
  return size >= 3 && std::memcmp(data, "\xef\xbb\xbf", 3) == 0;
}

// The line rules checked against the raw bytes.
void check_lines(const std::vector<Line>& lines, const char* data, std::size_t size) {
  const void* z = std::memchr(data, 0x1a, size);
  const std::int64_t data_end =
      z ? static_cast<const char*>(z) - data : static_cast<std::int64_t>(size);
  // A byte order mark at the start is no part of the first line.
  const std::int64_t data_start = starts_with_byte_order_mark(data, size) ? 3 : 0;
  std::int64_t expect_start = data_start;
  std::int64_t raw_total = 0;
  for (const Line& l : lines) {
    CHECK(l.start == expect_start);  // monotonic and gap-free
    CHECK(l.next > l.start);
    CHECK(l.next <= data_end);
    CHECK(l.text.find('\r') == std::string::npos);
    CHECK(l.text.find('\n') == std::string::npos);
    // The text is the raw bytes up to the LF with every CR dropped; only the
    // last line of the data may lack its LF.
    std::string_view raw(data + l.start, static_cast<std::size_t>(l.next - l.start));
    const bool has_lf = raw.back() == '\n';
    if (has_lf) raw.remove_suffix(1);
    else CHECK(l.next == data_end);
    CHECK(raw.find('\n') == std::string_view::npos);
    CHECK(raw.find('\x1a') == std::string_view::npos);
    std::string want;
    for (char c : raw)
      if (c != '\r') want += c;
    CHECK(l.text == want);
    raw_total += l.next - l.start;
    expect_start = l.next;
  }
  // Together the lines cover the data exactly, up to the first Ctrl-Z.
  CHECK(raw_total == data_end - data_start);
}

// ---- Words -----------------------------------------------------------------

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void check_split(std::string_view text) {
  std::vector<std::string> want;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t s = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > s) want.emplace_back(text.substr(s, i - s));
  }
  sched_words w;
  // Leftovers of a longer line must not survive into the next split.
  w.c_last_date = w.c_num_days = w.process_name = "stale";
  for (auto& a : w.p_argv) a = "stale";
  std::string_view words[10];
  split_word_views(text, words);
  assign_words(words, w);
  const std::string* fields[10] = {&w.c_last_date, &w.c_num_days, &w.process_name,
                                   &w.p_argv[1],   &w.p_argv[2],  &w.p_argv[3],
                                   &w.p_argv[4],   &w.p_argv[5],  &w.p_argv[6],
                                   &w.p_argv[7]};
  for (std::size_t k = 0; k < 10; ++k) {
    if (k < want.size()) CHECK(*fields[k] == want[k]);
    else CHECK(fields[k]->empty());
  }
  CHECK(w.p_argv[0].empty());
}

// The number of a word with exact arithmetic: magnitude capped at INT64_MAX.
std::int64_t reference_number(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && blank(word[i])) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  constexpr unsigned __int128 kMax = std::numeric_limits<std::int64_t>::max();
  unsigned __int128 v = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(word[i] - '0');
    if (v > kMax) v = kMax;
  }
  const std::int64_t m = static_cast<std::int64_t>(v);
  return negative ? -m : m;
}

void check_number(std::string_view word) { CHECK(word_number(word) == reference_number(word)); }

// ---- Day numbers -----------------------------------------------------------

bool leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int month_days(std::int64_t y, int m) {
  static const int len[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : len[m];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t civil_days(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t date_number(std::int64_t y, int m, int d) { return y * 10000 + m * 100 + d; }

void check_calendar(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8 && i < n; ++i) v = v << 8 | p[i];

  // Any number at all: no crash, no undefined behaviour, no side effects.
  const std::int64_t any = static_cast<std::int64_t>(v);
  const std::int64_t once = conv_julian_date(any);
  CHECK(conv_julian_date(any) == once);

  // A valid date of the years with 8-digit date numbers.
  const std::int64_t y = 1000 + static_cast<std::int64_t>(v % 9000);
  const int m = 1 + static_cast<int>((v / 9000) % 12);
  const int d = 1 + static_cast<int>((v / 108000) % static_cast<std::uint64_t>(month_days(y, m)));
  const std::int64_t x = date_number(y, m, d);
  const std::int64_t jx = conv_julian_date(x);

  // One fixed distance from the Gregorian day count, so consecutive days are
  // consecutive numbers; 19920101 is 727213.
  const std::int64_t offset = 727213 - civil_days(1992, 1, 1);
  CHECK(jx - civil_days(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) == offset);

  // The next calendar day is one more.
  std::int64_t ny = y;
  int nm = m, nd = d + 1;
  if (nd > month_days(y, m)) {
    nd = 1;
    if (++nm > 12) nm = 1, ++ny;
  }
  if (ny <= 9999) CHECK(conv_julian_date(date_number(ny, nm, nd)) == jx + 1);

  // A ninth digit is ignored.
  CHECK(conv_julian_date(x * 10 + static_cast<std::int64_t>(v % 10)) == jx);

  // Day 0 is the day before day 1; month 0 and month 1 add no month lengths.
  CHECK(conv_julian_date(date_number(y, m, 0)) == conv_julian_date(date_number(y, m, 1)) - 1);
  CHECK(conv_julian_date(date_number(y, 0, d)) == conv_julian_date(date_number(y, 1, d)));

  // A month part above 12 counts the whole year, then the day part.
  const int big_month = 13 + static_cast<int>(v % 87);
  CHECK(conv_julian_date(date_number(y, big_month, d)) ==
        conv_julian_date(date_number(y, 12, 31)) + d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk_byte = bytes[0];
  const char* data = reinterpret_cast<const char*>(bytes + 1);
  const std::size_t n = size - 1;

  const std::vector<Line> base = read_all(data, n, 0, false, 0);  // the default buffer
  check_lines(base, data, n);
  // Any buffer size, short reads and repositioning give the very same lines.
  CHECK(read_all(data, n, 1, false, 0) == base);
  const std::size_t chunk = chunk_byte == 0 ? 1 : chunk_byte;
  CHECK(read_all(data, n, chunk, false, chunk_byte ^ 0x5a) == base);
  CHECK(read_all(data, n, chunk, true, chunk_byte) == base);
  // Reading entries only gives the entry lines, whatever the buffer.
  std::vector<Line> entries;
  for (const Line& l : base)
    if (is_entry(l.text)) entries.push_back(l);
  CHECK(read_entries(data, n, chunk) == entries);
  CHECK(read_entries(data, n, 1 << 14) == entries);

  for (const Line& l : base) {
    check_split(l.text);
    if (!is_entry(l.text)) continue;
    sched_words w;
    std::string_view words[10];
    split_word_views(l.text, words);
    assign_words(words, w);
    check_number(w.c_last_date);
    check_number(w.c_num_days);
    conv_julian_date(word_number(w.c_last_date));  // any date word: no UB
  }
  check_number(std::string_view(data, n));
  check_calendar(bytes + 1, n);
  return 0;
}
