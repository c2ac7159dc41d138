// kestal.exe under Wine with standard input, output and error piped and no
// console at all: its console text then goes to standard error, as on
// POSIX with no terminal. Each case runs the POSIX build on the same
// schedule and input and expects the same texts (schedule paths in their
// Windows form, and CR LF line ends on Windows' standard output and error),
// and checks the schedule's bytes and what was started.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"
#include "wine.h"

namespace {

using kt::Options;
using kt::TempDir;

::testing::Environment* const prefix =
    ::testing::AddGlobalTestEnvironment(new kw::WinePrefix("piped"));

constexpr auto kLimit = std::chrono::seconds(60);

struct Ran {
  std::string out, err;
  int status = -1;
};

// Runs O with STDIN and no terminal; fails the test when it hangs.
Ran run(const Options& o, const std::string& stdin_bytes = "") {
  kt::Detached d = kt::run_detached(o, stdin_bytes, kLimit);
  EXPECT_FALSE(d.timed_out) << "the run did not end within its time limit";
  return {d.out, d.err, d.exit_code};
}

// Today's date as the program writes it.
std::string today() {
  std::time_t now = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", std::localtime(&now));
  return buf;
}

// BYTES with today's date over the date word of each line that starts
// with one of ENTRIES.
std::string dated(std::string bytes, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    const std::size_t at = bytes.find("\n" + e);
    EXPECT_NE(at, std::string::npos) << e;
    if (at != std::string::npos) bytes.replace(at + 1, 8, today());
  }
  return bytes;
}

// Standard output or error of the Windows build, checked to hold CR LF
// line ends only, with them made LF and the Windows paths in POSIX form.
std::string as_posix(const std::string& text, const TempDir& win, const TempDir& posix) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a line feed without CR at " << i;
    } else if (text[i] == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a lone CR at " << i;
    }
  }
  std::string s = kw::lf_lines(text);
  const std::string from = kw::win_path(win.path() + "/KESTAL.FIL");
  const std::string to = posix.path() + "/KESTAL.FIL";
  for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

// The same directory for both builds: KESTAL.FIL and helper programs. The
// Windows one has record.exe as RECORD.EXE and batch files that call it;
// the POSIX one has recorder scripts under the same names.
struct Pair {
  TempDir win, posix;
  void schedule(const std::string& bytes) const {
    win.write("KESTAL.FIL", bytes);
    posix.write("KESTAL.FIL", bytes);
  }
  // RECORD.EXE and BACKUP.BAT (which starts RECORD.EXE with "batch" and
  // its own two arguments).
  void programs() const {
    kt::write_file(win / "RECORD.EXE", kt::read_file(kw::record_exe()));
    win.write("BACKUP.BAT", "@echo off\r\nRECORD.EXE batch %1 %2\r\n");
    posix.recorder("RECORD.EXE", "runs.log");
    posix.script("BACKUP.BAT", "./RECORD.EXE batch \"$1\" \"$2\"\n");
  }
  Options win_opts(const std::vector<std::string>& args) const {
    return kw::wine_options(win.path(), args);
  }
  Options posix_opts(const std::vector<std::string>& args) const {
    return kw::posix_options(posix.path(), args);
  }
};

// The texts and exit statuses of both builds for ARGS and INPUT, compared.
// Returns the Windows build's.
Ran expect_same(const Pair& p, const std::vector<std::string>& args,
                const std::string& input = "") {
  Ran w = run(p.win_opts(args), input);
  Ran x = run(p.posix_opts(args), input);
  EXPECT_EQ(as_posix(w.err, p.win, p.posix), x.err);
  EXPECT_EQ(as_posix(w.out, p.win, p.posix), x.out);
  EXPECT_EQ(w.status, x.status);
  return w;
}

// ---- Fixed screens and numbered errors ---------------------------------------------

TEST(WinePiped, BannerUsageHelpAndErrorsAsOnPosix) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string schedule;  // "" = no schedule file
  };
  const Case cases[] = {
      {"version banner", {"-v"}, ""},
      {"usage line", {}, ""},
      // A word of one character must stay a word: no wildcard expansion
      // of the command line (the directory holds a file "a").
      {"help from ?", {"?"}, ""},
      {"unknown option", {"-x"}, ""},
      {"-nop without -b", {"-nop"}, ""},
      {"no schedule file", {"-b"}, ""},
      {"program word without extension", {"-b", "-nop"}, "20000101 1 NOEXT arg\r\n"},
      {"refused extension", {"-b", "-nop"}, "20000101 1 NOTES.TXT\r\n"},
      {"-keepfail without -b", {"-keepfail"}, ""},
      {"what is due", {"-due"}, "20000101 1 A.EXE\r\n29991231 1 B.BAT x\r\n"},
      {"nothing due", {"-due"}, "29991231 1 B.BAT x\r\n"},
      {"no schedule to check", {"-check"}, ""},
      {"a schedule with problems",
       {"-check"},
       "20000101 1 NOEXT\r\n20000101 1 NOTES.TXT\r\n2000011 x A.EXE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    p.win.write("a", "");
    p.posix.write("a", "");
    if (!c.schedule.empty()) p.schedule(c.schedule);
    expect_same(p, c.args);
  }
}

TEST(WinePiped, TheBannerIsTheProgramsOwn) {
  Pair p;
  Ran w = run(p.win_opts({"-v"}));
  EXPECT_EQ(w.err,
            "\r\n" + kt::kBanner + "\r\n"
            "Runs the command lines of KESTAL.FIL on an aged schedule.\r\n\r\n");
  EXPECT_EQ(w.out, "");
}

// ---- -notify --------------------------------------------------------------------------

TEST(WinePiped, NotifyIsNotBuiltAndSaysSo) {
  Pair p;
  p.schedule("20000101 1 A.EXE\r\n");
  Ran w = run(p.win_opts({"-notify"}));
  EXPECT_EQ(w.status, 3);
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "KESTAL.EXE: -notify: this kestal was built without desktop notifications\r\n");
  p.schedule("29991231 1 A.EXE\r\n");
  w = run(p.win_opts({"-notify"}));
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "");
}

// --help and --version: on standard output only, with CR LF, status 0;
// the help as on POSIX but for what an unset COMSPEC gives.
TEST(WinePiped, ConventionalHelpAndVersionLine) {
  Pair p;
  Ran v = run(p.win_opts({"--version"}));
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, kt::kBanner + "\r\n");
  EXPECT_EQ(v.err, "");
  Ran w = run(p.win_opts({"--help"}));
  Ran x = run(p.posix_opts({"--help"}));
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err, "");
  std::string expected = x.out;
  const std::string posix_fallback = "(unset: /bin/sh)";
  ASSERT_NE(expected.find(posix_fallback), std::string::npos) << expected;
  expected.replace(expected.find(posix_fallback), posix_fallback.size(), "(unset: none, P01)");
  EXPECT_EQ(as_posix(w.out, p.win, p.posix), expected);
}

// ---- Listing -----------------------------------------------------------------------

TEST(WinePiped, ListingGoesToStandardOutputWithCrLf) {
  Pair p;
  const std::string bytes =
      "; maintenance\r\n"
      "19920101 14 CHKDSK.COM /F\r\n"
      "\r\n"
      "20240301 7 BACKUP.BAT C: D:\r\n"
      " 20240301 7 INDENTED.EXE\r\n"
      "20240302 30 LAST.EXE";
  p.schedule(bytes);
  Ran w = run(p.win_opts({"-l"}));
  const std::string path = kw::win_path(p.win / "KESTAL.FIL");
  std::string want = "\r\n\r\n*** Listing of file " + path + " ***\r\n";
  want += "\r\n19920101 14 CHKDSK.COM /F";
  want += "\r\n20240301 7 BACKUP.BAT C: D:";
  want += "\r\n20240302 30 LAST.EXE";
  want += "\r\n\r\n*** End of file " + path + " ***";
  EXPECT_EQ(w.out, want);
  expect_same(p, {"-l"});
  EXPECT_EQ(p.win.read("KESTAL.FIL"), bytes);
}

TEST(WinePiped, ScheduleBeyondTheClassicPathLimit) {
  Pair p;
  std::string sub = "d";
  while (p.win.path().size() + sub.size() < 300) sub += "/a-rather-long-directory-name";
  p.win.write(sub + "/KESTAL.FIL", "20000101 1 RECORD.EXE\r\n");
  Options o = p.win_opts({"-l"});
  o.env["KESTAL"] = kw::win_path(p.win / sub);
  Ran w = run(o);
  EXPECT_NE(w.out.find("\r\n20000101 1 RECORD.EXE\r\n"), std::string::npos) << w.out << w.err;
  EXPECT_EQ(w.err.find("KS ERROR"), std::string::npos) << w.err;
}

// ---- Boot runs -----------------------------------------------------------------------

const std::string kBootSchedule =
    "; jobs of the test\r\n"
    "20000101 1 RECORD.EXE one \"two three\" back\\slash\\\r\n"
    "20000101 7 BACKUP.BAT C: D:\r\n"
    "20000101 3 MISSING.EXE\r\n"
    "29991231 1 LATER.EXE\r\n";

TEST(WinePiped, NoPromptBootRunStartsProgramAndBatchAndReportsMissing) {
  Pair p;
  p.programs();
  p.schedule(kBootSchedule);
  expect_same(p, {"-b", "-nop"});
  // Started and through cmd /C: dated; the missing program keeps its date.
  EXPECT_EQ(p.win.read("KESTAL.FIL"),
            dated(kBootSchedule, {"20000101 1 RECORD", "20000101 7 BACKUP"}));
  EXPECT_EQ(p.posix.read("KESTAL.FIL"),
            dated(kBootSchedule, {"20000101 1 RECORD", "20000101 7 BACKUP"}));
  const auto runs = kt::recorded_runs(p.win, "runs.log");
  const std::vector<std::vector<std::string>> want = {{"one", "\"two", "three\"", "back\\slash\\"},
                                                      {"batch", "C:", "D:"}};
  EXPECT_EQ(runs, want);
  EXPECT_EQ(kt::recorded_runs(p.posix, "runs.log"), want);
}

TEST(WinePiped, AnswersFromStandardInput) {
  Pair p;
  p.programs();
  const std::string bytes =
      "\r\n"
      "20000101 1 RECORD.EXE first\r\n"
      "20000102 1 RECORD.EXE second\r\n"
      "20000103 1 RECORD.EXE third\r\n";
  p.schedule(bytes);
  // Keys other than the answers are refused; the last question meets the
  // end of the input and counts as N.
  expect_same(p, {"-b"}, "yq\nnr");
  EXPECT_EQ(p.win.read("KESTAL.FIL"), dated(bytes, {"20000101", "20000103"}));
  EXPECT_EQ(kt::recorded_runs(p.win, "runs.log"),
            (std::vector<std::vector<std::string>>{{"first"}}));
}

TEST(WinePiped, ProgramFoundAlongPathAndByDirectory) {
  Pair p;
  TempDir bin;
  kt::write_file(bin / "TOOL.EXE", kt::read_file(kw::record_exe()));
  const std::string tool = kw::win_path(bin / "TOOL.EXE");
  const std::string bytes =
      "\r\n"
      "20000101 1 TOOL.EXE along-path\r\n"
      "20000102 1 " +
      tool +
      " by-directory\r\n"
      "20000103 1 Z:TOOL.EXE drive-relative\r\n";
  p.win.write("KESTAL.FIL", bytes);
  Options o = p.win_opts({"-b", "-nop"});
  o.env["WINEPATH"] = kw::win_path(bin.path());
  Ran w = run(o);
  // A drive letter is a directory part: Z:TOOL.EXE is looked for in the
  // current directory of drive Z only, which has no TOOL.EXE.
  EXPECT_NE(w.err.find(kt::message("P01", {"Z:TOOL.EXE"})), std::string::npos)
      << w.err;
  EXPECT_EQ(p.win.read("KESTAL.FIL"), dated(bytes, {"20000101", "20000102"}));
  EXPECT_EQ(kt::recorded_runs(p.win, "runs.log"),
            (std::vector<std::vector<std::string>>{{"along-path"}, {"by-directory"}}));
}

TEST(WinePiped, ExitCodesAndExceptions) {
  struct Case {
    const char* status;  // RECORD.EXE's exit code
    std::string ended;   // how -keepfail says it ended
  };
  const Case cases[] = {
      {"3", "3"},
      {"-1073741819", "exception 0xC0000005 (Access violation)"},
      {"-1073741510", "exception 0xC000013A (Interrupted by Ctrl+C)"},
  };
  const std::string bytes = "\r\n20000101 1 RECORD.EXE\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Pair p;
    p.programs();
    // Without -keepfail the command counts as run, whatever its end.
    p.win.write("KESTAL.FIL", bytes);
    Options o = p.win_opts({"-b", "-nop"});
    o.env["KT_STATUS"] = c.status;
    Ran w = run(o);
    EXPECT_EQ(w.err.find("Ended With Status"), std::string::npos) << w.err;
    EXPECT_EQ(p.win.read("KESTAL.FIL"), dated(bytes, {"20000101"}));
    // With it, the date is kept and the screen says why.
    p.win.write("KESTAL.FIL", bytes);
    o.args.push_back("-keepfail");
    w = run(o);
    EXPECT_NE(w.err.find("Program RECORD.EXE Ended With Status " + c.ended + "; Its Date Is Kept."),
              std::string::npos)
        << w.err;
    EXPECT_EQ(p.win.read("KESTAL.FIL"), bytes);
  }
}

TEST(WinePiped, OutcomeLogAsOnPosix) {
  Pair p;
  p.programs();
  p.schedule(kBootSchedule);
  Options w = p.win_opts({"-b", "-nop"});
  w.env["KESTAL_LOG"] = kw::win_path(p.win / "out.log");
  Options x = p.posix_opts({"-b", "-nop"});
  x.env["KESTAL_LOG"] = p.posix / "out.log";
  run(w);
  run(x);
  // The same lines, but for the time each starts with and the path.
  auto fields = [](std::string log, const std::string& path) {
    std::string out;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      line = line.substr(line.find('\t') + 1);
      if (line.compare(0, path.size(), path) == 0) line = "SCHEDULE" + line.substr(path.size());
      out += line + "\n";
      at = end + 1;
    }
    return out;
  };
  const std::string win_log = p.win.read("out.log");
  EXPECT_EQ(fields(win_log, kw::win_path(p.win / "KESTAL.FIL")),
            fields(p.posix.read("out.log"), p.posix / "KESTAL.FIL"));
  EXPECT_NE(win_log.find("\tstarted by -noprompt\texit status 0, 0 s\tBACKUP.BAT C: D:\n"),
            std::string::npos)
      << win_log;

  // A log that is the schedule itself is refused: the schedule never grows.
  p.win.write("KESTAL.FIL", kBootSchedule);
  w.env["KESTAL_LOG"] = "kestal.fil";
  Ran r = run(w);
  EXPECT_NE(r.err.find(kt::message("P05", {"kestal.fil"})), std::string::npos)
      << r.err;
  EXPECT_EQ(p.win.read("KESTAL.FIL").size(), kBootSchedule.size());

  // A device is no log: refused at once, the run goes on.
  w.env["KESTAL_LOG"] = "NUL";
  r = run(w);
  EXPECT_NE(r.err.find("KS ERROR P05: Cannot Write Log File (NUL)."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Kestal Processing Complete"), std::string::npos) << r.err;

  // A line left cut short is ended before the next one.
  p.win.write("KESTAL.FIL", kBootSchedule);
  p.win.write("cut.log", "2026-12-22T08:01:12\tcut sho");
  w.env["KESTAL_LOG"] = kw::win_path(p.win / "cut.log");
  run(w);
  const std::string cut = p.win.read("cut.log");
  EXPECT_EQ(cut.compare(0, 28, "2026-12-22T08:01:12\tcut sho\n"), 0) << cut;
  ASSERT_GT(cut.size(), 30u);
  EXPECT_EQ(cut.compare(28, 2, "20"), 0) << "a log line of its own: " << cut;
  EXPECT_EQ(cut.back(), '\n');
}

TEST(WinePiped, WithoutComspecABatchIsNotStarted) {
  Pair p;
  p.programs();
  const std::string bytes = "20000101 7 BACKUP.BAT C: D:\r\n";
  p.win.write("KESTAL.FIL", bytes);
  // Wine gives every process COMSPEC; a cmd that removes it starts the
  // program.
  Options o = p.win_opts({});
  o.args = {"cmd", "/c", "set COMSPEC=& " + kw::win_path(kw::kestal_exe()) + " -b -nop"};
  Ran w = run(o);
  const std::string err = kw::lf_lines(w.err);
  EXPECT_NE(err.find("KESTAL.EXE: Unknown error\n"), std::string::npos) << err;
  EXPECT_NE(err.find(kt::message("P01", {"BACKUP.BAT"})), std::string::npos)
      << err;
  EXPECT_EQ(p.win.read("KESTAL.FIL"), bytes);
  EXPECT_TRUE(kt::recorded_runs(p.win, "runs.log").empty());
}

TEST(WinePiped, SecondRunAtOnceFindsTheLock) {
  Pair p;
  p.programs();
  const std::string bytes = "\r\n20000101 1 RECORD.EXE held\r\n";
  p.win.write("KESTAL.FIL", bytes);
  p.win.write("hold", "");
  Options first = p.win_opts({"-b", "-nop"});
  first.env["KT_HOLD"] = kw::win_path(p.win / "hold");
  Ran one;
  std::thread t([&] { one = run(first); });
  // The first run's command has started (and waits for "hold" to go).
  for (int i = 0; i < 600 && kt::recorded_runs(p.win, "runs.log").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Ran two = run(p.win_opts({"-b", "-nop"}));
  std::remove((p.win / "hold").c_str());
  t.join();
  const std::string path = kw::win_path(p.win / "KESTAL.FIL");
  EXPECT_NE(two.err.find(kt::message("007", {path})),
            std::string::npos)
      << two.err;
  EXPECT_EQ(two.err.find("Program RECORD.EXE"), std::string::npos) << two.err;
  EXPECT_NE(one.err.find("Kestal Processing Complete"), std::string::npos) << one.err;
  EXPECT_EQ(kt::recorded_runs(p.win, "runs.log"),
            (std::vector<std::vector<std::string>>{{"held"}}));
  EXPECT_EQ(p.win.read("KESTAL.FIL"), dated(bytes, {"20000101"}));
}

// ---- Editing ---------------------------------------------------------------------------

TEST(WinePiped, EditorLookedUpWithComAndExe) {
  Pair p;
  TempDir bin;
  kt::write_file(bin / "KTEDIT.EXE", kt::read_file(kw::record_exe()));
  Options o = p.win_opts({"-e"});
  o.env["WINEPATH"] = kw::win_path(bin.path());
  o.env["EDITOR"] = "ktedit";
  Ran w = run(o);
  EXPECT_EQ(kt::recorded_runs(p.win, "runs.log"),
            (std::vector<std::vector<std::string>>{{kw::win_path(p.win / "KESTAL.FIL")}}));
  EXPECT_EQ(w.err.find("KS ERROR"), std::string::npos) << w.err;

  o.env["EDITOR"] = "noedit";
  w = run(o);
  const std::string err = kw::lf_lines(w.err);
  EXPECT_NE(err.find("KESTAL.EXE: No such file or directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find(kt::message("P02", {"noedit", kw::win_path(p.win / "KESTAL.FIL")})),
            std::string::npos)
      << err;
}

}  // namespace
