// kestal.exe under Wine on the harness's terminal. Wine turns the Windows
// console into escape sequences (the intensity bit as a bright foreground
// colour), so the screen the terminal emulator renders is the one the
// program drew on its console. Each case types the same keys into the
// POSIX build on the same schedule and expects the same screens: the same
// text in the same cells, and the same characters highlighted.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"
#include "wine.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;
using std::chrono::milliseconds;
using std::chrono::seconds;

::testing::Environment* const prefix =
    ::testing::AddGlobalTestEnvironment(new kw::WinePrefix("console"));

// One step of a session: wait until the screen shows TEXT (and the
// program has gone quiet), then type KEYS ("" = none).
struct Step {
  std::string text;
  std::string keys;
};

// The screens of a session: the one after each step, and the last one
// after the program has ended.
struct Session {
  std::vector<std::string> screens;
  std::string raw;
  bool ended = false;
};

Session play(const Options& o, const std::vector<Step>& steps) {
  Session s;
  Term t(o);
  for (const Step& step : steps) {
    if (!t.wait_for(step.text, seconds(30))) {
      ADD_FAILURE() << "the screen never showed \"" << step.text << "\":\n" << t.text();
      return s;
    }
    t.settle(milliseconds(300));
    s.screens.push_back(kw::screen(t.raw(), o.rows, o.cols));
    if (!step.keys.empty()) t.send(step.keys);
  }
  s.ended = t.wait_exit(seconds(30));
  EXPECT_TRUE(s.ended) << "the program did not end:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  s.raw = t.raw();
  s.screens.push_back(kw::screen(s.raw, o.rows, o.cols));
  return s;
}

// Both builds through the same STEPS, in WIN and in POSIX; their screens
// compared one by one. Returns the Windows build's session.
Session expect_same_screens(const TempDir& win, const TempDir& posix,
                            const std::vector<std::string>& args, const std::vector<Step>& steps) {
  Session w = play(kw::wine_options(win.path(), args), steps);
  Session x = play(kw::posix_options(posix.path(), args), steps);
  EXPECT_EQ(w.screens.size(), x.screens.size());
  // The schedule's path as each system writes it.
  const std::string from = kw::win_path(win / "KESTAL.FIL"), to = posix / "KESTAL.FIL";
  for (std::size_t i = 0; i < w.screens.size() && i < x.screens.size(); ++i) {
    std::string shown = w.screens[i];
    for (std::size_t at; (at = shown.find(from)) != std::string::npos;)
      shown.replace(at, from.size(), to);
    EXPECT_EQ(shown, x.screens[i]) << "screen " << i + 1 << " of " << w.screens.size();
  }
  return w;
}

TEST(WineConsole, HelpPagesWithTheirKeyPause) {
  TempDir win, posix;
  Session w = expect_same_screens(win, posix, {"-h"}, {{"press any key to continue...", "x"}});
  ASSERT_EQ(w.screens.size(), 2u);
  // Spot checks, so that two equally wrong screens cannot pass.
  EXPECT_NE(w.screens[0].find("{" + kt::kBanner + "}\n"), std::string::npos)
      << w.screens[0];
  EXPECT_NE(w.screens[0].find("Placing {KESTAL} in your autoexec.bat"), std::string::npos);
  EXPECT_NE(w.screens[1].find("[{-help|-h|-?|?}] displays this help screen."), std::string::npos)
      << w.screens[1];
  EXPECT_EQ(w.screens[1].find("press any key"), std::string::npos) << "the screen was not cleared";
}

// A schedule in DIR with BYTES, and the program RECORD.EXE that its
// entries start (record.exe on Windows, a recorder script on POSIX), which
// logs each start in runs.log.
void schedule(const TempDir& dir, bool windows, const std::string& bytes) {
  dir.write("KESTAL.FIL", bytes);
  if (windows)
    kt::write_file(dir / "RECORD.EXE", kt::read_file(kw::record_exe()));
  else
    dir.recorder("RECORD.EXE", "runs.log");
}

std::string today() {
  std::time_t now = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", std::localtime(&now));
  return buf;
}

TEST(WineConsole, BootRunAnsweredByKeys) {
  const std::string bytes =
      "; jobs of the test\r\n"
      "20000101 1 RECORD.EXE first\r\n"
      "20000102 1 RECORD.EXE second\r\n"
      "20000103 1 RECORD.EXE third\r\n"
      "29991231 1 LATER.EXE\r\n";
  TempDir win, posix;
  schedule(win, true, bytes);
  schedule(posix, false, bytes);
  // A cursor key and a letter that is no answer are echoed and erased;
  // then Y, N and R, each typed after its question is on the screen.
  Session w = expect_same_screens(win, posix, {"-b"},
                                  {{"(Y/N/R)", "\x1b[A"},
                                   {"(Y/N/R)", "q"},
                                   {"(Y/N/R)", "y"},
                                   {"RECORD.EXE second", "n"},
                                   {"RECORD.EXE third", "r"}});
  ASSERT_FALSE(w.screens.empty());
  const std::string& last = w.screens.back();
  EXPECT_NE(last.find("Would you like to run this program now? ({Y}/{N}/{R}) y\n"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("     Date Reset..."), std::string::npos) << last;
  EXPECT_NE(last.find("{Kestal Processing Complete}"), std::string::npos) << last;
  std::string want = bytes;
  for (const char* e : {"20000101", "20000103"}) want.replace(want.find(e), 8, today());
  EXPECT_EQ(win.read("KESTAL.FIL"), want);
  EXPECT_EQ(kt::recorded_runs(win, "runs.log"), (std::vector<std::vector<std::string>>{{"first"}}));
}

TEST(WineConsole, StartProblemWithToneAndKeyPause) {
  TempDir win, posix;
  const std::string bytes = "20000101 1 MISSING.EXE\r\n";
  win.write("KESTAL.FIL", bytes);
  posix.write("KESTAL.FIL", bytes);
  const std::vector<Step> steps = {{"Press any key to continue...", "k"}};

  // The tone: Wine sends Beep to the terminal as BEL, and the pause of the
  // tone still comes before the message.
  Options o = kw::wine_options(win.path(), {"-b", "-nop"});
  {
    Term t(o);
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (t.raw().find('\a') == std::string::npos && std::chrono::steady_clock::now() < deadline)
      t.settle(milliseconds(5));
    const auto bell = std::chrono::steady_clock::now();
    ASSERT_NE(t.raw().find('\a'), std::string::npos) << "no BEL:\n" << t.text();
    ASSERT_TRUE(t.wait_for("KS ERROR P01", seconds(30))) << t.text();
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(shown - bell).count(), 200);
    t.send("k");
    EXPECT_TRUE(t.wait_exit(seconds(30)));
  }
  Session w = play(o, steps);
  Session x = play(kw::posix_options(posix.path(), {"-b", "-nop"}), steps);
  ASSERT_EQ(w.screens.size(), x.screens.size());
  for (std::size_t i = 0; i < w.screens.size(); ++i) EXPECT_EQ(w.screens[i], x.screens[i]);
  const std::string& pause = w.screens[0];
  EXPECT_NE(pause.find("KESTAL.EXE: No such file or directory\n"), std::string::npos) << pause;
  EXPECT_NE(pause.find("{" + kt::message("P01", {"MISSING.EXE"}) + "}"), std::string::npos)
      << pause;
  EXPECT_EQ(win.read("KESTAL.FIL"), bytes);
}

TEST(WineConsole, InterruptKeyAtTheQuestionEndsTheProgram) {
  TempDir win;
  const std::string bytes = "20000101 1 RECORD.EXE\r\n";
  schedule(win, true, bytes);
  Term t(kw::wine_options(win.path(), {"-b"}));
  ASSERT_TRUE(t.wait_for("(Y/N/R)", seconds(30))) << t.text();
  t.settle(milliseconds(300));
  t.send("\x03");
  EXPECT_TRUE(t.wait_exit(seconds(30))) << t.text();
  EXPECT_EQ(t.text().find("Kestal Processing Complete"), std::string::npos) << t.text();
  EXPECT_EQ(win.read("KESTAL.FIL"), bytes);
  EXPECT_FALSE(win.exists("runs.log"));
}

TEST(WineConsole, ListingOnTheConsoleWithItsPause) {
  std::string bytes = "; a long schedule\r\n";
  for (int i = 1; i <= 19; ++i) {
    const std::string n = std::to_string(i);
    bytes += "2024010" + std::to_string(i % 10) + " " + n + " JOB" + n + ".EXE\r\n";
  }
  TempDir win, posix;
  win.write("KESTAL.FIL", bytes);
  posix.write("KESTAL.FIL", bytes);
  // The listing goes to standard output, here the console too, in order
  // with the pause.
  Session w = expect_same_screens(win, posix, {"-l"}, {{"Press any key to continue...", " "}});
  ASSERT_EQ(w.screens.size(), 2u);
  EXPECT_NE(w.screens[0].find("JOB18.EXE\n\nPress any key to continue..."), std::string::npos)
      << w.screens[0];
  EXPECT_NE(w.screens[1].find("JOB19.EXE\n\n*** End of file "), std::string::npos) << w.screens[1];
}

TEST(WineConsole, KeysTypedBeforeTheQuestionAreNoAnswer) {
  TempDir win;
  const std::string bytes = "\r\n20000101 1 RECORD.EXE first\r\n20000101 1 RECORD.EXE second\r\n";
  schedule(win, true, bytes);
  win.write("hold", "");
  Options o = kw::wine_options(win.path(), {"-b"});
  o.env["KT_HOLD"] = kw::win_path(win / "hold");
  Term t(o);
  ASSERT_TRUE(t.wait_for("(Y/N/R)", seconds(30))) << t.text();
  t.settle(milliseconds(300));
  t.send("y");
  // While the first command runs, a Y typed for the next question waits
  // in the console's input; the question throws it away.
  for (int i = 0; i < 600 && kt::recorded_runs(win, "runs.log").empty(); ++i)
    t.settle(milliseconds(50));
  t.send("y");
  t.settle(milliseconds(300));
  std::remove((win / "hold").c_str());
  ASSERT_TRUE(t.wait_for("RECORD.EXE second", seconds(30))) << t.text();
  t.settle(milliseconds(500));
  EXPECT_EQ(kt::recorded_runs(win, "runs.log").size(), 1u) << t.text();
  t.send("n");
  EXPECT_TRUE(t.wait_for("Kestal Processing Complete", seconds(30))) << t.text();
  EXPECT_TRUE(t.wait_exit(seconds(30)));
  EXPECT_EQ(kt::recorded_runs(win, "runs.log"), (std::vector<std::vector<std::string>>{{"first"}}));
  std::string want = bytes;
  want.replace(want.find("20000101"), 8, today());
  EXPECT_EQ(win.read("KESTAL.FIL"), want);
}

}  // namespace
