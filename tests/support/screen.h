// What the end-to-end tests expect to see, written once: the program's fixed
// texts, whole expected screens with highlighted text marked in braces, and
// small look-ups on the rendered screen.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "errors.h"
#include "term.h"

namespace kt {

// The banner's two lines, and the banner as the screen's text (or standard
// error without a terminal) shows it: each line after a line end.
// The text of the program's message ID with ARGS in it, from the program's
// own table (the table's texts are pinned by unit_messages).
inline std::string message(std::string_view id, std::initializer_list<std::string_view> args = {}) {
  return message_text(id, args);
}

inline const std::string kVersionString = "Kestal v" KESTAL_VERSION;
inline const std::string kBanner = kVersionString + " - Boot-Up Program Scheduler.";
inline const std::string kNotice = notice_line;
inline const std::string kBannerText = "\n" + kBanner + "\n" + kNotice;
// The banner's rows at the top of a screen, marked as expect_screen reads them.
inline const std::vector<std::string> kBannerRows = {"", "{" + kBanner + "}", "{" + kNotice + "}"};

inline const std::string kQuestion = "Would you like to run this program now? (Y/N/R)";
// The question's row, marked, with Y, N and R highlighted and the answer KEY
// echoed.
std::string question_answered(char key);
inline const std::string kPause = "Press any key to continue...";
inline const std::string kComplete = "Kestal Processing Complete";
inline const std::string kHelpPage1End = "press any key to continue...";
inline const std::string kHelpPage2Head =
    "The following KESTAL command-line options are available.";

// Three entries, two of them due on 20 January 1992, and the screen of a
// run over them with -noprompt on that day (the commands writing nothing),
// on every platform.
inline const std::string kNoPromptSchedule =
    "19920101 14 CHKDSK.COM /F\r\n"
    "19920119 14 LATER.COM\r\n"
    "19920105 7 OTHER.EXE a b\r\n";
const std::vector<std::string>& noprompt_screen();

// How an entry stands against today: the entry, the day, whether it is
// due, and the row under its "Program ..." row, marked.
struct DueCase {
  const char* name;
  const char* entry;  // of CHKDSK.COM /F
  const char* today;  // YYYY-MM-DD
  bool due;
  const char* state;
};
const std::vector<DueCase>& due_cases();
inline void PrintTo(const DueCase& c, std::ostream* os) { *os << c.entry << " on " << c.today; }

// kBannerRows followed by REST.
std::vector<std::string> with_banner(std::vector<std::string> rest);

// The fixed screens, marked: the usage (no arguments) and the two help pages.
const std::vector<std::string>& usage_screen();
const std::vector<std::string>& help_page_1();
const std::vector<std::string>& help_page_2();
// ROWS with their marks taken out: the same screen in normal intensity only.
std::vector<std::string> plain(std::vector<std::string> rows);

// BYTES with the 8 bytes at OFFSET replaced by DATE.
std::string dated(std::string bytes, std::size_t offset, const std::string& date);

// First row at or below FROM whose text starts with PREFIX; -1 if none.
int row_of(const Term& t, const std::string& prefix, int from = 0);
// First row whose text holds TEXT anywhere; -1 if none.
int row_with(const Term& t, const std::string& text);
// Rows whose text starts with PREFIX.
int count_rows(const Term& t, const std::string& prefix);
// Times NEEDLE occurs in HAY, not overlapping.
std::size_t count(const std::string& hay, const std::string& needle);

// BYTES with every byte outside printable ASCII (and the backslash) as \xNN.
std::string escaped(const std::string& bytes);

// A row written with its highlighted runs in braces: "the {KESTAL.FIL} file".
struct Marked {
  std::string text;
  std::string bold_map;  // as Term::bold_map gives it
  std::string cells;     // the same before blanks at the end were cut
};
Marked unmark(const std::string& marked);
// Row R of the screen as expect_screen reads it, highlighted runs in braces.
std::string marked_row(const Term& t, int r);

// Checks rows 0.. of the screen against EXPECTED (text and intensity of
// every cell, blanks after the text too: highlighted ones must be marked)
// and that every row below them is empty.
void expect_screen(const Term& t, const std::vector<std::string>& expected);
// Checks the rows from FIRST on against EXPECTED and that every row below
// them is empty.
void expect_rows(const Term& t, int first, const std::vector<std::string>& expected);

// The completion line is the last text, highlighted, after an empty row.
void expect_complete(const Term& t);

}  // namespace kt
