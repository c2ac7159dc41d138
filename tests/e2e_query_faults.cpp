// The queries (-due, -check and -notify) when the schedule cannot be read
// whole (a read error, no memory for an entry), and -due and -check when
// their answer cannot be written (a full disk, a closed pipe): status 2
// and a line that says why, never the status of an answer. No date is
// faked here: old dates are due on any day.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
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

}  // namespace
