// The parts added around the boot run under bad input, end to end: the
// outcome log on targets that are no plain file or cannot take a line,
// -due and -check when the schedule cannot be read whole or their answer
// cannot be written, what -check must see before a boot run stumbles, the
// listing piped into a pager, and the ownership check as an unprivileged
// caller. No date is faked here (a file size limit refuses libfaketime's
// own files): old dates are due on any day, and today's date word is
// computed as the program computes it.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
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
using kt::through_shell;
using kt::today_word;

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

// ---- -due and -check when the schedule cannot be read whole -------------------

// The run under strace, with every read of the schedule failing with EIO
// (the reads of the dynamic loader before it are counted in a first run
// and left alone).
Options with_read_error(const TempDir& dir, const Options& o) {
  Options probe = o;
  probe.program = "strace";
  probe.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
  probe.args = {"-o", dir / "probe", "-e", "trace=openat,pread64", kt::kestal_bin()};
  probe.args.insert(probe.args.end(), o.args.begin(), o.args.end());
  const kt::Detached d = kt::run_detached(probe);
  EXPECT_FALSE(d.timed_out);
  int preads = 0, at = 0;
  std::string fd;
  for (const std::string& l : lines_of(dir.read("probe"))) {
    if (fd.empty() && l.find("KESTAL.FIL\", O_RDONLY") != std::string::npos) {
      fd = l.substr(l.rfind("= ") + 2);
    } else if (l.rfind("pread64(", 0) == 0) {
      ++preads;
      if (!fd.empty() && at == 0 && l.rfind("pread64(" + fd + ",", 0) == 0) at = preads;
    }
  }
  EXPECT_GT(at, 0) << "the schedule was never read:\n" << dir.read("probe");
  Options r = probe;
  r.args = {"-o", "/dev/null", "-e",
            "inject=pread64:error=EIO:when=" + std::to_string(at) + "+", kt::kestal_bin()};
  r.args.insert(r.args.end(), o.args.begin(), o.args.end());
  return r;
}

struct UnreadableCase {
  const char* name;
  const char* option;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class QueryUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(QueryUnreadable, ReadErrorIsStatusTwoWithTheReport_NoFakeTime) {
  const UnreadableCase& c = GetParam();
  if (::access("/usr/bin/strace", X_OK) != 0) FAIL() << "needs strace (Debian package strace)";
  TempDir dir;
  const std::string file = "19900101 1 GONE.COM\n19900101 1 GONE.COM again\n";
  dir.write("KESTAL.FIL", file);
  const kt::Detached d = kt::run_detached(with_read_error(dir, options_in(dir, {c.option})));
  EXPECT_EQ(d.exit_code, 2) << d.err;
  EXPECT_EQ(d.out, "");
  EXPECT_NE(d.err.find(kt::message("002", {dir.path() + "/KESTAL.FIL"})), std::string::npos)
      << d.err;
  EXPECT_EQ(d.err.find("checked, no problems found"), std::string::npos) << d.err;
  EXPECT_EQ(dir.read("KESTAL.FIL"), file);
}

TEST_P(QueryUnreadable, OutOfMemoryIsStatusTwoWithErrorNine_NoFakeTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const UnreadableCase& c = GetParam();
  TempDir dir;
  // An entry of 512 MiB (a sparse file) under a limit of 256 MiB.
  kt::write_file(dir / "KESTAL.FIL", "19900101 1 GONE.COM x");
  ASSERT_EQ(truncate((dir / "KESTAL.FIL").c_str(), off_t(512) << 20), 0);
  const kt::Detached d = kt::run_detached(
      through_shell(options_in(dir, {c.option}), "ulimit -v 262144"), "", 60s);
  ASSERT_FALSE(d.timed_out);
  EXPECT_EQ(d.term_signal, 0);
  EXPECT_EQ(d.exit_code, 2) << d.err.substr(0, 2000);
  EXPECT_EQ(d.out, "");
  EXPECT_NE(d.err.find(kt::message("009")), std::string::npos)
      << d.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryUnreadable,
    ::testing::Values(UnreadableCase{"Due", "-due"}, UnreadableCase{"Check", "-check"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& i) { return std::string(i.param.name); });

// -notify on a schedule it cannot read whole: status 2 and its one line,
// never "nothing due" (1) from the entries read before the error, and no
// attempt at a notification (without a bus that would be status 3).
TEST(NotifyUnreadable, ReadErrorIsStatusTwoWithItsLine_NoFakeTime) {
  if (::access("/usr/bin/strace", X_OK) != 0) FAIL() << "needs strace (Debian package strace)";
  TempDir dir;
  const std::string file = "19900101 1 GONE.COM\n19900101 1 GONE.COM again\n";
  dir.write("KESTAL.FIL", file);
  Options o = options_in(dir, {"-notify"});
  o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  o.env["XDG_RUNTIME_DIR"] = std::nullopt;
  const kt::Detached d = kt::run_detached(with_read_error(dir, o));
  EXPECT_EQ(d.exit_code, 2) << d.err;
  EXPECT_EQ(d.out, "");
  EXPECT_NE(d.err.find("KESTAL.EXE: -notify: cannot read the schedule " + dir.path() +
                       "/KESTAL.FIL\n"),
            std::string::npos)
      << d.err;
  EXPECT_EQ(dir.read("KESTAL.FIL"), file);
}

TEST(NotifyUnreadable, OutOfMemoryIsStatusTwoWithErrorNine_NoFakeTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  TempDir dir;
  kt::write_file(dir / "KESTAL.FIL", "19900101 1 GONE.COM x");
  ASSERT_EQ(truncate((dir / "KESTAL.FIL").c_str(), off_t(512) << 20), 0);
  Options o = options_in(dir, {"-notify"});
  o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  o.env["XDG_RUNTIME_DIR"] = std::nullopt;
  const kt::Detached d = kt::run_detached(through_shell(o, "ulimit -v 262144"), "", 60s);
  ASSERT_FALSE(d.timed_out);
  EXPECT_EQ(d.term_signal, 0);
  EXPECT_EQ(d.exit_code, 2) << d.err.substr(0, 2000);
  EXPECT_NE(d.err.find(kt::message("009")), std::string::npos) << d.err.substr(0, 2000);
}

// ---- -due and -check when their answer cannot be written ------------------------

struct UnwritableAnswerCase {
  const char* name;
  const char* option;
  bool closed_pipe;  // else /dev/full
  const char* reason;
};

void PrintTo(const UnwritableAnswerCase& c, std::ostream* os) { *os << c.name; }

class QueryAnswerLost : public ::testing::TestWithParam<UnwritableAnswerCase> {};

// The answer cannot be written: status 2 and one line on standard error
// that says why, never the status of an answer.
TEST_P(QueryAnswerLost, StatusTwoAndOneLineOnStandardError_NoFakeTime) {
  const UnwritableAnswerCase& c = GetParam();
  TempDir dir;
  dir.write("KESTAL.FIL", "19900101 1 GONE.COM\n");
  Options o = options_in(dir, {c.option});
  o.stderr_file = dir / "err";
  if (c.closed_pipe) {
    // The reader of the pipe closes it, and only then is the program
    // started with its standard output on that pipe.
    ASSERT_EQ(mkfifo((dir / "go").c_str(), 0600), 0);
    o.program = "/bin/sh";
    o.args = {"-c",
              "( read x < go; \"$0\" \"$1\"; echo $? > status ) | ( exec 0<&-; echo > go; "
              "sleep 2 )",
              kt::kestal_bin(), c.option};
  } else {
    o.stdout_file = "/dev/full";
  }
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  const int status = c.closed_pipe ? std::stoi(dir.read("status")) : t.exit_code();
  EXPECT_EQ(status, 2);
  const std::vector<std::string> err = lines_of(dir.read("err"));
  ASSERT_EQ(err.size(), 1u) << dir.read("err");
  EXPECT_NE(err[0].find(c.reason), std::string::npos) << err[0];
  EXPECT_EQ(dir.read("err").back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryAnswerLost,
    ::testing::Values(
        UnwritableAnswerCase{"DueFullDisk", "-due", false, "No space left on device"},
        UnwritableAnswerCase{"DueClosedPipe", "-due", true, "Broken pipe"},
        UnwritableAnswerCase{"CheckFullDisk", "-check", false, "No space left on device"},
        UnwritableAnswerCase{"CheckClosedPipe", "-check", true, "Broken pipe"}),
    [](const ::testing::TestParamInfo<UnwritableAnswerCase>& i) {
      return std::string(i.param.name);
    });

// ---- -check sees what a boot run stumbles on ----------------------------------

// A schedule this user cannot write: the boot run ends with error 2.
TEST(CheckBeforeBoot, AScheduleTheUserCannotWriteIsAProblem_NoFakeTime) {
  TempDir dir;
  dir.script("HERE.COM", "exit 0\n");
  const std::string path = dir.write("KESTAL.FIL", "19900101 1 HERE.COM\n", 0444);
  Options o = options_in(dir, {"-check"});
  o.unprivileged = true;
  const kt::Detached d = kt::run_detached(o);
  EXPECT_EQ(d.out, path + ": cannot be written (Permission denied): a boot run would end with "
                          "error 2\n");
  EXPECT_EQ(d.exit_code, 1) << d.err;
  // And that is what the boot run does.
  Options boot = options_in(dir, {"-b", "-nop"});
  boot.unprivileged = true;
  const kt::Detached b = kt::run_detached(boot);
  EXPECT_NE(b.err.find(kt::message("002", {path})), std::string::npos)
      << b.err;
}

// COMSPEC naming a missing file: every batch entry would give P01.
TEST(CheckBeforeBoot, ComspecNamingAMissingFileIsAProblemForEachBatch_NoFakeTime) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  dir.script("HERE.COM", "exit 0\n");
  const std::string path =
      dir.write("KESTAL.FIL", "19900101 1 HERE.BAT\n19900101 1 HERE.COM\n19900101 1 HERE.BAT x\n");
  Options o = options_in(dir, {"-check"});
  o.env["COMSPEC"] = dir / "no-such-shell";
  const kt::Detached d = kt::run_detached(o);
  const std::string line = ": COMSPEC names " + (dir / "no-such-shell") +
                           ", which cannot be started: No such file or directory (P01)\n";
  EXPECT_EQ(d.out, path + ":1" + line + path + ":3" + line);
  EXPECT_EQ(d.exit_code, 1) << d.err;
}

// ---- The listing into a pager ---------------------------------------------------------

// A schedule of N entries, and what the listing writes for it on standard
// output when that is a file (a line end after each pause included).
std::string long_schedule(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "19900101 1 E" + std::to_string(100 + i) + ".COM\n";
  return s;
}
std::string listing_bytes(const std::string& path, int n) {
  std::string out = "\n\n*** Listing of file " + path + " ***\n";
  int j = 5;
  for (int i = 0; i < n; ++i) {
    out += "\n19900101 1 E" + std::to_string(100 + i) + ".COM";
    if (++j >= 23) {
      out += "\n";
      j = 3;
    }
  }
  return out + "\n\n*** End of file " + path + " ***";
}

// Standard output a FIFO: a pager reads it and owns the terminal, so the
// listing neither shows its pause nor waits for a key, and writes the
// bytes a file would get.
TEST(ListingIntoAPager, AFifoGetsTheFileBytesWithoutPauses_NoFakeTime) {
  TempDir dir;
  const std::string path = dir.write("KESTAL.FIL", long_schedule(50));
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int rfd = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  Options o = options_in(dir, {"-l"});
  o.stdout_file = dir / "pipe";
  o.rows = 25;
  Term t(o);
  std::string got;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(rfd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (n == 0 && !t.running()) break;
    if (n <= 0) t.wait_for("\x01(never shown)", 20ms);
  }
  close(rfd);
  ASSERT_TRUE(t.wait_exit(1s)) << "the listing waited for a key:\n" << t.text();
  EXPECT_EQ(got, listing_bytes(path, 50));
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << t.text();
}

// The real thing: the listing piped into less on a terminal, paged and
// quit; the terminal's modes are those the shell had before.
TEST(ListingIntoAPager, LessLeavesTheTerminalAsItWas_NoFakeTime) {
  ASSERT_EQ(::access("/usr/bin/less", X_OK), 0) << "needs less (Debian package less)";
  TempDir dir;
  dir.write("KESTAL.FIL", long_schedule(60));
  Options o = options_in(dir, {});
  o.rows = 25;
  o.env["LESSHISTFILE"] = "-";
  o.env["LESS"] = std::nullopt;
  o.program = "/bin/sh";
  o.args = {"-c", "stty -g > before; \"$0\" -l | less; stty -g > after; echo done", kt::kestal_bin()};
  Term t(o);
  ASSERT_TRUE(t.wait_for("E115.COM")) << t.text();
  t.settle();
  t.send(" ");
  ASSERT_TRUE(t.wait_for("E140.COM")) << t.text();
  t.settle();
  t.send("q");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << t.text();
  EXPECT_EQ(dir.read("after"), dir.read("before"));
  EXPECT_NE(dir.read("before"), "");
}

// A terminal that ignores CR (stty igncr): Enter still ends a pause.
TEST(ListingPause, EnterContinuesOnATerminalThatIgnoresCr_NoFakeTime) {
  TempDir dir;
  dir.write("KESTAL.FIL", long_schedule(30));
  Options o = through_shell(options_in(dir, {"-l"}), "stty igncr");
  o.rows = 25;
  o.stdout_file = dir / "out";
  Term t(o);
  ASSERT_TRUE(t.wait_for(kt::kPause)) << t.text();
  t.settle();
  t.send("\r");
  ASSERT_TRUE(t.wait_exit(5s)) << "Enter did not end the pause:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);
}

// ---- A command that extends an unterminated last line ----------------------------------

// The entry's line is no longer what was read: its date is not written.
TEST(UnterminatedLastLine, ACommandThatExtendsItGetsNoDate_NoFakeTime) {
  TempDir dir;
  dir.script("GROW.COM", "printf ' more' >> KESTAL.FIL\n");
  dir.write("KESTAL.FIL", "# a schedule\n19900101 1 GROW.COM");
  const kt::Detached d = kt::run_detached(options_in(dir, {"-b", "-nop"}), " ");
  EXPECT_NE(d.err.find(kt::message("P04", {"GROW.COM"})),
            std::string::npos)
      << d.err;
  EXPECT_EQ(dir.read("KESTAL.FIL"), "# a schedule\n19900101 1 GROW.COM more");
}

}  // namespace
