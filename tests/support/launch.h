// Starting the program under test, shared by the terminal and the
// no-terminal runners: the child's environment (a faked date through
// libfaketime), its working directory and standard streams, an unprivileged
// run, the file descriptors it must not inherit, and the report of a start
// that failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace kt {

// Path of the program under test (set by the build).
const char* kestal_bin();

struct Options {
  std::vector<std::string> args;            // argv after the program name
  // The environment starts as: PATH=/usr/bin:/bin, TERM=xterm, HOME=cwd,
  // LC_ALL=C. Entries here override it; an entry whose value is
  // std::nullopt removes that variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;                           // "" = the current directory
  std::string stdout_file;                   // "" = the terminal
  std::string stderr_file;                   // "" = the terminal
  std::string stdin_file;                    // "" = the terminal
  bool stdin_closed = false;                 // fd 0 closed in the child
  bool stdout_closed = false;                // fd 1 closed in the child
  // "YYYY-MM-DD": the date the program sees, faked with libfaketime. A
  // static program cannot take it: a run that fakes the date then fails.
  std::string today;
  bool unprivileged = false;                 // run as uid/gid 65534
  int rows = 25;
  int cols = 80;
  // The program to run: "" = kestal_bin() (argv[0] "kestal"); otherwise a
  // path, or a bare name looked up in /usr/bin and /bin (argv[0] as given).
  std::string program;
  // Run the program as a shell would run a foreground job: in a process
  // group of its own under a session leader that waits for it, so that the
  // suspend key (SIGTSTP) really stops it. Term only; exit status and
  // pid() are still the program's.
  bool job_control = false;
};


// Set (by ctest) for the end-to-end tests labelled nofaketime, which also run
// against a static build: none of them may fake the date.
constexpr const char* kNoFaketimeEnv = "KESTAL_TEST_NOFAKETIME";

namespace detail {

using Clock = std::chrono::steady_clock;

// How long output may keep trickling in after the child is gone (a
// grandchild may still hold the terminal or the pipes open).
constexpr std::chrono::milliseconds kDrainQuiet{300};
// Longest single poll, so that the exit of the child is noticed quickly.
constexpr int kPollSliceMs = 20;

int ms_left(Clock::time_point deadline);
void set_nonblock(int fd);
void close_fd(int& fd);  // closes FD if open and sets it to -1

// Everything the child needs, built before fork so the child allocates
// nothing.
struct Prepared {
  std::string program;
  std::vector<std::string> argv_s, envp_s;
  std::vector<char*> argv, envp;
  std::string cwd;
  std::string stdin_file, stdout_file, stderr_file;
  bool stdin_closed = false;
  bool stdout_closed = false;
  bool unprivileged = false;
};

Prepared prepare(const Options& opt);

// What the child reports on its error pipe before exec: the stage that
// failed (the values below) and errno.
enum Stage : int {
  kStChdir = 1,
  kStStdin,
  kStStdout,
  kStStderr,
  kStSetgroups,
  kStSetgid,
  kStSetuid,
  kStExec,
  kStFork,
  kStTty,
  kStSetsid,
};

// ---- child side (async-signal-safe only) ----

// Reports the failed STAGE with ERR on ERRFD and ends the child.
[[noreturn]] void child_fail(int errfd, int stage, int err);
// Puts FD at TARGET (without close-on-exec) and closes FD.
bool move_fd(int fd, int target);
void block_all_signals();
// Final setup of the program's process and exec. fds 0-2 are already the
// terminal or the pipes; ERRFD is the error pipe's write end.
[[noreturn]] void child_exec(const Prepared& p, int errfd);
// Stand-in for a job-control shell: session leader on the terminal, runs
// the program as the foreground job in a process group of its own (its pid
// reported on ERRFD), and ends the way the program ended.
[[noreturn]] void job_shell(const Prepared& p, int errfd);

// ---- parent side ----

struct StartReport {
  bool failed = false;
  int stage = 0;
  int err = 0;
  pid_t job_pid = -1;
};

// Reads the child's report until the pipe closes (exec happened) or it
// reports a failure.
StartReport read_start_report(int rfd);
std::string describe_start_failure(const Prepared& p, const StartReport& rep);
// Reaps PID, giving up after LIMIT (SIGKILLed children go quickly).
bool reap_blocking(pid_t pid, int* status, std::chrono::milliseconds limit);
// Removes what libfaketime left behind for PID (call once it is reaped).
void forget_faketime_state(pid_t pid);
void ignore_sigpipe_once();

}  // namespace detail

// Today's local date word, as the program writes it.
std::string today_word();
// A run in DIR: the schedule's directory, the current directory and the
// first directory of PATH; 50 rows.
Options options_in(const TempDir& dir, std::vector<std::string> args);
// A run in DIR on the faked date DAY (YYYY-MM-DD): the schedule's directory
// and the current directory, PATH /usr/bin:/bin only; 50 rows.
Options options_on_day(const TempDir& dir, std::vector<std::string> args, const std::string& day);
// The same run through /bin/sh, which first runs SETUP (for example closing
// a descriptor, or setting a limit) and then execs the program.
Options through_shell(Options o, const std::string& setup);

}  // namespace kt
