// The fixed screens as the user sees them: the numbered error reports, the
// version banner, the usage line and both help pages, row by row, with the
// intensity of every cell and where the cursor is left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;
using kt::expect_screen;
using kt::kBannerRows;
using kt::with_banner;

// Every switch to highlighted is undone before the next one.
void expect_high_always_closed(const std::string& raw) {
  const std::string on = "\x1b[1m", off = "\x1b[22m";
  size_t pos = 0;
  int n = 0;
  while ((pos = raw.find(on, pos)) != std::string::npos) {
    size_t next_on = raw.find(on, pos + on.size());
    size_t next_off = raw.find(off, pos + on.size());
    ASSERT_NE(next_off, std::string::npos) << "highlight " << n << " never ends";
    if (next_on != std::string::npos) {
      EXPECT_LT(next_off, next_on) << "highlight " << n << " is not ended before the next";
    }
    pos += on.size();
    ++n;
  }
  EXPECT_GT(n, 0);
}

// ------------------------------------------------------------ error reports

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  // Runs in DIR (the current directory, which holds KESTAL.FIL unless the
  // case points KESTAL elsewhere). KESTAL_SUFFIX is appended to DIR for
  // KESTAL; EDITOR is unset unless set here.
  std::string kestal_suffix;
  std::string schedule;
  bool banner_first;
  // The report after "KS ERROR ", given the schedule path.
  std::string (*report)(const std::string& listfile);
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

std::string long_dir(size_t n) { return "/" + std::string(n, 'p'); }

const ErrorCase kErrors[] = {
    {"e1_invalid_option", {"-x"}, "", "", false,
     [](const std::string&) { return std::string("001: Invalid Option."); }},
    {"e6_noprompt_alone", {"-nop"}, "", "", false,
     [](const std::string&) { return std::string("006: Invalid Use Of -B and -NOP Options."); }},
    {"e5_editor_unset", {"-e"}, "", "20260101 7 A.EXE\n", false,
     [](const std::string&) { return std::string("005: Environment Variable EDITOR Not Set."); }},
    // The directory does not exist; the report shows the whole path, over
    // several rows where it is long.
    {"e2_boot_missing_dir", {"-b"}, long_dir(20), "", true,
     [](const std::string& f) { return "002: Cannot Open File " + f + "."; }},
    {"e2_list_long_path", {"-l"}, long_dir(150), "", true,
     [](const std::string& f) { return "002: Cannot Open File " + f + "."; }},
    {"e2_boot_long_path", {"-b"}, long_dir(200) + long_dir(40), "", true,
     [](const std::string& f) { return "002: Cannot Open File " + f + "."; }},
    {"e4_no_extension", {"-b", "-nop"}, "", "19920101 0 NOEXT\n", true,
     [](const std::string&) {
       return std::string("004: Must Have Extension On Executable Program File.");
     }},
};

class ErrorReport : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorReport, LineLayoutIntensityAndTone_NoFakeTime) {
  const ErrorCase& c = GetParam();
  TempDir d;
  d.write("KESTAL.FIL", c.schedule);
  const std::string kestal = d.path() + c.kestal_suffix;
  const std::string listfile = kestal + "/KESTAL.FIL";
  const std::string report = "KS ERROR " + c.report(listfile);
  // A report that ends exactly at the right margin would wrap differently.
  ASSERT_NE(report.size() % 80, 0u) << "pick another path length";

  Options o;
  o.args = c.args;
  o.cwd = d.path();
  o.env["KESTAL"] = kestal;
  o.env["EDITOR"] = std::nullopt;
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);

  // The report as the terminal wraps it.
  std::vector<std::string> report_rows;
  for (size_t i = 0; i < report.size(); i += 80) report_rows.push_back(report.substr(i, 80));

  std::vector<std::string> rows = t.rows();
  int first = -1;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    if (rows[r].rfind("KS ERROR", 0) == 0) first = r;
  ASSERT_GE(first, 1) << t.text();
  const int after = first + static_cast<int>(report_rows.size());

  // One empty line above, the report in normal intensity, one empty line
  // below, and the cursor at the start of the line after that.
  EXPECT_EQ(rows[first - 1], "");
  for (size_t i = 0; i < report_rows.size(); ++i) {
    SCOPED_TRACE("report row " + std::to_string(i));
    EXPECT_EQ(rows[first + i], report_rows[i]);
    EXPECT_EQ(t.bold_map(first + static_cast<int>(i)).find_first_of("Hh"), std::string::npos);
  }
  EXPECT_EQ(rows[after], "");
  EXPECT_EQ(t.cursor_row(), after + 1);
  EXPECT_EQ(t.cursor_col(), 0);
  EXPECT_FALSE(t.pen_bold());
  for (int r = after; r < static_cast<int>(rows.size()); ++r) EXPECT_EQ(rows[r], "") << r;

  // What comes before the report: nothing, or the banner (and for error 4
  // the entry that raised it).
  if (!c.banner_first) {
    EXPECT_EQ(first, 2);
    EXPECT_EQ(rows[0], "");
  } else {
    EXPECT_EQ(rows[1], kt::kBanner);
    EXPECT_EQ(rows[2], "Runs the command lines of KESTAL.FIL on an aged schedule.");
  }

  // The tone (the terminal's bell here) comes first, then the text.
  const std::string& raw = t.raw();
  size_t bel = raw.find('\a');
  size_t text = raw.find("KS ERROR");
  ASSERT_NE(bel, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  EXPECT_LT(bel, text);
  // From the tone to the end: the report between its line ends, then the
  // exit's line feed (the pty adds the CR) and normal intensity.
  EXPECT_EQ(raw.substr(bel), "\a\r\n\r\n\r" + report + "\r\n\r\r\n\x1b[22m");
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorReport, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) {
                           return std::string(i.param.name);
                         });

// The schedule path of error 2 is the current directory's when KESTAL is not
// set, shown whole.
TEST(ErrorReport, CannotOpenInCurrentDirectory_NoFakeTime) {
  TempDir d;
  const std::string sub = d.path() + long_dir(70);
  std::filesystem::create_directories(sub);
  Options o;
  o.args = {"-l"};
  o.cwd = sub;
  o.env["KESTAL"] = std::nullopt;
  Term t(o);
  ASSERT_TRUE(t.wait_exit());
  std::string joined;
  for (int r = 4; r < 8; ++r) joined += t.row(r);
  EXPECT_EQ(joined, kt::message("002", {sub + "/KESTAL.FIL"}));
  EXPECT_EQ(t.exit_code(), 0);
}

// Without a terminal there is no bell to sound, but the tone's pause still
// comes before the report's text.
struct ToneCase {
  const char* name;
  std::vector<std::string> args;
  std::string schedule;  // "" = no KESTAL.FIL
  std::string report;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class ToneWithoutTerminal : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneWithoutTerminal, PauseStillComesBeforeTheReport_NoFakeTime) {
  const ToneCase& c = GetParam();
  TempDir d;
  if (!c.schedule.empty()) d.write("KESTAL.FIL", c.schedule);
  Options o;
  o.args = c.args;
  o.cwd = d.path();
  o.env["KESTAL"] = d.path();
  kt::Detached r = kt::run_detached(o, "", std::chrono::seconds(10));
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.find('\a'), std::string::npos);
  const std::size_t at = r.err.find(c.report);
  ASSERT_NE(at, std::string::npos) << r.err;
  // 250 ms, less what the clocks may round away; no upper bound, as a
  // loaded machine may take longer.
  EXPECT_GE(r.err_arrived_at(at).count(), 240) << "the report came too soon:\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ToneWithoutTerminal,
    ::testing::Values(
        ToneCase{"e1_first_text", {"-x"}, "", kt::message("001")},
        ToneCase{"e2_after_the_banner", {"-b"}, "", "KS ERROR 002: Cannot Open File "},
        ToneCase{"p01_after_the_start", {"-b", "-nop"}, "19920101 1 MISSING.COM\n",
                 kt::message("P01", {"MISSING.COM"})}),
    [](const ::testing::TestParamInfo<ToneCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------ banner

TEST(Banner, VersionOptionShowsBothLinesHighlightedThenNormal_NoFakeTime) {
  Options o;
  o.args = {"-v"};
  Term t(o);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  expect_screen(t, kBannerRows);
  // "\n\r" after the notice and the "\n" of the exit: cursor two rows down.
  EXPECT_EQ(t.cursor_row(), 4);
  EXPECT_EQ(t.cursor_col(), 0);
  EXPECT_FALSE(t.pen_bold());
  const std::string& raw = t.raw();
  EXPECT_EQ(raw.find('\a'), std::string::npos);
  // The banner is one highlighted piece with its leading line end; then
  // "\n\r", the exit's "\n" (the pty adds a CR to each LF) and normal
  // intensity once more.
  EXPECT_EQ(raw,
            "\x1b[1m\r\n\r" + kt::kBanner +
            "\r\n\rRuns the command lines of KESTAL.FIL on an aged schedule.\x1b[22m"
            "\r\n\r"
            "\r\n\x1b[22m");
}

// ------------------------------------------------------------------ usage

TEST(Usage, NoArgumentsShowsBannerAndTwoUsageLines_NoFakeTime) {
  Options o;
  Term t(o);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  expect_screen(t, kt::usage_screen());
  // The second line's "[" stands under the first one's.
  EXPECT_EQ(t.row(5).find('['), t.row(4).find('['));
  EXPECT_EQ(t.row(5).find_first_not_of(' '), 14u);
  EXPECT_EQ(t.cursor_row(), 7);
  EXPECT_EQ(t.cursor_col(), 0);
  EXPECT_FALSE(t.pen_bold());
  expect_high_always_closed(t.raw());
}

// ------------------------------------------------------------------ help

// The same rows on an 80-column and on a wide screen: every line breaks
// where the text breaks it, none by wrapping at the margin.
class Help : public ::testing::TestWithParam<int> {};

TEST_P(Help, PageOneWaitsForOneKeyThenPageTwoOnAClearedScreen_NoFakeTime) {
  Options o;
  o.args = {"-help"};
  o.cols = GetParam();
  Term t(o);
  ASSERT_TRUE(t.wait_for("press any key to continue..."));
  ASSERT_TRUE(t.wait_raw());
  t.settle();

  // Page 1, waiting: nothing of page 2 yet, no text of the wait's own.
  {
    SCOPED_TRACE("page 1");
    ASSERT_TRUE(t.running());
    expect_screen(t, kt::help_page_1());
    EXPECT_EQ(t.cursor_row(), 24);
    EXPECT_EQ(t.cursor_col(), 28);
    EXPECT_FALSE(t.pen_bold());
    EXPECT_EQ(t.raw().find("The following"), std::string::npos);
    EXPECT_FALSE(t.canonical());
    EXPECT_FALSE(t.echo());
  }

  t.send("x");
  ASSERT_TRUE(t.wait_exit()) << "page 2 must not wait again:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  {
    SCOPED_TRACE("page 2");
    // The echoed key went with the cleared screen.
    expect_screen(t, kt::help_page_2());
    EXPECT_EQ(t.cursor_row(), 22);
    EXPECT_EQ(t.cursor_col(), 0);
    EXPECT_FALSE(t.pen_bold());
  }

  const std::string& raw = t.raw();
  // The key is echoed at the end of page 1, then the screen is cleared.
  EXPECT_NE(raw.find("continue...x\x1b[H\x1b[2J\x1b[1m\r\n\r" + kt::kVersionString), std::string::npos);
  // These two pieces carry their line ends in highlighted intensity.
  EXPECT_NE(raw.find("\x1b[1mKESTAL\r\n\r\x1b[22mwill prompt"), std::string::npos);
  EXPECT_NE(raw.find("\x1b[1mKESTAL.FIL.\r\n\r\x1b[22mOptionally"), std::string::npos);
  expect_high_always_closed(raw);
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
}

INSTANTIATE_TEST_SUITE_P(Width, Help, ::testing::Values(80, 132),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "_columns";
                         });

}  // namespace
