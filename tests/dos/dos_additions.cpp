// The additions that have meaning on DOS, under DOSBox: -due, -check and
// the outcome log beside the Linux build on the same schedule and day,
// -keepfail, and -notify, which DOS does not have (status 3, one line).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detached.h"
#include "dosbox.h"
#include "launch.h"
#include "screen.h"

namespace {

using kd::Case;
using kd::Dos;

// DOS's CR LF line ends made LF; fails on a bare LF.
std::string lf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ADD_FAILURE() << "a bare LF at " << i;
    out += text[i];
  }
  return out;
}

// TEXT of case C with its line ends made LF and its schedule's path made
// the one the Linux build has in LINUX.
std::string as_linux(const std::string& text, const Case& c, const kt::TempDir& linux) {
  std::string out = lf(text);
  const std::string dos_path = c.dir + "\\KESTAL.FIL";
  for (std::size_t at; (at = out.find(dos_path)) != std::string::npos;)
    out.replace(at, dos_path.size(), linux / "KESTAL.FIL");
  return out;
}

TEST(DosAdditions, DueAndCheckAnswerAsTheLinuxBuild) {
  KD_REQUIRE_DOS();
  const std::string day = kd::today_word();
  // Due, not due, dated today, a batch entry, an entry on a last line
  // without its line end; and one with nothing due.
  const std::time_t now = std::time(nullptr);
  auto ago = [&](int days) {
    std::time_t t = now - static_cast<std::time_t>(days) * 86400;
    char b[16];
    std::strftime(b, sizeof b, "%Y%m%d", std::localtime(&t));
    return std::string(b);
  };
  const std::string some_due = "; schedule\r\n" + ago(30) + " 7 REC.COM /F\r\n" + ago(3) + " 14 REC.COM later\n" +
                               day + " 0 SUB.BAT today\r\n\r\n" + ago(400) + " 365 REC.COM";
  const std::string none_due = ago(1) + " 5 REC.COM\r\n";
  struct Query {
    std::vector<std::string> args;
    const std::string* schedule;
  };
  const std::vector<Query> table = {
      {{"-due"}, &some_due}, {{"-d"}, &none_due}, {{"-check"}, &some_due}, {{"-CHECK"}, &none_due}};

  Dos dos;
  std::vector<Case*> cases;
  for (const Query& q : table) {
    std::string command = "KESTAL";
    for (const std::string& a : q.args) command += " " + a;
    Case& c = dos.add(command);
    c.files["KESTAL.FIL"] = *q.schedule;
    c.files["SUB.BAT"] = "@echo off\r\nC:\\REC.COM %1\r\n";
    c.redirect_stdout = true;
    cases.push_back(&c);
  }
  dos.run();
  if (kd::today_word() != day) GTEST_SKIP() << "the day changed during the test";

  for (std::size_t i = 0; i < table.size(); ++i) {
    const Query& q = table[i];
    const Case& c = *cases[i];
    SCOPED_TRACE(c.command);
    kt::TempDir linux;
    linux.write("KESTAL.FIL", *q.schedule);
    linux.recorder("REC.COM", "runs.log");
    linux.script("SUB.BAT", "exit 0\n");
    kt::Options o;
    o.args = q.args;
    o.cwd = linux.path();
    o.env["PATH"] = linux.path() + ":/usr/bin:/bin";
    const kt::Detached r = kt::run_detached(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(c.exit_code, r.exit_code) << "Linux said:\n" << r.out << r.err;
    EXPECT_EQ(as_linux(c.out, c, linux), r.out);
    // Standard error is the screen on DOS (where the way out's line end
    // leaves no text).
    std::string err = r.err;
    err.erase(err.find_last_not_of('\n') + 1);
    EXPECT_EQ(c.screen.all(), err.empty() ? "" : err + "\n");
    EXPECT_EQ(c.file("KESTAL.FIL"), *q.schedule);
    EXPECT_TRUE(c.runs().empty());
  }
  EXPECT_EQ(cases[0]->exit_code, 0) << "an entry is due";
  EXPECT_EQ(cases[1]->exit_code, 1) << "none is due";
}

// -keepfail: a command that ends with a non-zero status keeps its date and
// says so, highlighted; one that ends well is dated.
TEST(DosAdditions, KeepFailKeepsTheDateOfAFailedCommand) {
  KD_REQUIRE_DOS();
  const std::string file = "19920101 7 FAIL.COM two\r\n19920101 7 TOOL.COM one\r\n";
  Dos dos;
  Case& c = dos.add("KESTAL -keepfail -b -nop");
  c.files["KESTAL.FIL"] = file;
  c.files["FAIL.COM"] = kd::rec_com();
  c.files["TOOL.COM"] = kd::rec_com();
  c.today = "19920120";
  dos.run();
  kd::expect_screen(c.screen, kt::with_banner({
                                  "",
                                  "Program {FAIL.COM two      }",
                                  "        was scheduled to run {12} days ago.",
                                  "Starting program FAIL.COM now...",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "{" + kt::message("kept", {"FAIL.COM", "1"}) + "}",
                                  "",
                                  "",
                                  "Program {TOOL.COM one      }",
                                  "        was scheduled to run {12} days ago.",
                                  "Starting program TOOL.COM now...",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "{Kestal Processing Complete}",
                              }));
  EXPECT_EQ(c.file("KESTAL.FIL"), kt::dated(file, 25, "19920120"));
  EXPECT_EQ(c.runs().size(), 2u);
}

// The outcome log: the same lines as the Linux build's after the same run
// (past their time stamps), in CR LF, appended run after run.
TEST(DosAdditions, OutcomeLogAsTheLinuxBuilds) {
  KD_REQUIRE_DOS();
  const std::string file =
      "19920101 7 REC.COM /F\r\n19920119 7 LATER.COM\r\n19920101 7 MISSING.COM x\r\n"
      "19920110 0 FAIL.COM y\r\n";
  Dos dos;
  Case& c = dos.add("KESTAL -b -nop -keepfail");
  c.files["KESTAL.FIL"] = file;
  c.files["FAIL.COM"] = kd::rec_com();
  c.env["KESTAL_LOG"] = c.dir + "\\RUN.LOG";
  c.today = "19920120";
  c.keys = {kd::key('a')};
  Case& again = dos.add("KESTAL -b -nop");
  again.files["KESTAL.FIL"] = "19920101 7 REC.COM\r\n";
  again.files["RUN.LOG"] = "earlier\r\n";
  again.env["KESTAL_LOG"] = again.dir + "\\RUN.LOG";
  dos.run();

  kt::TempDir linux;
  linux.write("KESTAL.FIL", file);
  linux.recorder("REC.COM", "runs.log");
  linux.script("FAIL.COM", "exit 1\n");
  kt::Options o;
  o.args = {"-b", "-nop", "-keepfail"};
  o.cwd = linux.path();
  o.env["PATH"] = linux.path() + ":/usr/bin:/bin";
  o.env["KESTAL_LOG"] = linux / "RUN.LOG";
  o.today = "1992-01-20";
  const kt::Detached r = kt::run_detached(o);
  ASSERT_FALSE(r.timed_out);
  // Each line past its time stamp ("1992-01-20T10:11:12", a tab).
  auto rest = [](const std::string& log) {
    std::vector<std::string> v;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t nl = log.find('\n', at);
      if (nl == std::string::npos) nl = log.size();
      const std::string line = log.substr(at, nl - at);
      EXPECT_TRUE(line.size() > 20 && line[10] == 'T' && line[19] == '\t') << line;
      v.push_back(line.size() > 20 ? line.substr(20) : line);
      at = nl + 1;
    }
    return v;
  };
  ASSERT_TRUE(c.has("RUN.LOG"));
  EXPECT_EQ(rest(as_linux(c.file("RUN.LOG"), c, linux)), rest(linux.read("RUN.LOG")));
  EXPECT_EQ(c.file("RUN.LOG").rfind("1992-01-20T", 0), 0u);
  const std::string appended = again.file("RUN.LOG");
  EXPECT_EQ(appended.rfind("earlier\r\n", 0), 0u) << appended;
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\n'), 2) << appended;
}

// DOS has no desktop notifications: -notify says so in one line (standard
// error, the screen on DOS) with status 3, and starts and writes nothing;
// with nothing due it is status 1, as everywhere.
TEST(DosAdditions, NotifyIsNotBuilt) {
  KD_REQUIRE_DOS();
  Dos dos;
  Case& due = dos.add("KESTAL -notify");
  due.files["KESTAL.FIL"] = "19920101 7 REC.COM\r\n";
  due.today = "19920120";
  Case& none = dos.add("KESTAL -notify");
  none.files["KESTAL.FIL"] = "19920119 7 REC.COM\r\n";
  none.today = "19920120";
  dos.run();
  EXPECT_EQ(due.exit_code, 3);
  EXPECT_EQ(due.screen.all(),
            "KESTAL.EXE: -notify: this kestal was built without desktop notifications\n");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.screen.all(), "");
  for (const Case* c : {&due, &none}) {
    EXPECT_TRUE(c->runs().empty());
    EXPECT_TRUE(c->waits.empty());
  }
  EXPECT_EQ(due.file("KESTAL.FIL"), "19920101 7 REC.COM\r\n");
}

}  // namespace
