// The outcome log (KESTAL_LOG): one line per due entry and what became of
// it, appended run after run; P05, once a run and without a pause, when
// its target is the schedule itself, a link, a missing folder, a FIFO, a
// device or a file at the size limit; a line cut short ended by the next
// run; the entry that ended a run with error 4. The first cases run on a
// faked date, those on the log's odd targets on the real one (a file size
// limit refuses libfaketime's own files): old dates are due on any day,
// and today's date word is computed as the program computes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using namespace std::chrono_literals;
using kt::Options;
using kt::TempDir;
using kt::Term;
using kt::options_in;
using kt::today_word;

const char* const kToday = "2026-12-22";
const char* const kTodayWord = "20261222";

Options options_on_day(const TempDir& dir, std::vector<std::string> args) {
  return kt::options_on_day(dir, std::move(args), kToday);
}

// The lines of TEXT, each without its LF; a last line without one too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// A log line as the program writes it: time stamp, tab, and the rest.
bool is_log_line(const std::string& line) {
  return line.size() > 20 && line[4] == '-' && line[10] == 'T' && line[19] == '\t';
}

// A forked child that opens PATH (a FIFO) for reading, waiting for a
// writer, and closes it again at once: a pager that went away.
class ReaderThatGoesAway {
 public:
  explicit ReaderThatGoesAway(const std::string& path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0) close(fd);
      _exit(0);
    }
    std::this_thread::sleep_for(50ms);  // let it wait in its open
  }
  ~ReaderThatGoesAway() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }

 private:
  pid_t pid_ = -1;
};

// ---- The outcome log ---------------------------------------------------------------

// The log's lines without their time stamps (checked for their form).
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    std::string line = text.substr(from, nl - from);
    from = nl == std::string::npos ? text.size() : nl + 1;
    EXPECT_EQ(line.compare(0, 11, "2026-12-22T"), 0) << line;
    EXPECT_EQ(line.size() > 20 ? line[19] : 0, '\t') << line;
    out.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return out;
}

TEST(OutcomeLog, OneLinePerDueEntry) {
  TempDir dir;
  dir.script("OK.BAT", "exit 0\n");
  dir.script("BAD.BAT", "exit 4\n");
  const std::string file =
      "20261101 30 OK.BAT one two\n20261101 30 BAD.BAT\n20261101 30 GONE.COM\n"
      "20261101 30 OK.BAT skipped\n20261101 30 OK.BAT reset\n20270101 1 OK.BAT later\n";
  dir.write("KESTAL.FIL", file);
  Options o = options_on_day(dir, {"-b"});
  o.env["KESTAL_LOG"] = dir / "kestal.log";
  // Y, N, Y (and a key for the P01 pause), N, R.
  const kt::Detached d = kt::run_detached(o, "yny nr");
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second run appends.
  const std::string before = dir.read("kestal.log");
  Options nop = o;
  nop.args = {"-b", "-nop", "-keepfail"};
  kt::run_detached(nop);
  const std::string after = dir.read("kestal.log");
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
  bool link_to_schedule;
  bool in_missing_dir;
};

void PrintTo(const LogProblemCase& c, std::ostream* os) { *os << c.name; }

class OutcomeLogProblem : public ::testing::TestWithParam<LogProblemCase> {};

TEST_P(OutcomeLogProblem, ReportedOnceAndTheBootGoesOn) {
  const LogProblemCase& c = GetParam();
  TempDir dir;
  dir.script("OK.BAT", "exit 0\n");
  const std::string file = "20261101 30 OK.BAT\n20261101 30 OK.BAT again\n";
  dir.write("KESTAL.FIL", file);
  if (c.link_to_schedule) {
    ASSERT_EQ(symlink("KESTAL.FIL", (dir / c.log).c_str()), 0);
  }
  Options o = options_on_day(dir, {"-b", "-nop"});
  o.env["KESTAL_LOG"] = dir / c.log;
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  const std::string p05 = kt::message("P05", {dir / c.log});
  std::size_t first = t.raw().find(p05);
  ASSERT_NE(first, std::string::npos) << t.text();
  EXPECT_EQ(t.raw().find(p05, first + 1), std::string::npos) << "once a run";
  EXPECT_NE(t.raw().find('\a'), std::string::npos) << "with the tone";
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << "and no key pause";
  EXPECT_EQ(dir.read("KESTAL.FIL"), std::string(file).replace(0, 8, kTodayWord).replace(19, 8, kTodayWord));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeLogProblem,
    ::testing::Values(LogProblemCase{"TheScheduleItself", "KESTAL.FIL", false, false},
                      LogProblemCase{"ASymlinkToTheSchedule", "log-link", true, false},
                      LogProblemCase{"DirectoryMissing", "no/such/dir/log", false, true}),
    [](const ::testing::TestParamInfo<LogProblemCase>& i) { return std::string(i.param.name); });

// ---- The outcome log on a target that cannot take a line ---------------------

const std::string kThreeDue =
    "19900101 1 OK.COM first\n19900101 1 OK.COM second\n19900101 1 OK.COM third\n";

struct LogTargetCase {
  const char* name;
  // Makes the log's target in DIR and returns KESTAL_LOG; may change the
  // run's options (a size limit) and keep a helper alive in HOLD.
  std::function<std::string(const TempDir&, Options&, std::shared_ptr<void>&)> setup;
  // What must be left at the log's path afterwards ("" = not checked).
  std::function<void(const TempDir&)> after;
};

void PrintTo(const LogTargetCase& c, std::ostream* os) { *os << c.name; }

class LogTarget : public ::testing::TestWithParam<LogTargetCase> {};

// Whatever the log's target does, the boot run offers and records every due
// entry, reports P05 with its tone once, and ends normally.
TEST_P(LogTarget, P05OnceAndTheRunGoesOnToItsEnd_NoFakeTime) {
  const LogTargetCase& c = GetParam();
  TempDir dir;
  dir.script("OK.COM", "exit 0\n");
  dir.write("KESTAL.FIL", kThreeDue);
  Options o = options_in(dir, {"-b", "-nop"});
  std::shared_ptr<void> hold;
  const std::string log = c.setup(dir, o, hold);
  o.env["KESTAL_LOG"] = log;
  Term t(o);
  ASSERT_TRUE(t.wait_exit(10s)) << "the run never ended:\n" << t.text();
  EXPECT_EQ(t.term_signal(), 0) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  const std::string p05 = kt::message("P05", {log});
  EXPECT_EQ(kt::count(t.raw(), p05), 1u) << t.text();
  EXPECT_EQ(kt::count(t.raw(), "\a"), 1u) << "the tone once";
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << "no key pause";
  EXPECT_EQ(kt::count(t.raw(), "Starting program OK.COM now..."), 3u) << t.text();
  kt::expect_complete(t);
  const std::string d = today_word();
  EXPECT_EQ(dir.read("KESTAL.FIL"),
            d + " 1 OK.COM first\n" + d + " 1 OK.COM second\n" + d + " 1 OK.COM third\n");
  if (c.after) c.after(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogTarget,
    ::testing::Values(
        // A FIFO no one reads: opening it must not wait for a reader.
        LogTargetCase{"FifoWithoutReader",
                      [](const TempDir& dir, Options&, std::shared_ptr<void>&) {
                        EXPECT_EQ(mkfifo((dir / "log").c_str(), 0600), 0);
                        return dir / "log";
                      },
                      nullptr},
        // A FIFO whose reader goes away: no SIGPIPE ends the run.
        LogTargetCase{"FifoWhoseReaderGoesAway",
                      [](const TempDir& dir, Options&, std::shared_ptr<void>& hold) {
                        EXPECT_EQ(mkfifo((dir / "log").c_str(), 0600), 0);
                        hold = std::make_shared<ReaderThatGoesAway>(dir / "log");
                        return dir / "log";
                      },
                      nullptr},
        // A device that opens but takes nothing.
        LogTargetCase{"DevFull",
                      [](const TempDir&, Options&, std::shared_ptr<void>&) {
                        return std::string("/dev/full");
                      },
                      nullptr},
        // A symbolic link to some other file: refused, the file untouched.
        LogTargetCase{"SymlinkToAnotherFile",
                      [](const TempDir& dir, Options&, std::shared_ptr<void>&) {
                        dir.write("other.txt", "my own notes\n");
                        EXPECT_EQ(symlink("other.txt", (dir / "log").c_str()), 0);
                        return dir / "log";
                      },
                      [](const TempDir& dir) {
                        EXPECT_EQ(dir.read("other.txt"), "my own notes\n");
                      }},
        // A log at the file size limit: no SIGXFSZ ends the run, and the
        // lines already there stay as they were.
        LogTargetCase{"AtTheFileSizeLimit",
                      [](const TempDir& dir, Options& o, std::shared_ptr<void>&) {
                        dir.write("log", std::string(1023, 'x') + "\n", 0600);
                        o.program = "prlimit";
                        std::vector<std::string> args = {"--fsize=1024", kt::kestal_bin()};
                        args.insert(args.end(), o.args.begin(), o.args.end());
                        o.args = args;
                        return dir / "log";
                      },
                      [](const TempDir& dir) {
                        EXPECT_EQ(dir.read("log"), std::string(1023, 'x') + "\n");
                      }}),
    [](const ::testing::TestParamInfo<LogTargetCase>& i) { return std::string(i.param.name); });

// A write cut short (here by the file size limit, as by a full disk) leaves
// part of a line; the next run starts its first line on a line of its own,
// so that the log reads as whole lines again.
TEST(OutcomeLogAfterAFailedAppend, TheNextLineStartsOnALineOfItsOwn_NoFakeTime) {
  TempDir dir;
  dir.script("OK.COM", "exit 0\n");
  const std::string before = std::string(999, 'x') + "\n";
  dir.write("log", before, 0600);
  dir.write("KESTAL.FIL", "19900101 1 OK.COM\n");
  Options o = options_in(dir, {"-b", "-nop"});
  o.env["KESTAL_LOG"] = dir / "log";
  Options limited = o;
  limited.program = "prlimit";
  limited.args = {"--fsize=1024", kt::kestal_bin(), "-b", "-nop"};
  {
    Term t(limited);
    ASSERT_TRUE(t.wait_exit()) << t.text();
    EXPECT_EQ(kt::count(t.raw(), "KS ERROR P05"), 1u) << t.text();
  }
  const std::string cut = dir.read("log");
  ASSERT_EQ(cut.compare(0, before.size(), before), 0) << "the whole lines stay";
  ASSERT_GT(cut.size(), before.size()) << "the fault did not happen: nothing was cut short";
  ASSERT_NE(cut.back(), '\n') << "the fault did not happen: the line was not cut short";

  dir.write("KESTAL.FIL", "19900101 1 OK.COM again\n");
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.raw().find("KS ERROR"), std::string::npos) << t.text();
  const std::string after = dir.read("log");
  ASSERT_EQ(after.compare(0, cut.size(), cut), 0);
  const std::vector<std::string> added = lines_of(after.substr(cut.size()));
  ASSERT_EQ(added.size(), 2u) << kt::escaped(after.substr(cut.size()));
  EXPECT_EQ(added[0], "") << "the cut line is ended first";
  EXPECT_TRUE(is_log_line(added[1])) << added[1];
  EXPECT_NE(added[1].find("\tOK.COM again"), std::string::npos) << added[1];
  EXPECT_EQ(after.back(), '\n');
}

// Four boot runs at once, each of its own schedule, share one log: every
// line is whole and on a line of its own, none is empty, and each entry of
// each run is there once. (A run deciding "does the log end in a line end"
// while another appends would add empty lines.)
TEST(OutcomeLogConcurrentRuns, OnlyWholeLines_NoFakeTime) {
  constexpr int kRuns = 4;
  constexpr int kEntries = 1500;
  TempDir dir;
  std::string schedule;
  for (int i = 1; i <= kEntries; ++i) schedule += "19900101 1 SKIP.COM " + std::to_string(i) + "\n";
  for (int r = 1; r <= kRuns; ++r) dir.write("run" + std::to_string(r) + "/KESTAL.FIL", schedule);
  // No keys: every entry is answered N, and logged as kept.
  Options o = options_in(dir, {});
  o.program = "sh";
  o.args = {"-c",
            "for r in $(seq " + std::to_string(kRuns) +
                "); do KESTAL=\"$PWD/run$r\" \"$0\" -b </dev/null >/dev/null 2>&1 & done; wait",
            kt::kestal_bin()};
  o.env["KESTAL_LOG"] = dir / "log";
  const kt::Detached d = kt::run_detached(o, "", std::chrono::seconds(120));
  ASSERT_FALSE(d.timed_out);
  ASSERT_EQ(d.exit_code, 0) << d.err;

  const std::string log = dir.read("log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  const std::regex whole(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\t.*/run(\d)/KESTAL\.FIL:(\d+)\tskipped\tdate kept\tSKIP\.COM (\d+))");
  std::map<std::string, int> seen;  // "run:line" -> times logged
  int empty = 0, torn = 0;
  const std::vector<std::string> lines = lines_of(log);
  for (const std::string& line : lines) {
    std::smatch m;
    if (line.empty()) {
      ++empty;
    } else if (!std::regex_match(line, m, whole) || m[2] != m[3]) {
      if (++torn <= 3) ADD_FAILURE() << "not a whole line: " << kt::escaped(line);
    } else {
      ++seen[m[1].str() + ":" + m[2].str()];
    }
  }
  EXPECT_EQ(empty, 0) << "empty lines among " << lines.size();
  EXPECT_EQ(torn, 0) << "torn lines among " << lines.size();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRuns * kEntries));
  for (const auto& [where, times] : seen) EXPECT_EQ(times, 1) << where;
}

// A log whose lock another process keeps holds a run up once, for about a
// second, not at every line; the lines are still appended whole.
TEST(OutcomeLogLockedByAnother, WaitsOnceAndGoesOn_NoFakeTime) {
  TempDir dir;
  dir.write("KESTAL.FIL", "19900101 1 SKIP.COM 1\n19900101 1 SKIP.COM 2\n19900101 1 SKIP.COM 3\n");
  const int fd = open((dir / "log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Options o = options_in(dir, {"-b"});
  o.env["KESTAL_LOG"] = dir / "log";
  const auto began = std::chrono::steady_clock::now();
  const kt::Detached d = kt::run_detached(o, "", std::chrono::seconds(20));
  const auto took = std::chrono::steady_clock::now() - began;
  close(fd);
  ASSERT_FALSE(d.timed_out);
  EXPECT_GE(took, 900ms) << "it waited for the lock";
  EXPECT_LT(took, 2500ms) << "once, not for each line";
  const std::vector<std::string> lines = lines_of(dir.read("log"));
  ASSERT_EQ(lines.size(), 3u) << kt::escaped(dir.read("log"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(is_log_line(lines[i])) << lines[i];
    EXPECT_NE(lines[i].find("\tskipped\tdate kept\tSKIP.COM " + std::to_string(i + 1)),
              std::string::npos)
        << lines[i];
  }
  EXPECT_EQ(d.err.find("KS ERROR"), std::string::npos) << d.err;
}

// An entry without an extension ends the boot run with error 4; the log
// says that this entry ended it.
TEST(OutcomeLogErrorFour, TheEntryThatEndedTheRunIsLogged_NoFakeTime) {
  TempDir dir;
  dir.script("OK.COM", "exit 0\n");
  dir.write("KESTAL.FIL", "19900101 1 OK.COM\n19900101 1 BACKUP /all\n19900101 1 OK.COM\n");
  Options o = options_in(dir, {"-b", "-nop"});
  o.env["KESTAL_LOG"] = dir / "log";
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_NE(t.raw().find(kt::message("004")), std::string::npos) << t.text();
  const std::string path = dir.path() + "/KESTAL.FIL";
  std::vector<std::string> got;
  for (const std::string& l : lines_of(dir.read("log"))) {
    EXPECT_TRUE(is_log_line(l)) << l;
    got.push_back(l.size() > 20 ? l.substr(20) : l);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     path + ":1\tstarted by -noprompt\texit status 0, 0 s\tOK.COM",
                     path + ":2\tstarted by -noprompt\tended the run with error 4 (no "
                            "extension)\tBACKUP /all",
                 }));
}

}  // namespace
