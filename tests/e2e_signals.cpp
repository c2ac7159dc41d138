// Signals: at every key wait, SIGINT, SIGTERM and SIGHUP end the program as
// the default action does, with the terminal back in its normal modes and
// the schedule untouched. While a started command runs, the interrupt is the
// command's; a signal meant for the program itself still ends it, and the
// schedule is never left half-written.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"
#include "term.h"

namespace {

using namespace std::chrono_literals;
using namespace kt;

const char* const kToday = "2024-03-15";

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return std::to_string(sig);
}

// ---- At a key wait ------------------------------------------------------------

// A key wait and how to reach it: the schedule, the arguments, the text
// that shows the program is at that wait, and the schedule's bytes there.
struct Wait {
  const char* name;
  std::string schedule;
  std::function<void(kt::TempDir&)> extra;  // more files
  std::vector<std::string> args;
  std::string marker;  // shown before the wait
  std::string prompt;  // the wait's own text
  std::string expected;  // the schedule's bytes while waiting (and after)
};

std::string listing_schedule() {
  std::string s = "# thirty entries: more than one page\n";
  for (int i = 10; i < 40; ++i) s += "29991231 1 PROG" + std::to_string(i) + ".COM\n";
  return s;
}

std::vector<Wait> waits() {
  const std::string due = "19920101 1 X.COM\n";
  return {
      {"Question", due, [](kt::TempDir& d) { d.recorder("X.COM", "ran.log"); }, {"-b"},
       "Program X.COM", kQuestion, due},
      {"P01Pause", "19920101 1 NOPE.COM\n", nullptr, {"-b", "-nop"},
       kt::message("P01", {"NOPE.COM"}), kPause, "19920101 1 NOPE.COM\n"},
      {"P03Pause", "19920101 1 NOTES.TXT\n", nullptr, {"-b", "-nop"},
       "KS ERROR P03: File Extension <TXT> on Program", kPause, "19920101 1 NOTES.TXT\n"},
      // The command changed the entry's date, so the run cannot record its own.
      {"P04Pause", due,
       [](kt::TempDir& d) {
         d.script("X.COM",
                  "printf 20000101 | dd of=\"$KESTAL/KESTAL.FIL\" conv=notrunc 2>/dev/null\n");
       },
       {"-b", "-nop"}, kt::message("P04", {"X.COM"}), kPause,
       "20000101 1 X.COM\n"},
      {"ListingPagePause", listing_schedule(), nullptr, {"-l"}, "29991231 1 PROG27.COM", kPause,
       listing_schedule()},
      {"HelpPageWait", due, nullptr, {"-help"}, "KESTAL.FIL file.",
       kHelpPage1End, due},
  };
}

struct AtWait {
  Wait wait;
  int sig;
  bool by_key;  // the interrupt key typed on the terminal, not kill()
};

void PrintTo(const AtWait& a, std::ostream* os) {
  *os << a.wait.name << " " << signal_name(a.sig) << (a.by_key ? " (key)" : "");
}

std::vector<AtWait> at_waits() {
  std::vector<AtWait> all;
  for (const Wait& w : waits())
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) all.push_back({w, sig, false});
  // The interrupt key still sends SIGINT while a key is awaited.
  for (const Wait& w : waits())
    if (std::string(w.name) == "Question" || std::string(w.name) == "ListingPagePause")
      all.push_back({w, SIGINT, true});
  return all;
}

class SignalAtAKeyWait : public ::testing::TestWithParam<AtWait> {};

TEST_P(SignalAtAKeyWait, EndsByTheSignalWithTheTerminalRestored) {
  const Wait& w = GetParam().wait;
  const int sig = GetParam().sig;
  kt::TempDir dir;
  dir.write("KESTAL.FIL", w.schedule);
  if (w.extra) w.extra(dir);
  kt::Options opt;
  opt.args = w.args;
  opt.cwd = dir.path();
  opt.env["KESTAL"] = dir.path();
  opt.today = kToday;

  kt::Term t(opt);
  ASSERT_TRUE(t.wait_for(w.prompt)) << t.text();
  ASSERT_TRUE(t.wait_raw()) << "not waiting for a key:\n" << t.text();
  ASSERT_NE(t.text().find(w.marker), std::string::npos) << "not the expected wait:\n" << t.text();
  EXPECT_FALSE(t.echo());
  EXPECT_EQ(dir.read("KESTAL.FIL"), w.expected) << "before the signal";

  if (GetParam().by_key)
    t.send("\x03");
  else
    t.signal(sig);
  ASSERT_TRUE(t.wait_exit(5s)) << "the signal did not end it:\n" << t.text();
  EXPECT_EQ(t.term_signal(), sig);
  EXPECT_EQ(t.exit_code(), -1);
  EXPECT_TRUE(t.canonical()) << "terminal left in non-canonical mode";
  EXPECT_TRUE(t.echo()) << "terminal left without echo";
  EXPECT_EQ(dir.read("KESTAL.FIL"), w.expected);
  EXPECT_EQ(t.text().find(kComplete), std::string::npos) << t.text();
  EXPECT_FALSE(dir.exists("ran.log")) << "the command ran";
}

INSTANTIATE_TEST_SUITE_P(All, SignalAtAKeyWait, ::testing::ValuesIn(at_waits()),
                         [](const ::testing::TestParamInfo<AtWait>& info) {
                           return std::string(info.param.wait.name) + "_" +
                                  signal_name(info.param.sig) +
                                  (info.param.by_key ? "_Key" : "");
                         });

// ---- While a started command runs ----------------------------------------------

const std::string kSched = "# while X.COM runs\n19920101 1 X.COM\n";
const std::string kDated = "# while X.COM runs\n20240315 1 X.COM\n";

enum class Send { GroupInterrupt, InterruptKey, TermToKestal, HupToKestal };

struct WhileRunning {
  const char* name;
  Send send;
  bool command_traps;  // the command catches SIGINT (else it dies of it)
};

void PrintTo(const WhileRunning& w, std::ostream* os) { *os << w.name; }

// The command marks that it has started, then waits (at most about 5 s)
// for the file "go"; it logs a caught interrupt and its own normal end.
std::string command_body(bool traps) {
  return std::string(traps ? "trap 'echo INT >> \"$KESTAL/log\"; exit 3' INT\n" : "") +
         ": > \"$KESTAL/started\"\n"
         "i=0\n"
         "while [ ! -e \"$KESTAL/go\" ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n"
         "echo finished >> \"$KESTAL/log\"\n";
}

class SignalWhileACommandRuns : public ::testing::TestWithParam<WhileRunning> {};

TEST_P(SignalWhileACommandRuns, ReachesWhomItIsFor) {
  const WhileRunning& w = GetParam();
  kt::TempDir dir;
  dir.write("KESTAL.FIL", kSched);
  dir.script("X.COM", command_body(w.command_traps));
  kt::Options opt;
  opt.args = {"-b"};
  opt.cwd = dir.path();
  opt.env["KESTAL"] = dir.path();
  opt.today = kToday;

  kt::Term t(opt);
  ASSERT_TRUE(t.wait_for("(Y/N/R)")) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("y");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!dir.exists("started") && std::chrono::steady_clock::now() < deadline) t.settle(20ms);
  ASSERT_TRUE(dir.exists("started")) << "the command did not start:\n" << t.text();
  ASSERT_TRUE(t.running());

  switch (w.send) {
    case Send::GroupInterrupt:
      ASSERT_EQ(::kill(-t.pid(), SIGINT), 0);  // the program leads its group
      break;
    case Send::InterruptKey: t.send("\x03"); break;
    case Send::TermToKestal: t.signal(SIGTERM); break;
    case Send::HupToKestal: t.signal(SIGHUP); break;
  }

  if (w.send == Send::GroupInterrupt || w.send == Send::InterruptKey) {
    // The command ends of the interrupt (well before its own 5 s); the run
    // goes on and records the date, since the command was started.
    ASSERT_TRUE(t.wait_for(kComplete, 4s)) << t.text();
    ASSERT_TRUE(t.wait_exit(5s)) << t.text();
    EXPECT_EQ(t.term_signal(), 0);
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(dir.exists("log") ? dir.read("log") : "", w.command_traps ? "INT\n" : "")
        << "the command did not get the interrupt";
    EXPECT_EQ(dir.read("KESTAL.FIL"), kDated);
    EXPECT_EQ(t.text().find("KS ERROR"), std::string::npos) << t.text();
  } else {
    const int sig = w.send == Send::TermToKestal ? SIGTERM : SIGHUP;
    ASSERT_TRUE(t.wait_exit(5s)) << "the signal did not end it:\n" << t.text();
    EXPECT_EQ(t.term_signal(), sig);
    EXPECT_TRUE(t.canonical());
    EXPECT_TRUE(t.echo());
    // Let the command end (if the hang-up has not ended it already).
    dir.write("go", "");
    std::this_thread::sleep_for(100ms);
    const std::string now = dir.read("KESTAL.FIL");
    EXPECT_TRUE(now == kSched || now == kDated) << "half-written schedule:\n" << now;
    EXPECT_EQ(t.text().find(kComplete), std::string::npos) << t.text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, SignalWhileACommandRuns,
    ::testing::Values(WhileRunning{"InterruptToTheGroupIsTheCommands", Send::GroupInterrupt, true},
                      WhileRunning{"InterruptKeyIsTheCommands", Send::InterruptKey, false},
                      WhileRunning{"TermToTheProgramEndsIt", Send::TermToKestal, false},
                      WhileRunning{"HangupToTheProgramEndsIt", Send::HupToKestal, false}),
    [](const ::testing::TestParamInfo<WhileRunning>& info) {
      return std::string(info.param.name);
    });

}  // namespace
