// kestal -b -hold: the finished boot run keeps its screen until a key, so
// that a terminal opened only for the run (-notify's "Run now") does not
// close over what the commands said; -hold is valid only with a boot run.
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

const char* const kToday = "2026-12-22";
const char* const kTodayWord = "20261222";
const std::string kClose = "Press any key to close...";

Options on_day(const TempDir& dir, std::vector<std::string> args) {
  Options o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.today = kToday;
  return o;
}

// The run's last rows: the command's output, the closing line, and below it
// the line that waits; the program is still there until a key comes.
TEST(Hold, TheFinishedRunWaitsForAKeyBelowItsLastWords) {
  TempDir dir;
  dir.script("RUN.BAT", "echo the backup said hello\n");
  dir.write("KESTAL.FIL", "20261101 30 RUN.BAT\n");
  Term t(on_day(dir, {"-b", "-hold"}));
  ASSERT_TRUE(t.wait_for(kt::kQuestion)) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("y");
  ASSERT_TRUE(t.wait_for(kClose)) << t.text();
  ASSERT_TRUE(t.wait_raw()) << "no key wait:\n" << t.text();
  t.settle(std::chrono::milliseconds(500));
  ASSERT_TRUE(t.running()) << "it closed without a key:\n" << t.text();
  kt::expect_screen(t, kt::with_banner({"", "Program {RUN.BAT       }",
                                        "        was scheduled to run {21} days ago.", "",
                                        kt::question_answered('y'), "",
                                        "the backup said hello", "", "",
                                        "{Kestal Processing Complete}", "", kClose}));
  EXPECT_EQ(t.cursor_col(), static_cast<int>(kClose.size()));
  // The date was written before the wait: closing the window loses nothing.
  EXPECT_EQ(dir.read("KESTAL.FIL"), std::string(kTodayWord) + " 30 RUN.BAT\n");
  t.send("q");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
}

// An error that ends the boot run is the run's last word too: it stays on
// the screen until a key.
TEST(Hold, AnErrorThatEndsTheRunIsHeldToo) {
  struct Case {
    const char* name;
    const char* schedule;  // null: no schedule file
    std::string error;
  };
  const Case cases[] = {
      {"no schedule", nullptr, ""},
      {"no extension", "20261101 30 RUNIT\n", kt::message("004")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.schedule) dir.write("KESTAL.FIL", c.schedule);
    const std::string error =
        c.schedule ? c.error : kt::message("002", {dir.path() + "/KESTAL.FIL"});
    Term t(on_day(dir, {"-hold", "-b", "-nop"}));
    ASSERT_TRUE(t.wait_for(kClose)) << t.text();
    ASSERT_TRUE(t.wait_raw()) << t.text();
    t.settle(std::chrono::milliseconds(300));
    ASSERT_TRUE(t.running()) << t.text();
    const int row = kt::row_with(t, error);
    ASSERT_GE(row, 0) << t.text();
    EXPECT_EQ(t.row(row + 1), "");
    EXPECT_EQ(t.row(row + 2), kClose);
    t.send(" ");
    ASSERT_TRUE(t.wait_exit()) << t.text();
    EXPECT_EQ(t.exit_code(), 0);
  }
}

// With no keyboard at all (a service, standard input at its end) there is
// nothing to wait for: the run ends as it would without -hold.
TEST(Hold, TheEndOfInputEndsTheWait) {
  TempDir dir;
  dir.script("RUN.BAT", "echo said\n");
  dir.write("KESTAL.FIL", "20261101 30 RUN.BAT\n");
  Options o = on_day(dir, {"-b", "-nop", "-hold"});
  o.stdin_file = "/dev/null";
  o.env["TERM"] = std::nullopt;
  const kt::Detached d = kt::run_detached(o, "", std::chrono::seconds(10));
  ASSERT_FALSE(d.timed_out) << d.out << d.err;
  EXPECT_EQ(d.exit_code, 0);
  const std::string screen = d.out + d.err;
  EXPECT_LT(screen.find("Kestal Processing Complete"), screen.find(kClose)) << screen;
  EXPECT_EQ(dir.read("KESTAL.FIL"), std::string(kTodayWord) + " 30 RUN.BAT\n");
}

// Without -b it is error 11, with the tone, and nothing else happens; after
// another action word it is not looked at, as the other flags are not.
TEST(Hold, ValidOnlyWithABootRun) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "": no error, the listing
  };
  const Case cases[] = {
      {{"-hold"}, kt::message("011")},
      {{"-HOLD", "-HOLD"}, kt::message("011")},
      {{"-nop", "-hold"}, kt::message("006")},
      {{"-hold", "-keepfail"}, kt::message("010")},
      {{"-b", "-hol"}, kt::message("001")},
      {{"-hold", "-l"}, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += w + " ";
    SCOPED_TRACE(line);
    TempDir dir;
    dir.recorder("RUN.COM", "run.log");
    dir.write("KESTAL.FIL", "20261101 30 RUN.COM\n");
    Term t(on_day(dir, c.args));
    ASSERT_TRUE(t.wait_exit()) << "waits:\n" << t.text();
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(t.text().find(kClose), std::string::npos) << t.text();
    if (c.error.empty()) {
      EXPECT_NE(t.text().find("*** Listing of file"), std::string::npos) << t.text();
    } else {
      kt::expect_screen(t, {"", "", c.error});
      EXPECT_NE(t.raw().find('\a'), std::string::npos) << "no tone";
    }
    EXPECT_EQ(dir.read("KESTAL.FIL"), "20261101 30 RUN.COM\n");
    EXPECT_FALSE(dir.exists("run.log"));
  }
}

}  // namespace
