// The schedule file's reading rules: lines, positions, entries and words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "mem_file.h"
#include "schedule.h"

namespace {

using kt::Line;
using kt::mem_read;
using kt::MemFile;

// Checks how raw bytes become schedule lines, and how a line becomes words and numbers. A byte
// string sits in a MemFile, mem_read hands it to a line_reader in pieces of a chosen size, and
// read_all collects the text, start offset and next offset of each line. The table from read_cases
// serves two tests, one reading straight through and one going on from a line's next offset. The
// word tests need no reader: split_word_views cuts a text, assign_words spreads the pieces over
// the fields, and word_number turns one word into a number.
std::vector<Line> read_all(line_reader& r) {
  std::vector<Line> out;
  sched_line l;
  while (r.next(l)) {
    out.push_back({std::string(l.text), l.start, l.next});
    // Gives up after 10001 lines, about twice the largest input here, so that a looping reader
    // fails a comparison and does not hang the run.
    if (out.size() > 10000) break;  // a reader that never ends
  }
  return out;
}

// CHUNK 0 reads with the reader's own default size.
std::vector<Line> read_all(MemFile& f, std::size_t chunk) {
  if (chunk == 0) {
    line_reader r(mem_read, &f);
    return read_all(r);
  }
  line_reader r(mem_read, &f, chunk);
  return read_all(r);
}

// Size 1 puts a read border between any two bytes, so CR and LF arrive apart; 3 and 7 let the
// borders fall at shifting places in the lines; 0 picks the default size.
const std::size_t kChunks[] = {1, 3, 7, 0};

// The explicit length keeps NUL bytes, where a string made from the bare pointer would end.
std::string S(const char* p, std::size_t n) { return std::string(p, n); }

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Line> lines;
};

std::vector<ReadCase> read_cases() {
  const std::string long_line = "19920101 14 LONG.COM " + std::string(279, 'x');  // 300
  // Offsets count raw bytes, including those the text leaves out. In the stray CR case the first
  // line takes 8 + 1 + 8 + 2 = 19 bytes, though its text has 16 characters. A line cut by Ctrl-Z
  // gets the Ctrl-Z's own offset as its next: 5 + 10 = 15. Literals are split after an escape
  // where the next character would otherwise be read as part of it.
  return {
      {"empty file", "", {}},
      {"CRLF",
       "19920101 14 CHKDSK.COM /F\r\n; note\r\n19930101 7 B.BAT\r\n",
       {{"19920101 14 CHKDSK.COM /F", 0, 27}, {"; note", 27, 35}, {"19930101 7 B.BAT", 35, 53}}},
      {"LF only",
       "19920101 14 A.COM\n\n19930101 7 B.BAT\n",
       {{"19920101 14 A.COM", 0, 18}, {"", 18, 19}, {"19930101 7 B.BAT", 19, 36}}},
      {"mixed line ends",
       "1 a\r\n2 b\n3 c\r\n\r\n4 d\n",
       {{"1 a", 0, 5}, {"2 b", 5, 9}, {"3 c", 9, 14}, {"", 14, 16}, {"4 d", 16, 20}}},
      {"last line without line end",
       "1 a\r\n19920101 14 A.COM",
       {{"1 a", 0, 5}, {"19920101 14 A.COM", 5, 22}}},
      {"last line CR without LF", "1 a\r\n2 b\r", {{"1 a", 0, 5}, {"2 b", 5, 9}}},
      {"300-character line",
       "; c\r\n" + long_line + "\r\n2 after\r\n",
       {{"; c", 0, 5}, {long_line, 5, 307}, {"2 after", 307, 316}}},
      {"stray CR inside a line",
       "19920101\r14 A.COM\r\n2\r\r b\n3\n",
       {{"1992010114 A.COM", 0, 19}, {"2 b", 19, 25}, {"3", 25, 27}}},
      {"NUL bytes kept in the text",
       S("1992\0" "0101 1 A.COM\n\0x\n2\n", 23),
       {{S("1992\0" "0101 1 A.COM", 17), 0, 18}, {S("\0x", 2), 18, 21}, {"2", 21, 23}}},
      {"Ctrl-Z after line 2",
       "1 a\r\n2 b\r\n\x1a" "3 c\r\n4 d\r\n",
       {{"1 a", 0, 5}, {"2 b", 5, 10}}},
      {"Ctrl-Z inside a line",
       "1 a\r\n19920101 1\x1a" "4 A.COM\r\n3 c\r\n",
       {{"1 a", 0, 5}, {"19920101 1", 5, 15}}},
      {"Ctrl-Z as first byte", "\x1a" "19920101 14 A.COM\r\n", {}},
      {"only the first Ctrl-Z counts", "1\n\x1a\n\x1a\n2\n", {{"1", 0, 2}}},
      {"comment lines of every kind",
       "\r\n \r\n 19920101 1 A.COM\r\n\t19920101 1 A.COM\r\nREM x\r\n"
       "\xe9" "19920101 1 A.COM\r\n#1\r\n0 z\r\n",
       {{"", 0, 2},
        {" ", 2, 5},
        {" 19920101 1 A.COM", 5, 24},
        {"\t19920101 1 A.COM", 24, 43},
        {"REM x", 43, 50},
        {"\xe9" "19920101 1 A.COM", 50, 69},
        {"#1", 69, 73},
        {"0 z", 73, 78}}},
  };
}

TEST(LineReader, TextsAndOffsetsForEveryChunkSize) {
  for (const ReadCase& c : read_cases())
    for (std::size_t chunk : kChunks) {
      MemFile f{c.bytes};
      EXPECT_EQ(read_all(f, chunk), c.lines) << c.name << ", chunk " << chunk;
    }
}

TEST(LineReader, OnlyDigitLinesAreEntries) {
  // Only the first byte decides. '/' and ':' are the ASCII neighbours of '0' and '9', so they
  // catch a range that is off by one.
  struct { const char* text; bool entry; } cases[] = {
      {"19920101 14 A.COM", true}, {"0", true}, {"9x", true},
      {"", false}, {" 19920101 14 A.COM", false}, {"\t19920101", false},
      {"A19920101", false}, {"#19920101", false}, {"\xb9" "9", false},
      {"\xef\xbc\x91", false},  // a full-width digit one
      {"/", false}, {":", false}, {"-1", false}, {"+1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_entry(c.text), c.entry) << '"' << c.text << '"';
}

// Going on from a line's next offset gives the same lines as reading on,
// also where that offset is a Ctrl-Z or the end of the data.
TEST(LineReader, RepositionToNextGoesOnAsBefore) {
  for (const ReadCase& c : read_cases()) {
    for (std::size_t chunk : kChunks) {
      MemFile f{c.bytes};
      for (std::size_t k = 0; k < c.lines.size(); ++k) {
        // A size is always passed here, so 4096 stands in for the 0 that means "default" in
        // kChunks.
        line_reader r(mem_read, &f, chunk ? chunk : 4096);
        sched_line l;
        for (std::size_t i = 0; i <= k; ++i) ASSERT_TRUE(r.next(l)) << c.name;
        r.reposition(l.next);
        std::vector<Line> rest = read_all(r);
        std::vector<Line> want(c.lines.begin() + static_cast<long>(k) + 1, c.lines.end());
        EXPECT_EQ(rest, want) << c.name << ", chunk " << chunk << ", after line " << k;
      }
    }
  }
}

TEST(LineReader, RepositionForgetsWhatWasReadAhead) {
  for (std::size_t chunk : kChunks) {
    MemFile f{"19920101 1 A.COM\r\n19920101 2 B.COM\r\n3 c\r\n"};
    line_reader r(mem_read, &f, chunk ? chunk : 4096);
    sched_line l;
    ASSERT_TRUE(r.next(l));
    // The file changes under the reader, as after a date update.
    std::memcpy(&f.bytes[18], "20240315", 8);
    r.reposition(18);
    std::vector<Line> rest = read_all(r);
    std::vector<Line> want = {{"20240315 2 B.COM", 18, 36}, {"3 c", 36, 41}};
    EXPECT_EQ(rest, want) << "chunk " << chunk;

    // Back to the start after the end, and into the middle of a line.
    r.reposition(0);
    // The reader has reached the end by now, so going back must clear that state too.
    EXPECT_EQ(read_all(r).size(), 3u);
    r.reposition(38);
    EXPECT_EQ(read_all(r), (std::vector<Line>{{"c", 38, 41}}));
  }
}

TEST(LineReader, ReadErrorEndsTheData) {
  // The error sits at offset 8, just behind two whole lines, and both sizes divide 8, so a read
  // starts exactly there.
  for (std::size_t chunk : {std::size_t(1), std::size_t(4)}) {
    MemFile f{"1 a\n2 b\n3 c\n", 8};
    EXPECT_EQ(read_all(f, chunk), (std::vector<Line>{{"1 a", 0, 4}, {"2 b", 4, 8}}))
        << "chunk " << chunk;
  }
  MemFile bad{"1 a\n", 0};
  EXPECT_TRUE(read_all(bad, 0).empty());
}

// The reader tells a read error from the end of the file.
TEST(LineReader, ReadErrorIsToldFromTheEnd) {
  for (std::int64_t fail_at : {std::int64_t(0), std::int64_t(8)}) {
    MemFile f{"1 a\n2 b\n3 c\n", fail_at};
    line_reader r(mem_read, &f, 4);
    // The lines do not matter here; failed() is asked once reading has stopped.
    read_all(r);
    EXPECT_TRUE(r.failed()) << "failing at " << fail_at;
  }
  // With -1 no read fails, and the last line has no line end, so the reader must meet the true end
  // to deliver it.
  MemFile whole{"1 a\n2 b\n3 c", -1};
  line_reader r(mem_read, &whole, 4);
  EXPECT_EQ(read_all(r).size(), 3u);
  EXPECT_FALSE(r.failed());
}

TEST(LineReader, LargeFileInFewReads) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "19920101 14 PROG" + std::to_string(i) + ".COM\r\n";
  MemFile f{bytes};
  std::vector<Line> lines = read_all(f, 0);
  // Must stop the test on a mismatch, since the loop below indexes up to 4999.
  ASSERT_EQ(lines.size(), 5000u);
  std::int64_t at = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string want = "19920101 14 PROG" + std::to_string(i) + ".COM";
    ASSERT_EQ(lines[i], (Line{want, at, at + static_cast<std::int64_t>(want.size()) + 2}));
    at = lines[i].next;
  }
  EXPECT_EQ(at, static_cast<std::int64_t>(bytes.size()));
  // The data is 128,890 bytes, so at most nine reads means more than 14,000 bytes per read on
  // average.
  EXPECT_LT(f.reads, 10);  // not one read per line
}

// ---- Words -----------------------------------------------------------------

struct WordCase {
  std::string text;
  std::vector<std::string> words;  // date, interval, program, arguments 1-7
};

TEST(SplitWords, Table) {
  const WordCase cases[] = {
      {"19920101 14 CHKDSK.COM /F", {"19920101", "14", "CHKDSK.COM", "/F"}},
      {"19920101\t14\tCHKDSK.COM\t/F", {"19920101", "14", "CHKDSK.COM", "/F"}},
      {"19920101 \t\v\f14\v\vA.COM\f/F\t", {"19920101", "14", "A.COM", "/F"}},
      {"  19920101   14  ", {"19920101", "14"}},
      {"19920101", {"19920101"}},
      {"", {}},
      {" \t ", {}},
      {"1 2 3 4 5 6 7 8 9 10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"1 2 3 4 5 6 7 8 9 10 11 12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"1 2 P.BAT a\tb", {"1", "2", "P.BAT", "a", "b"}},
      {S("1992\0" "0101 14 A.COM", 18), {S("1992\0" "0101", 9), "14", "A.COM"}},
      {"19920101 14 A.COM " + std::string(300, 'a'),
       {"19920101", "14", "A.COM", std::string(300, 'a')}},
  };
  for (const WordCase& c : cases) {
    sched_words w;
    // Argument 5 is the eighth word, so a shorter case fails if the old value survives.
    w.p_argv[5] = "left over";  // every field is cleared first
    std::string_view words[10];
    split_word_views(c.text, words);
    assign_words(words, w);
    std::vector<std::string> got = {w.c_last_date, w.c_num_days, w.process_name};
    for (int i = 1; i <= 7; ++i) got.push_back(w.p_argv[i]);
    std::vector<std::string> want = c.words;
    // Pads with empty strings: a case lists only the words present, and the missing ones must come
    // out empty. An eleventh word has no field and is dropped.
    want.resize(10);
    EXPECT_EQ(got, want) << '"' << c.text << '"';
    EXPECT_EQ(w.p_argv[0], "");
  }
}

TEST(WordNumber, Table) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Reading takes one optional sign and then digits up to the first other character. 65536 and
  // 4294967296 would turn into 0 if the value passed through 16 or 32 bits, and kMax + 1 must stay
  // at kMax.
  struct { std::string word; std::int64_t value; } cases[] = {
      {"14", 14}, {"14X", 14}, {"X", 0}, {"X14", 0}, {"", 0},
      {"40000", 40000}, {"65536", 65536}, {"4294967296", 4294967296LL},
      {"-3", -3}, {"+5", 5}, {"-", 0}, {"+", 0}, {"--5", 0}, {"+-5", 0},
      {"007", 7}, {"1-2", 1}, {"19920101", 19920101}, {"199201019", 199201019},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999999999999", kMax},
      {S("12\0" "3", 4), 12},
  };
  for (const auto& c : cases) EXPECT_EQ(word_number(c.word), c.value) << '"' << c.word << '"';
  // Huge negative numbers saturate too.
  EXPECT_LE(word_number("-99999999999999999999999999"), -kMax);
  // Less-or-equal accepts both -kMax and the type's minimum, which is one lower.
  EXPECT_LE(word_number("-9223372036854775808"), -kMax);
}

}  // namespace
