// kestal -b -keepfail: a command that fails (a status other than 0, or a
// signal) keeps its date and says so; the option is valid only with a
// boot run. On a faked date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;

// Both constants name the same day, dashed for the faked clock and as eight digits for the
// schedule file, so they must change together. The expected "21 days ago" hangs on them too: 1
// November plus 30 days is 1 December, 21 days before 22 December.
const char* const kToday = "2026-12-22";
const char* const kTodayWord = "20261222";

Options options_on_day(const TempDir& dir, std::vector<std::string> args) {
  return kt::options_on_day(dir, std::move(args), kToday);
}

// ---- -keepfail ------------------------------------------------------------------

struct KeepCase {
  const char* name;
  std::vector<std::string> args;
  const char* program;  // RUN.BAT, through the interpreter, or RUN.COM
  const char* script;   // its body
  // True when the entry's date must become today's, false when the old one must stay.
  bool dated;
  const char* report;  // the highlighted report after the command, "" none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepFail : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepFail, AFailedCommandKeepsItsDateOnlyWhenAsked) {
  const KeepCase& c = GetParam();
  TempDir dir;
  dir.script(c.program, c.script);
  const std::string file = "20261101 30 " + std::string(c.program) + "\n";
  dir.write("KESTAL.FIL", file);
  Term t(options_on_day(dir, c.args));
  // No key is sent: with -nop no question is asked, so the run has to end by itself.
  ASSERT_TRUE(t.wait_exit()) << t.text();
  std::string want = file;
  // The date is the first eight characters of the entry, so "20261101 30 RUN.BAT" becomes
  // "20261222 30 RUN.BAT" and the rest must stay byte for byte.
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
  // An empty report adds no rows at all, so a stray report in the dated cases fails the screen
  // comparison.
  if (*c.report) rows.insert(rows.end(), {"", "", std::string("{") + c.report + "}"});
  rows.insert(rows.end(), {"", "", "{Kestal Processing Complete}"});
  kt::expect_screen(t, kt::with_banner(rows));
  // The command's failure is not passed on: kestal itself exits with 0 even after status 3 or a
  // signal.
  EXPECT_EQ(t.exit_code(), 0);
}

// FailedKept and FailedWithoutKeepfailDated run the same script, so only the flag explains the
// different date. In SignalKept the shell kills itself with `kill -9 $$`, which leaves a signal to
// report and no exit status. The flag's place and letter case vary as well.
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

TEST_P(KeepFailOptions, ValidOnlyWithBoot) {
  const KeepErrorCase& c = GetParam();
  TempDir dir;
  dir.write("KESTAL.FIL", "20261101 30 RUN.BAT\n");
  // Run without a terminal, the program writes its console text to standard error, so the message
  // is looked for there.
  const kt::Detached d = kt::run_detached(options_on_day(dir, c.args));
  EXPECT_NE(d.err.find(c.error), std::string::npos) << d.err;
  EXPECT_EQ(d.exit_code, 0);
}

// With -nop and -keepfail both lacking -b, the error for -nop is the one shown. "-keep" is refused
// even beside -b, so the flag must be spelled in full.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepFailOptions,
    ::testing::Values(
        KeepErrorCase{"Alone", {"-keepfail"}, kt::message("010")},
        KeepErrorCase{"WithNopFirstErrorSix", {"-nop", "-keepfail"},
                      kt::message("006")},
        KeepErrorCase{"Abbreviated", {"-b", "-keep"}, kt::message("001")}),
    [](const ::testing::TestParamInfo<KeepErrorCase>& i) { return std::string(i.param.name); });

}  // namespace
