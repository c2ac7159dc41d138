/*
 * Supplies the expected screens as rows with highlighted text in braces, and compares them with
 * what a Term has rendered. Marked rows are split into text and an intensity map, which the checks
 * hold against the terminal's cells; going the other way, the rendered rows are written with the
 * same braces, so a failure reads like the expectation. The look-ups and checks work on the screen
 * as it is at the call and read no new output, so a test has to wait for the program's output
 * first.
 */
#include "screen.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kt {

// KEY goes after the closing brace and so is expected in normal intensity.
std::string question_answered(char key) {
  return "Would you like to run this program now? ({Y}/{N}/{R}) " + std::string(1, key);
}

// The banner takes rows 0 to 2, so the first element of REST is expected on row 3.
std::vector<std::string> with_banner(std::vector<std::string> rest) {
  std::vector<std::string> rows = kBannerRows;
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

// The due day is the entry's date plus its interval: 19920101 and 14 give 15 January, so 17
// January shows 2 days ago. YearsOverdue spans 29 February 1992, hence 366 + 365 = 731. Past rows
// highlight the number alone, while future rows highlight the number, the unit and the full stop.
const std::vector<DueCase>& due_cases() {
  static const std::vector<DueCase> cases = {
      {"DueToday", "19920101 14 CHKDSK.COM /F", "1992-01-15", true,
        "        is scheduled to run today."},
      {"OneDayAgo", "19920101 14 CHKDSK.COM /F", "1992-01-16", true,
        "        was scheduled to run {1} day ago."},
      {"TwoDaysAgo", "19920101 14 CHKDSK.COM /F", "1992-01-17", true,
        "        was scheduled to run {2} days ago."},
      {"InFiveDays", "19920101 14 CHKDSK.COM /F", "1992-01-10", false,
        "        is scheduled to run in {5 days.}"},
      {"InOneDayHasNoSingular", "19920101 14 CHKDSK.COM /F", "1992-01-14", false,
        "        is scheduled to run in {1 days.}"},
      {"YearsOverdue", "19920101 14 CHKDSK.COM /F", "1994-01-15", true,
        "        was scheduled to run {731} days ago."},
      {"IntervalZeroToday", "19920115 0 CHKDSK.COM /F", "1992-01-15", true,
        "        is scheduled to run today."},
      {"IntervalZeroPast", "19920110 0 CHKDSK.COM /F", "1992-01-15", true,
        "        was scheduled to run {5} days ago."},
      {"Interval40000DoesNotWrap", "19920101 40000 CHKDSK.COM /F", "1992-01-15",
        false, "        is scheduled to run in {39986 days.}"},
      // Too large for any date: due on the last day there is, never now.
      {"IntervalTooLargeForAnyDateIsNeverDue",
        "19920101 99999999999999999999 CHKDSK.COM /F", "1992-01-15", false,
        "        is scheduled to run in {9223372036854048580 days.}"},
      {"NegativeIntervalDueBeforeItsDate", "19920101 -3 CHKDSK.COM /F",
        "1991-12-30", true, "        was scheduled to run {1} day ago."},
      {"NegativeIntervalNotYet", "19920101 -3 CHKDSK.COM /F", "1991-12-27", false,
        "        is scheduled to run in {2 days.}"},
      {"IntervalWithTrailingLetters", "19920101 14X CHKDSK.COM /F", "1992-01-15",
        true, "        is scheduled to run today."},
      {"IntervalWithoutDigitsIsZero", "19920110 X CHKDSK.COM /F", "1992-01-12",
        true, "        was scheduled to run {2} days ago."},
  };
  return cases;
}

// The numbers follow from kNoPromptSchedule on 20 January 1992: due days 15 January, 2 February
// and 12 January give 5 days ago, in 13 days and 8 days ago. The blanks before a closing brace are
// expected to be highlighted, too. A started program is followed by four empty rows, one that is
// not due by a single one.
const std::vector<std::string>& noprompt_screen() {
  static const std::vector<std::string> rows = with_banner({
      "",
      "Program {CHKDSK.COM /F      }",
      "        was scheduled to run {5} days ago.",
      "Starting program CHKDSK.COM now...",
      "",
      "",
      "",
      "",
      "Program {LATER.COM       }",
      "        is scheduled to run in {13 days.}",
      "",
      "Program {OTHER.EXE a b     }",
      "        was scheduled to run {8} days ago.",
      "Starting program OTHER.EXE now...",
      "",
      "",
      "",
      "",
      "{Kestal Processing Complete}",
  });
  return rows;
}

// The square brackets stand outside the braces and must show in normal intensity; the blank after
// "kestal" lies inside them and must be highlighted.
const std::vector<std::string>& usage_screen() {
  static const std::vector<std::string> rows = with_banner({
      "",
      "{Usage: kestal }[{-b|-boot }[{-nop|-noprompt}]] [{-e|-edit}] [{-l|-list}]",
      "              [{-v|-ver}] [{-help|-h|-?|?}]",
  });
  return rows;
}

// With the banner this makes 25 rows, so on a 25-row screen the pause text stands on the last one.
// A line added here would no longer fit.
const std::vector<std::string>& help_page_1() {
  static const std::vector<std::string> rows = with_banner({
      "",
      "Placing {KESTAL} in your autoexec.bat allows you to run any desired DOS",
      "program on an aged schedule during your boot-up process.  Simply edit",
      "the {KESTAL.FIL} file, placing the desired program command lines in the",
      "the following format:",
      "",
      "{          YYYYMMDD DYS COMMAND_LINE}",
      "",
      "            for example:",
      "",
      "{          19920101 14 CHKDSK.COM /F}",
      "",
      "The command above will run the DOS command {CHKDSK /F} every {14 days} starting",
      "from {January 1, 1992.  KESTAL} will ignore the DOS command if it has been",
      "less than DYS days since the last time {KESTAL} ran the DOS command.  An",
      "option is available to keep {KESTAL} from prompting you as to whether or not",
      "you want to run the DOS command.  If you do not run the DOS command, {KESTAL}",
      "will prompt you everytime you boot-up to run the DOS command until you do",
      "run the DOS command.  {KESTAL} needs the environment variable <{KESTAL}> to be",
      "set to the path of the {KESTAL.FIL} file.",
      "",
      "press any key to continue...",
  });
  return rows;
}

// With the banner this makes 20 rows. expect_screen wants the rows below to be empty, so anything
// left over from the first page makes the check fail.
const std::vector<std::string>& help_page_2() {
  static const std::vector<std::string> rows = with_banner({
      "",
      "The following {KESTAL} command-line options are available.",
      "",
      "[{-boot|-b}] tells {KESTAL} to attempt to run the DOS commands in {KESTAL.FIL.}",
      "Optionally specifing the [{-noprompt|-nop}] option tells {KESTAL} to not ask",
      "if you want to run the scheduled DOS command.",
      "",
      "The following commands are mutually exclusive of each other and cannot",
      "be used with the [{-boot|-b}] and/or [{-noprompt|-nop}] options:",
      "",
      "[{-edit|-e}] edits the {KESTAL.FIL} file using your favorite editor.",
      "",
      "[{-list|-l}] lists the {KESTAL.FIL} file on the screen.",
      "",
      "[{-ver|-v}] displays the version of {KESTAL} you are using.",
      "",
      "[{-help|-h|-?|?}] displays this help screen.",
  });
  return rows;
}

// With no braces left, expect_rows demands normal intensity in every cell of these rows, including
// the blanks after the text.
std::vector<std::string> plain(std::vector<std::string> rows) {
  for (std::string& r : rows) r = unmark(r).text;
  return rows;
}

// Only a DATE of 8 characters keeps the length, and with it the offsets of later lines. An OFFSET
// past the end makes replace throw.
std::string dated(std::string bytes, std::size_t offset, const std::string& date) {
  bytes.replace(offset, 8, date);
  return bytes;
}

// A row shorter than PREFIX cannot match. To find the next hit, pass the last one plus 1 as FROM.
int row_of(const Term& t, const std::string& prefix, int from) {
  std::vector<std::string> rows = t.rows();
  for (int r = from < 0 ? 0 : from; r < static_cast<int>(rows.size()); ++r)
    if (rows[r].compare(0, prefix.size(), prefix) == 0) return r;
  return -1;
}

// Rows are searched one at a time, so text that wraps onto a second row is not found.
int row_with(const Term& t, const std::string& text) {
  std::vector<std::string> rows = t.rows();
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r].find(text) != std::string::npos) return static_cast<int>(r);
  return -1;
}

int count_rows(const Term& t, const std::string& prefix) {
  int n = 0;
  for (const std::string& r : t.rows())
    if (r.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

// The search goes on behind each hit: "aa" occurs once in "aaa". NEEDLE must not be empty, as its
// length is the step forward.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos;
       at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string escaped(const std::string& bytes) {
  std::string out;
  // Taken as unsigned, so that a byte such as 0xFF prints as \xff and is not sign-extended. The
  // backslash is escaped as \x5c, which keeps a literal "\x" in the data apart from an escape.
  for (unsigned char c : bytes) {
    char b[8];
    if (c >= 0x20 && c < 0x7f && c != '\\')
      std::snprintf(b, sizeof b, "%c", c);
    else
      std::snprintf(b, sizeof b, "\\x%02x", c);
    out += b;
  }
  return out;
}

// Gives one map character per byte, in the code of Term::bold_map: "the {A B} c" becomes the text
// "the A B c" and the map "... HhH .". Marked rows should therefore be plain ASCII.
Marked unmark(const std::string& m) {
  Marked out;
  bool high = false;
  for (char c : m) {
    if (c == '{' || c == '}') {
      // A brace only switches the state and cannot be escaped, so a row that shows a real brace
      // cannot be written this way. A run left open lasts to the end of the row.
      high = c == '{';
      continue;
    }
    out.text += c;
    out.bold_map += c == ' ' ? (high ? 'h' : ' ') : (high ? 'H' : '.');
  }
  // Copied before the cut below, because expect_rows needs the highlighted blanks at the end: "{AB
  // }" keeps "HHhh" here while bold_map becomes "HH".
  out.cells = out.bold_map;
  // Blanks after the last written character are not part of the row.
  size_t end = out.text.find_last_not_of(' ');
  size_t keep = end == std::string::npos ? 0 : end + 1;
  out.text.resize(keep);
  out.bold_map.resize(keep);
  return out;
}

std::string marked_row(const Term& t, int r) {
  const std::string text = t.row(r);
  const std::string map = t.bold_map(r);
  std::string out;
  bool high = false;
  // Cells and characters pair up for the single-width text the program writes.
  for (std::size_t i = 0; i < text.size() && i < map.size(); ++i) {
    const bool h = map[i] == 'H' || map[i] == 'h';
    // A brace is written only where the intensity changes, so neighbouring highlighted cells share
    // one pair.
    if (h != high) out += h ? '{' : '}';
    high = h;
    out += text[i];
  }
  // Highlighted blanks after the text.
  int last = -1;
  // Term::row cuts blanks at the end, highlighted or not, so the cells past the text are looked at
  // one by one up to the last highlighted one.
  for (int c = static_cast<int>(text.size()); c < t.cols(); ++c)
    if (t.cell(r, c).bold) last = c;
  for (int c = static_cast<int>(text.size()); c <= last; ++c) {
    const bool h = t.cell(r, c).bold;
    if (h != high) out += h ? '{' : '}';
    high = h;
    out += ' ';
  }
  if (high) out += '}';
  return out;
}

void expect_rows(const Term& t, int first, const std::vector<std::string>& expected) {
  std::vector<std::string> rows = t.rows();
  // The whole screen as shown, marked, goes with the first row that differs.
  std::string shown;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) shown += marked_row(t, r) + "\n";
  // On a screen with no text find_last_not_of gives npos, and npos + 1 is 0, so everything is
  // erased.
  shown.erase(shown.find_last_not_of('\n') + 1);
  bool told = false;
  // Called only when a check fails, since gtest evaluates what is streamed into EXPECT_EQ only
  // then. The flag keeps the screen from being printed again for each further failure.
  auto tell = [&]() {
    if (told) return std::string();
    told = true;
    return "\nthe screen shown:\n" + shown;
  };
  for (int r = first < 0 ? 0 : first; r < static_cast<int>(rows.size()); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const std::size_t i = static_cast<std::size_t>(r - first);
    if (i < expected.size()) {
      Marked m = unmark(expected[i]);
      if (t.row(r) != m.text) {
        EXPECT_EQ(t.row(r), m.text) << tell();
        // Once the text differs, the intensity checks would only repeat the same difference column
        // by column.
        continue;
      }
      EXPECT_EQ(t.bold_map(r), m.bold_map) << "shown: " << marked_row(t, r) << tell();
      for (int c = static_cast<int>(m.text.size()); c < t.cols(); ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        // Past the end of cells a blank has to be in normal intensity; inside it, the braces
        // decide.
        const bool high = i < m.cells.size() && m.cells[i] == 'h';
        EXPECT_EQ(t.cell(r, c).bold, high) << "blank in column " << c << " of " << m.text << tell();
      }
    } else {
      EXPECT_EQ(rows[r], "") << tell();
    }
  }
}

void expect_screen(const Term& t, const std::vector<std::string>& expected) {
  expect_rows(t, 0, expected);
}

void expect_complete(const Term& t) {
  int r = row_of(t, kComplete);
  // The row above is read below, so the line may not be on row 0. ASSERT leaves only this
  // function; the calling test runs on.
  ASSERT_GE(r, 1) << t.text();
  EXPECT_EQ(t.row(r), kComplete);
  // A single run equal to the whole text means that every character of the line is highlighted,
  // the blanks between the words included.
  EXPECT_EQ(t.bold_runs(r), (std::vector<std::string>{kComplete}));
  EXPECT_EQ(t.row(r - 1), "");
  for (int i = r + 1; i < static_cast<int>(t.rows().size()); ++i)
    EXPECT_EQ(t.row(i), "") << "row " << i << " after the completion line";
}

}  // namespace kt
