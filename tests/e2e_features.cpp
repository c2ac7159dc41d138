// What is due (-due), what a boot run would stumble on (-check), a failed
// command that keeps its date (-keepfail), and the outcome log
// (KESTAL_LOG), end to end on a faked date.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;

// The same day as kTodayWord, in the form -due prints. The cases below count their "overdue" and
// "in" days from it and log_lines looks for it in time stamps, so changing the day means reworking
// those expectations too.
const char* const kToday = "2026-12-22";
// The same day in the form of a schedule's date word: what an entry's first eight characters
// become once it is dated.
const char* const kTodayWord = "20261222";
using kt::kQuestion;

// Makes each run depend on its own directory alone: KESTAL and the working directory both point
// there, PATH is fixed, and the date is kToday. A test that needs more, such as KESTAL_LOG or a
// file for standard output, sets it on the returned Options before the run.
Options options_in(const TempDir& dir, std::vector<std::string> args) {
  Options o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.env["PATH"] = "/usr/bin:/bin";
  o.today = kToday;
  o.rows = 50;
  return o;
}

// ---- -due ----------------------------------------------------------------------

struct DueCase {
  const char* name;
  std::vector<std::string> args;
  std::string schedule;  // "" = no schedule file
  std::string out;       // standard output
  // 0 when at least one entry is due, 1 when none is, 2 when there is no schedule to read.
  int status;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes. The other parameter types below have one for the same
// reason.
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class Due : public ::testing::TestWithParam<DueCase> {};

TEST_P(Due, ListsEveryEntryByItsNextDate) {
  const DueCase& c = GetParam();
  TempDir dir;
  // An empty string means that no file is written at all, so a schedule without entries has to
  // hold at least a comment, as EmptySchedule does.
  if (!c.schedule.empty()) dir.write("KESTAL.FIL", c.schedule);
  const kt::Detached d = kt::run_detached(options_in(dir, c.args));
  EXPECT_EQ(d.out, c.out);
  // The error text is streamed with the status because it usually tells why a run ended
  // differently.
  EXPECT_EQ(d.exit_code, c.status) << d.err;
  if (c.status == 2)
    EXPECT_NE(d.err.find(kt::message("002", {dir.path() + "/KESTAL.FIL"})),
              std::string::npos)
        << d.err;
  else
    EXPECT_EQ(d.err, "\n") << "no banner, nothing on the console but the last line end";
  // Listing must leave the schedule byte for byte as it was, CR LF line ends included.
  if (!c.schedule.empty()) {
    EXPECT_EQ(dir.read("KESTAL.FIL"), c.schedule);
  }
}

// An entry's next date is its date word plus its interval: 20261101 and 30 days give 2026-12-01,
// which is 21 days before kToday, and 20261220 and 14 days give 2027-01-03, 12 days after it. The
// mix of CR LF line ends, a tab before a program and a double blank between arguments is
// deliberate: the expected output shows none of them, and /home and /mnt come out one blank apart.
const std::string kMixed =
    "; my maintenance\r\n"
    "20261215 7 BACKUP.BAT /home  /mnt\r\n"  // due today
    "20261101 30\tCHKDSK.COM /F\r\n"         // overdue 21
    "20261220 14 TIDY.BTM\r\n"               // in 12
    "20261201 7 OLD.COM\r\n"                 // overdue 14
    "99991231 1 NEVER.COM\r\n"               // beyond the calendar
    "20261222 0 EVERY.EXE\r\n";              // today, after BACKUP in file order

INSTANTIATE_TEST_SUITE_P(
    Cases, Due,
    ::testing::Values(
        DueCase{"Mixed", {"-due"}, kMixed,
                "3\t2026-12-01\toverdue 21\tCHKDSK.COM /F\n"
                "5\t2026-12-08\toverdue 14\tOLD.COM\n"
                "2\t2026-12-22\ttoday\tBACKUP.BAT /home /mnt\n"
                "7\t2026-12-22\ttoday\tEVERY.EXE\n"
                "4\t2027-01-03\tin 12\tTIDY.BTM\n"
                "6\t-\tnever\tNEVER.COM\n",
                0},
        DueCase{"ShortFormAnyCase", {"-D"}, "20261101 30 CHKDSK.COM\n",
                "1\t2026-12-01\toverdue 21\tCHKDSK.COM\n", 0},
        DueCase{"NothingDue", {"-DUE"}, "20261220 14 TIDY.BTM\n# only a comment\n",
                "1\t2027-01-03\tin 12\tTIDY.BTM\n", 1},
        DueCase{"EmptySchedule", {"-due"}, "# nothing here\n", "", 1},
        DueCase{"NoSchedule", {"-due"}, "", "", 2}),
    [](const ::testing::TestParamInfo<DueCase>& i) { return std::string(i.param.name); });

// On a terminal too, -due writes its lines to standard output only, without
// escapes, and starts and asks nothing.
TEST(DueOnTerminal, OnlyStandardOutputAndNoEscapes) {
  TempDir dir;
  dir.write("KESTAL.FIL", "20261101 30 CHKDSK.COM /F\n");
  Options o = options_in(dir, {"-due"});
  // Standard output goes to a file while the terminal stays attached, so anything the program
  // writes to the terminal itself shows up in t.text(), which must stay empty.
  o.stdout_file = dir / "out.txt";
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(dir.read("out.txt"), "1\t2026-12-01\toverdue 21\tCHKDSK.COM /F\n");
  EXPECT_EQ(t.text(), "");
}

// ---- -check --------------------------------------------------------------------

struct CheckCase {
  const char* name;
  std::string schedule;
  std::vector<std::string> lines;  // after "PATH:"
  // 1 when a problem is reported, 0 when there is nothing to report or only notes.
  int status;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public ::testing::TestWithParam<CheckCase> {};

// Each expected line is built as path, line number and text, and standard output must match as a
// whole, so an extra finding fails a case as surely as a missing one.
TEST_P(Check, ReportsWhatABootRunWouldStumbleOn) {
  const CheckCase& c = GetParam();
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  // Exists but has no execute bit, which separates "cannot be started: Permission denied" from the
  // "not in the current directory or along PATH" that GONE.COM gets.
  dir.write("NOEXEC.COM", "", 0644);
  dir.write("KESTAL.FIL", c.schedule);
  const kt::Detached d = kt::run_detached(options_in(dir, {"-check"}));
  std::string want;
  for (const std::string& l : c.lines) want += dir.path() + "/KESTAL.FIL:" + l + "\n";
  EXPECT_EQ(d.out, want);
  EXPECT_EQ(d.exit_code, c.status) << d.err;
  // Checking only reads: even a faulty schedule stays as it was.
  EXPECT_EQ(dir.read("KESTAL.FIL"), c.schedule);
}

// NOTES.TXT and BACKUP are never created, yet each gives one line, about its extension and not
// about a missing file. NotADate takes both ways to fail: 20250231 has eight digits but names no
// day of the calendar, and 2026121 is a digit short. NotesOnly prints lines and still ends with
// status 0, because notes are not problems.
INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        CheckCase{"Clean", "# ok\n20261215 7 HERE.BAT a\n20261101 30 ./HERE.BAT\n", {}, 0},
        CheckCase{"NoExtension", "20261215 7 BACKUP\n",
                  {"1: program BACKUP has no extension: a boot run would end here with error 4"},
                  1},
        CheckCase{"NoProgram", "20261215 7\n",
                  {"1: no program word: a boot run would end here with error 4"}, 1},
        CheckCase{"RefusedExtension", "20261215 7 NOTES.TXT\n",
                  {"1: program NOTES.TXT has the extension <TXT>, not .com, .exe, .bat or "
                   ".btm: it would not start (P03)"},
                  1},
        CheckCase{"NotFound", "20261215 7 GONE.COM\n",
                  {"1: program GONE.COM is not in the current directory or along PATH (P01)"}, 1},
        CheckCase{"NotStartable", "20261215 7 NOEXEC.COM\n",
                  {"1: program NOEXEC.COM cannot be started: Permission denied (P01)"}, 1},
        CheckCase{"NotADate", "20250231 7 HERE.BAT\n2026121 7 HERE.BAT\n",
                  {"1: date word 20250231 is not a date (YYYYMMDD)",
                   "2: date word 2026121 is not a date (YYYYMMDD)"},
                  1},
        CheckCase{"IntervalNotANumber", "20261215 7d HERE.BAT\n20261215 -3 HERE.BAT\n",
                  {"1: interval word 7d is not a number", "2: interval word -3 is not a number"},
                  1},
        CheckCase{"ReadAsAComment", "  20261215 7 HERE.BAT\n\t20261215 7 HERE.BAT\n",
                  {"1: a blank before the date: the line is read as a comment, not an entry",
                   "2: a blank before the date: the line is read as a comment, not an entry"},
                  1},
        CheckCase{"NotesOnly", "20270101 7 HERE.BAT\n20261215 0 HERE.BAT\n",
                  {"1: note: date 20270101 is in the future",
                   "2: note: interval 0: the command is due at every boot"},
                  0}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

// The summary goes to the error output, so standard output stays empty when there is nothing to
// report. The count is 2 because the comment line is no entry. The second line end is the closing
// one that -due writes as well.
TEST(CheckFile, ACleanScheduleSaysHowManyEntriesWereChecked) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  dir.write("KESTAL.FIL", "# ok\n20261215 7 HERE.BAT a\n20261101 30 HERE.BAT\n");
  const kt::Detached d = kt::run_detached(options_in(dir, {"-CHECK"}));
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_EQ(d.err, "2 entries checked, no problems found.\n\n");
}

TEST(CheckFile, AScheduleOthersCanWriteIsAProblem) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  const std::string path = dir.write("KESTAL.FIL", "20261215 7 HERE.BAT\n");
  // chmod is not subject to the umask, so the write bits for group and others are set whatever
  // umask the tests run under.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const kt::Detached d = kt::run_detached(options_in(dir, {"-check"}));
  EXPECT_EQ(d.out, path +
                       ":1: the schedule can be written by other users: a boot run refuses it "
                       "(error 8)\n");
  EXPECT_EQ(d.exit_code, 1);
}

// The same status as -due gives without a schedule, and distinct from 1, which means that problems
// were found.
TEST(CheckFile, NoScheduleIsStatusTwo) {
  TempDir dir;
  const kt::Detached d = kt::run_detached(options_in(dir, {"-check"}));
  EXPECT_EQ(d.exit_code, 2);
  EXPECT_EQ(d.out, "");
  EXPECT_NE(d.err.find("KS ERROR 002"), std::string::npos) << d.err;
}

// ---- -keepfail ------------------------------------------------------------------

struct KeepCase {
  const char* name;
  std::vector<std::string> args;
  const char* program;  // RUN.BAT, through the interpreter, or RUN.COM
  const char* script;   // its body
  // Whether the entry's date word becomes today's after the run; false means the schedule must be
  // unchanged.
  bool dated;
  const char* report;  // the highlighted report after the command, "" none
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepFail : public ::testing::TestWithParam<KeepCase> {};

// Runs one overdue entry on a terminal without prompts, then checks the date in the file and the
// whole screen. Braces in the expected rows mark highlighted text.
TEST_P(KeepFail, AFailedCommandKeepsItsDateOnlyWhenAsked) {
  const KeepCase& c = GetParam();
  TempDir dir;
  dir.script(c.program, c.script);
  const std::string file = "20261101 30 " + std::string(c.program) + "\n";
  dir.write("KESTAL.FIL", file);
  Term t(options_in(dir, c.args));
  ASSERT_TRUE(t.wait_exit()) << t.text();
  std::string want = file;
  // The date word is the first eight characters: "20261101 30 RUN.BAT" becomes "20261222 30
  // RUN.BAT", with interval and program untouched.
  if (c.dated) want.replace(0, 8, kTodayWord);
  EXPECT_EQ(dir.read("KESTAL.FIL"), want);
  // The report, highlighted, comes after the command's own output.
  std::vector<std::string> rows = {
      "",
      "Program {" + std::string(c.program) + "       }",
      "        was scheduled to run {21} days ago.",
      "Starting program " + std::string(c.program) + " now...",
      "",
      "",
      "it said hello",
  };
  if (*c.report) rows.insert(rows.end(), {"", "", std::string("{") + c.report + "}"});
  rows.insert(rows.end(), {"", "", "{Kestal Processing Complete}"});
  kt::expect_screen(t, kt::with_banner(rows));
  // The boot run itself ends with 0 even when the command it started failed or was killed.
  EXPECT_EQ(t.exit_code(), 0);
}

// The option is tried before and after -b and in capitals, since neither order nor case may
// matter. In SignalKept the shell kills itself through $$, so there is a signal to report instead
// of an exit status. The last case is the counterpart: the same failing script without -keepfail
// is dated like a success and gets no report.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepFail,
    ::testing::Values(
        KeepCase{"FailedKept", {"-b", "-nop", "-keepfail"}, "RUN.BAT",
                 "echo it said hello\nexit 1\n", false,
                 "Program RUN.BAT Ended With Status 1; Its Date Is Kept."},
        KeepCase{"ProgramFailedKept", {"-keepfail", "-b", "-nop"}, "RUN.COM",
                 "echo it said hello\nexit 3\n", false,
                 "Program RUN.COM Ended With Status 3; Its Date Is Kept."},
        KeepCase{"SignalKept", {"-keepfail", "-b", "-nop"}, "RUN.COM",
                 "echo it said hello\nkill -9 $$\n", false,
                 "Program RUN.COM Ended With Status signal 9 (Killed); Its Date Is Kept."},
        KeepCase{"SucceededDated", {"-b", "-nop", "-KEEPFAIL"}, "RUN.BAT",
                 "echo it said hello\nexit 0\n", true, ""},
        KeepCase{"FailedWithoutKeepfailDated", {"-b", "-nop"}, "RUN.BAT",
                 "echo it said hello\nexit 1\n", true, ""}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

struct KeepErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

void PrintTo(const KeepErrorCase& c, std::ostream* os) { *os << c.name; }

class KeepFailOptions : public ::testing::TestWithParam<KeepErrorCase> {};

// An option error is told by its message alone; the exit status is 0 here, unlike the status 2 of
// -due and -check without a schedule.
TEST_P(KeepFailOptions, ValidOnlyWithBoot) {
  const KeepErrorCase& c = GetParam();
  TempDir dir;
  dir.write("KESTAL.FIL", "20261101 30 RUN.BAT\n");
  const kt::Detached d = kt::run_detached(options_in(dir, c.args));
  EXPECT_NE(d.err.find(c.error), std::string::npos) << d.err;
  EXPECT_EQ(d.exit_code, 0);
}

// With -nop in front, message 006 is expected instead of 010. The word must be written in full:
// -keep gives message 001 even together with -b.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepFailOptions,
    ::testing::Values(
        KeepErrorCase{"Alone", {"-keepfail"}, kt::message("010")},
        KeepErrorCase{"WithNopFirstErrorSix", {"-nop", "-keepfail"},
                      kt::message("006")},
        KeepErrorCase{"Abbreviated", {"-b", "-keep"}, kt::message("001")}),
    [](const ::testing::TestParamInfo<KeepErrorCase>& i) { return std::string(i.param.name); });

// ---- The outcome log ---------------------------------------------------------------

// The log's lines without their time stamps (checked for their form).
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    // For a last line without a line end nl is npos, and the huge count that results is cut by
    // substr to the rest of the text, so the line is still returned.
    std::string line = text.substr(from, nl - from);
    from = nl == std::string::npos ? text.size() : nl + 1;
    EXPECT_EQ(line.compare(0, 11, "2026-12-22T"), 0) << line;
    // The date and its T take 11 characters and the time 8, which puts the tab at index 19 and the
    // text at 20. The size test keeps the index in range, and a line that is too short is returned
    // whole so that the caller's comparison shows it.
    EXPECT_EQ(line.size() > 20 ? line[19] : 0, '\t') << line;
    out.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return out;
}

TEST(OutcomeLog, OneLinePerDueEntry) {
  TempDir dir;
  dir.script("OK.BAT", "exit 0\n");
  dir.script("BAD.BAT", "exit 4\n");
  // Five due entries, one for each key answer, and a sixth whose date lies in the future. The
  // sixth must leave no line in the log.
  const std::string file =
      "20261101 30 OK.BAT one two\n20261101 30 BAD.BAT\n20261101 30 GONE.COM\n"
      "20261101 30 OK.BAT skipped\n20261101 30 OK.BAT reset\n20270101 1 OK.BAT later\n";
  dir.write("KESTAL.FIL", file);
  Options o = options_in(dir, {"-b"});
  o.env["KESTAL_LOG"] = dir / "kestal.log";
  // Y, N, Y (and a key for the P01 pause), N, R.
  const kt::Detached d = kt::run_detached(o, "yny nr");
  // Log lines name their entry by schedule path and line number, in the same form as the findings
  // of -check.
  const std::string path = dir.path() + "/KESTAL.FIL";
  EXPECT_EQ(log_lines(dir.read("kestal.log")),
            (std::vector<std::string>{
                path + ":1\tstarted by Y\texit status 0, 0 s\tOK.BAT one two",
                path + ":2\tskipped\tdate kept\tBAD.BAT",
                path + ":3\tstarted by Y\tcould not start: No such file or directory\tGONE.COM",
                path + ":4\tskipped\tdate kept\tOK.BAT skipped",
                path + ":5\treset\tdate reset\tOK.BAT reset",
            }))
      << d.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "kestal.log").c_str(), &st), 0);
  // The log is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second run appends.
  const std::string before = dir.read("kestal.log");
  // The copy keeps KESTAL_LOG, so this run writes to the same file. Only entries 2, 3 and 4 are
  // still due: 1 was dated after its run and 5 by the reset, while the skipped ones and the one
  // that could not start kept their dates.
  Options nop = o;
  nop.args = {"-b", "-nop", "-keepfail"};
  kt::run_detached(nop);
  const std::string after = dir.read("kestal.log");
  // Has to be an ASSERT: the substr below makes sense only if the old text is still the beginning
  // of the log, and it throws if the log has become shorter.
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(log_lines(after.substr(before.size())),
            (std::vector<std::string>{
                path + ":2\tstarted by -noprompt\texit status 4, 0 s; date kept\tBAD.BAT",
                path + ":3\tstarted by -noprompt\tcould not start: No such file or directory\t"
                       "GONE.COM",
                path + ":4\tstarted by -noprompt\texit status 0, 0 s\tOK.BAT skipped",
            }));
}

struct LogProblemCase {
  const char* name;
  const char* log;  // KESTAL_LOG, relative to the directory
  // Makes the log's name a symbolic link to the schedule before the run.
  bool link_to_schedule;
  bool in_missing_dir;
};

void PrintTo(const LogProblemCase& c, std::ostream* os) { *os << c.name; }

class OutcomeLogProblem : public ::testing::TestWithParam<LogProblemCase> {};

TEST_P(OutcomeLogProblem, ReportedOnceAndTheBootGoesOn) {
  const LogProblemCase& c = GetParam();
  TempDir dir;
  dir.script("OK.BAT", "exit 0\n");
  // Two due entries give the run two outcomes to log, so a message repeated for each entry would
  // be caught by the "once a run" check.
  const std::string file = "20261101 30 OK.BAT\n20261101 30 OK.BAT again\n";
  dir.write("KESTAL.FIL", file);
  if (c.link_to_schedule) {
    // The relative target is resolved from the link's own directory, so it means the schedule of
    // this test.
    ASSERT_EQ(symlink("KESTAL.FIL", (dir / c.log).c_str()), 0);
  }
  Options o = options_in(dir, {"-b", "-nop"});
  o.env["KESTAL_LOG"] = dir / c.log;
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  // The message names the log as KESTAL_LOG gives it, which for the link case is the link and not
  // the file behind it.
  const std::string p05 = kt::message("P05", {dir / c.log});
  // The raw output is searched because the tone is a control byte and not text on the screen.
  std::size_t first = t.raw().find(p05);
  ASSERT_NE(first, std::string::npos) << t.text();
  EXPECT_EQ(t.raw().find(p05, first + 1), std::string::npos) << "once a run";
  EXPECT_NE(t.raw().find('\a'), std::string::npos) << "with the tone";
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << "and no key pause";
  // Both commands were run and dated, and no log line ended up in the schedule. The first line,
  // "20261101 30 OK.BAT" with its line end, is 19 characters long, so the second date starts at
  // 19; replacing eight characters by eight leaves that offset valid.
  EXPECT_EQ(dir.read("KESTAL.FIL"), std::string(file).replace(0, 8, kTodayWord).replace(19, 8, kTodayWord));
}

// The link case needs more than a comparison of path names, since log-link and KESTAL.FIL differ
// in name but lead to one file.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeLogProblem,
    ::testing::Values(LogProblemCase{"TheScheduleItself", "KESTAL.FIL", false, false},
                      LogProblemCase{"ASymlinkToTheSchedule", "log-link", true, false},
                      LogProblemCase{"DirectoryMissing", "no/such/dir/log", false, true}),
    [](const ::testing::TestParamInfo<LogProblemCase>& i) { return std::string(i.param.name); });

}  // namespace
