// The option scan end to end: for each command line, which one thing the
// program does (usage, help, banner, listing, editing, error 1, error 6 or a
// boot run), that nothing else happens, and that the exit status is 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console.h"

#include "screen.h"
#include "term.h"

namespace {

using namespace kt;

const std::string kError1 = kt::message("001");
const std::string kError6 = kt::message("006");

// One entry, due since 1 January with interval 0; today is 15 January.
const std::string kToday = "2026-01-15";
// Interval 0 and a date 14 days before kToday make this entry due, and 14 is the number the boot
// screens must show. The listing row expects this date unchanged.
const std::string kDueEntry = "20260101 0 REC.EXE\n";
// Same length as kDueEntry: only the eight date characters differ, 20260101 becoming 20260115, so
// a run that touched the interval, the program word or the line end would fail the comparison.
const std::string kDueEntryRun = "20260115 0 REC.EXE\n";

// One value per distinct outcome. The test's switch turns it into an expected screen and side
// effects, so a new value needs a case there, and a branch before wait_exit if that run waits for
// a key.
enum class Does {
  usage,
  help,
  banner,
  usage_text,    // --help: its text on standard output, nothing else
  version_line,  // --version: the version line on standard output
  listing,
  editing,
  error1,
  error6,
  boot_asks,       // asks Y/N/R for the due entry (answered N)
  boot_no_prompt,  // starts the due entry without asking
  boot_empty,      // a boot run over an empty schedule
};

struct Row {
  const char* name;
  std::vector<std::string> args;
  Does does;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The rows pin down a left-to-right scan. -b and -nop only set something and let it go on, so "-b
// -x" is error 1, while -v, -l, -e and the help and version words settle the outcome at once, so
// "-v -x" still shows the banner. An unknown word that comes first wins, as in "-x -h". Error 6 is
// -nop with nothing else to do.
const Row kRows[] = {
    {"no_args", {}, Does::usage},

    {"B_alone", {"-B"}, Does::boot_empty},
    {"b", {"-b"}, Does::boot_asks},
    {"boot", {"-boot"}, Does::boot_asks},
    {"BOOT", {"-BOOT"}, Does::boot_asks},
    {"Boot", {"-Boot"}, Does::boot_asks},

    {"nop_alone", {"-nop"}, Does::error6},
    {"noprompt_alone", {"-noprompt"}, Does::error6},
    {"NoPrompt_NOP", {"-NoPrompt", "-NOP"}, Does::error6},

    {"b_nop", {"-b", "-nop"}, Does::boot_no_prompt},
    {"nop_b", {"-nop", "-b"}, Does::boot_no_prompt},
    {"b_b_nop_nop", {"-b", "-b", "-nop", "-nop"}, Does::boot_no_prompt},
    {"NOPROMPT_BOOT", {"-NOPROMPT", "-BOOT"}, Does::boot_no_prompt},

    {"v", {"-v"}, Does::banner},
    {"VER", {"-VER"}, Does::banner},
    {"b_nop_v", {"-b", "-nop", "-v"}, Does::banner},
    {"nop_v", {"-nop", "-v"}, Does::banner},
    {"v_x", {"-v", "-x"}, Does::banner},
    {"dash_dash_version", {"--version"}, Does::version_line},
    {"DASH_DASH_VERSION", {"--VERSION"}, Does::version_line},
    {"b_dash_dash_version_x", {"-b", "--version", "-x"}, Does::version_line},
    {"dash_dash_vers", {"--vers"}, Does::error1},

    {"l", {"-l"}, Does::listing},
    {"LIST", {"-LIST"}, Does::listing},
    {"nop_l", {"-nop", "-l"}, Does::listing},
    {"b_l", {"-b", "-l"}, Does::listing},
    {"l_b", {"-l", "-b"}, Does::listing},
    {"l_x", {"-l", "-x"}, Does::listing},

    {"e", {"-e"}, Does::editing},
    {"EDIT", {"-EDIT"}, Does::editing},
    {"b_nop_e", {"-b", "-nop", "-e"}, Does::editing},
    {"e_x", {"-e", "-x"}, Does::editing},

    {"question", {"?"}, Does::help},
    {"dash_question", {"-?"}, Does::help},
    {"HELP", {"-HELP"}, Does::help},
    {"help", {"-help"}, Does::help},
    {"h", {"-h"}, Does::help},
    {"H", {"-H"}, Does::help},
    {"b_h", {"-b", "-h"}, Does::help},
    {"h_x", {"-h", "-x"}, Does::help},
    {"dash_dash_help", {"--help"}, Does::usage_text},
    {"Dash_Dash_Help", {"--Help"}, Does::usage_text},
    {"nop_dash_dash_help_x", {"-nop", "--help", "-x"}, Does::usage_text},
    {"dash_dash_h", {"--h"}, Does::error1},

    {"slash_question", {"/?"}, Does::error1},
    {"slash_b", {"/b"}, Does::error1},
    {"boot_extra", {"-boot", "extra"}, Does::error1},
    {"empty_word", {""}, Does::error1},
    {"dash_dash_boot", {"--boot"}, Does::error1},
    {"bo", {"-bo"}, Does::error1},
    {"b_trailing_blank", {"-b "}, Does::error1},
    {"question_question", {"??"}, Does::error1},
    {"x_b", {"-x", "-b"}, Does::error1},
    {"b_x", {"-b", "-x"}, Does::error1},
    {"x_h", {"-x", "-h"}, Does::error1},
    {"nop_x", {"-nop", "-x"}, Does::error1},
};

class OptionTable : public ::testing::TestWithParam<Row> {};

TEST_P(OptionTable, DoesExactlyOneThing) {
  const Row& row = GetParam();
  TempDir d;
  const std::string schedule = row.does == Does::boot_empty ? "" : kDueEntry;
  d.write("KESTAL.FIL", schedule);
  d.recorder("REC.EXE", "rec.log");
  // EDITOR will point at this recorder, so the editing rows start no real editor and leave their
  // arguments in edit.log.
  const std::string editor = d.recorder("editor.sh", "edit.log");

  Options o;
  o.args = row.args;
  o.cwd = d.path();
  o.env["KESTAL"] = d.path();
  o.env["EDITOR"] = editor;
  o.today = kToday;
  Term t(o);

  // The runs that wait for a key get one.
  if (row.does == Does::help) {
    ASSERT_TRUE(t.wait_for(kHelpPage1End)) << t.text();
    // The key goes out only once the terminal is in raw mode, so that it is not sent before the
    // program is ready to read it.
    ASSERT_TRUE(t.wait_raw());
    t.send("x");
    ASSERT_TRUE(t.wait_for(kHelpPage2Head)) << t.text();
  } else if (row.does == Does::boot_asks) {
    ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
    ASSERT_TRUE(t.wait_raw());
    t.send("n");
  }
  // Rows without a key above must end by themselves; an unexpected question or pause shows up here
  // as a run that never exits.
  ASSERT_TRUE(t.wait_exit()) << "still running; screen:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);

  const std::string fil = d / "KESTAL.FIL";
  // Braces mark highlighted text. The 14 is 1 January to 15 January.
  const std::vector<std::string> entry = {"", "Program {REC.EXE       }",
                                          "        was scheduled to run {14} days ago."};
  std::vector<std::string> screen;
  // The three flags start as false and a case raises just the effects it expects, so the checks
  // after the switch also catch a run, an edit or a file change that nobody asked for.
  bool file_changes = false;
  bool runs_entry = false;
  bool edits = false;

  switch (row.does) {
    case Does::usage:
      screen = usage_screen();
      break;
    case Does::help:
      // Page 2 on a cleared screen.
      screen = help_page_2();
      break;
    case Does::banner:
      screen = kBannerRows;
      break;
    case Does::usage_text: {
      // Standard output is the terminal here: the text and nothing else.
      std::istringstream lines(usage_text());
      // getline drops each line end, so a final LF in the text adds no empty row.
      for (std::string l; std::getline(lines, l);) screen.push_back(l);
      break;
    }
    case Does::version_line:
      screen = {version_line()};
      break;
    case Does::listing:
      screen = with_banner({"", "*** Listing of file " + fil + " ***", "", "20260101 0 REC.EXE",
                            "", "*** End of file " + fil + " ***"});
      break;
    case Does::editing:
      edits = true;
      // One bracketed line for the command itself, one for each argument, then "--": the editor
      // must get the schedule's full path and nothing more.
      EXPECT_EQ(d.read("edit.log"), "[" + editor + "]\n[" + fil + "]\n--\n");
      screen = kBannerRows;
      break;
    case Does::error1:
      screen = {"", "", kError1};
      break;
    case Does::error6:
      screen = {"", "", kError6};
      break;
    case Does::boot_asks:
      screen = with_banner(entry);
      // N leaves the entry alone, so both the schedule and rec.log are checked as for a row that
      // runs nothing.
      screen.insert(screen.end(), {"", question_answered('n'), "", "{" + kComplete + "}"});
      break;
    case Does::boot_no_prompt:
      file_changes = runs_entry = true;
      screen = with_banner(entry);
      screen.insert(screen.end(), {"Starting program REC.EXE now...", "", "", "", "",
                                   "{" + kComplete + "}"});
      EXPECT_EQ(d.read("KESTAL.FIL"), kDueEntryRun);
      break;
    case Does::boot_empty:
      screen = with_banner({"", "{" + kComplete + "}"});
      break;
  }
  expect_screen(t, screen);

  if (!file_changes) {
    EXPECT_EQ(d.read("KESTAL.FIL"), schedule);
  }
  // Compared for equality, so a missing start fails as well as an unwanted one.
  EXPECT_EQ(d.exists("rec.log"), runs_entry);
  if (runs_entry) {
    EXPECT_NE(d.read("rec.log").find("--\n"), std::string::npos);
  }
  EXPECT_EQ(d.exists("edit.log"), edits);
}

INSTANTIATE_TEST_SUITE_P(Argv, OptionTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, hence "dash_dash_help" for --help.
                           return std::string(i.param.name);
                         });

}  // namespace
