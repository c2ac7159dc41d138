// Pseudo-terminal harness: starts the program on a fresh pty (or with no
// terminal at all), feeds everything it writes into libvterm and lets a test
// read the rendered screen.
#include "pty.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern "C" {
#include <vterm.h>
}

#ifndef KESTAL_BIN
// Fallback for a build that defines no KESTAL_BIN. execve does no PATH search, so a bare name like
// this one is looked up in the child's working directory.
#define KESTAL_BIN "kestal"
#endif

namespace kt {

const char* kestal_bin() { return KESTAL_BIN; }

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long output may keep trickling in after the child is gone (a
// grandchild may still hold the terminal or the pipes open).
constexpr milliseconds kDrainQuiet{300};
// Longest single poll, so that the exit of the child is noticed quickly.
constexpr int kPollSliceMs = 20;

// Ends a harness step by throwing. Callers close the descriptors they hold before calling it, and
// save errno first where a close could overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("kt harness: " + what);
}

std::string errno_text(int e) { return std::string(strerror(e)); }

// Time left as a poll timeout. A passed deadline gives 0, so poll returns at once instead of
// getting a negative value, which would mean wait forever. The cap of 1000000 ms keeps the cast to
// int in range.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// Sets O_NONBLOCK on top of the existing flags. The read loops that drain until EAGAIN depend on
// it; on a blocking descriptor they would hang after the last byte.
void set_nonblock(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Closes through a reference and leaves -1 behind, so a second call does nothing. Cleanup code can
// therefore run over descriptors that were closed earlier or not yet opened.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Pipe-based report from the child before exec.
enum MsgKind : int { kMsgError = 1, kMsgPid = 2 };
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
// One fixed-size record, sent as raw bytes between two processes of the same binary. At four ints
// it is far below PIPE_BUF, so records from the job shell and from the job cannot interleave in
// the pipe.
struct ChildMsg {
  int kind;
  int stage;
  // The errno of the failed step, taken in the child, since the parent's errno says nothing about
  // it.
  int err;
  int pid;
};

const char* stage_name(int st) {
  switch (st) {
    case kStChdir: return "chdir";
    case kStStdin: return "open stdin file";
    case kStStdout: return "open stdout file";
    case kStStderr: return "open stderr file";
    case kStSetgroups: return "setgroups";
    case kStSetgid: return "setgid";
    case kStSetuid: return "setuid";
    case kStExec: return "exec";
    case kStFork: return "fork";
    case kStTty: return "terminal setup";
    case kStSetsid: return "setsid";
  }
  return "setup";
}

// Everything the child needs, built before fork so the child allocates
// nothing.
struct Prepared {
  std::string program;
  std::vector<std::string> argv_s, envp_s;
  // Pointers into argv_s and envp_s, each list ended by a null pointer. They survive a move of the
  // struct, because a moved vector keeps its elements where they are, but a copy would still point
  // into the strings of the original.
  std::vector<char*> argv, envp;
  std::string cwd;
  std::string stdin_file, stdout_file, stderr_file;
  bool stdin_closed = false;
  bool stdout_closed = false;
  bool unprivileged = false;
};

std::string current_dir() {
  std::vector<char> buf(4096);
  // getcwd reports ERANGE when the buffer is too small, so the buffer doubles (4096, 8192, ...)
  // until the path fits. Any other error ends the run.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) fail("getcwd: " + errno_text(errno));
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Makes a path absolute by text alone: an empty one becomes the current directory, "a/b" gets the
// current directory put in front, and "..", "." and links stay as they are.
std::string absolute(const std::string& p) {
  if (p.empty()) return current_dir();
  if (p[0] == '/') return p;
  return current_dir() + "/" + p;
}

// Finds the library once per test process. The static keeps the result, an empty string for not
// found included, so a library installed while the tests run is not noticed.
const std::string& faketime_lib() {
  static const std::string found = [] {
    const char* candidates[] = {
        "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1",
        "/usr/lib64/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1",
        "/usr/lib/libfaketime.so.1",
        "/usr/local/lib/libfaketime.so.1",
    };
    for (const char* c : candidates)
      if (access(c, R_OK) == 0) return std::string(c);
    return std::string();
  }();
  return found;
}

// Checks the shape only: ten characters, dashes at 4 and 7, digits elsewhere. The size test comes
// first, so the indexing below stays inside the string.
bool valid_date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

// Does by hand the search that execve lacks, over four fixed directories and not the PATH of the
// test or of the program. A name with a slash is kept; a name not found comes back unchanged, and
// the failure then shows up at exec.
std::string resolve_program(const std::string& p) {
  if (p.find('/') != std::string::npos) return p;
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string c = std::string(dir) + p;
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return p;
}

// Turns the options into the exact arguments and environment of the child. This runs before fork,
// so it may allocate and throw; bad options stop here, before a process exists.
Prepared prepare(const Options& opt) {
  Prepared p;
  p.program = opt.program.empty() ? std::string(kestal_bin())
                                  : resolve_program(opt.program);
  // Argument zero is the plain name, not the path of the binary, so messages that print it do not
  // depend on where the build put the program.
  p.argv_s.push_back(opt.program.empty() ? std::string("kestal") : opt.program);
  for (const auto& a : opt.args) p.argv_s.push_back(a);

  p.cwd = absolute(opt.cwd);
  // The environment starts empty instead of being copied from the test process, so settings of the
  // developer's shell cannot change a result. The map also gives each name one value, in sorted
  // order.
  std::map<std::string, std::string> env;
  env["PATH"] = "/usr/bin:/bin";
  env["TERM"] = "xterm";
  env["HOME"] = p.cwd;
  env["LC_ALL"] = "C";
  // The AddressSanitizer runtime refuses to start when another library is loaded ahead of it,
  // which LD_PRELOAD below brings about. A build without the sanitizer ignores the variable.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  if (!opt.today.empty()) {
    if (!valid_date(opt.today))
      fail("Options::today must be YYYY-MM-DD, got \"" + opt.today + "\"");
    if (faketime_lib().empty())
      fail("libfaketime.so.1 not found (install the Debian package faketime)");
    env["LD_PRELOAD"] = faketime_lib();
    // The "@" form sets the starting time and lets the clock run on from there, so the program
    // begins at noon of that day. Noon leaves twelve hours before the date would change.
    env["FAKETIME"] = "@" + opt.today + " 12:00:00";
    // Keeps the monotonic clock real, so that timeouts measured with it are not disturbed by the
    // changed date.
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  }
  // Applied after the defaults, so a test can replace any of them. An entry without a value
  // removes the variable: TERM without a value gives a program that has no TERM at all. A name
  // holding "=" would be split in the wrong place by the program, hence the check.
  for (const auto& kv : opt.env) {
    if (kv.first.empty() || kv.first.find('=') != std::string::npos)
      fail("bad environment variable name \"" + kv.first + "\"");
    if (kv.second)
      env[kv.first] = *kv.second;
    else
      env.erase(kv.first);
  }
  for (const auto& kv : env) p.envp_s.push_back(kv.first + "=" + kv.second);

  // Pointers are taken only now that the string vectors are complete. A later push_back could
  // reallocate and move the strings, leaving these pointers dangling.
  for (auto& s : p.argv_s) p.argv.push_back(&s[0]);
  p.argv.push_back(nullptr);
  for (auto& s : p.envp_s) p.envp.push_back(&s[0]);
  p.envp.push_back(nullptr);

  p.stdin_file = opt.stdin_file;
  p.stdout_file = opt.stdout_file;
  p.stderr_file = opt.stderr_file;
  p.stdin_closed = opt.stdin_closed;
  p.stdout_closed = opt.stdout_closed;
  p.unprivileged = opt.unprivileged;
  return p;
}

// ---- child side (async-signal-safe only) ----

[[noreturn]] void child_fail(int errfd, int stage, int err) {
  // Sends the failed stage and its errno to the parent, then leaves with _exit, so that buffers
  // and exit handlers copied from the test process do not run a second time in the child.
  ChildMsg m{kMsgError, stage, err, 0};
  ssize_t r;
  do {
    r = ::write(errfd, &m, sizeof m);
  } while (r < 0 && errno == EINTR);
  _exit(127);
}

// Puts FD at TARGET (without close-on-exec) and closes FD.
bool move_fd(int fd, int target) {
  // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so the program
  // would start without that stream. The flag is cleared by hand here; in the other case dup2
  // makes a copy without it.
  if (fd == target) {
    int fl = fcntl(fd, F_GETFD);
    return fl >= 0 && fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC) == 0;
  }
  int r;
  do {
    r = dup2(fd, target);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  ::close(fd);
  return true;
}

// Closes the descriptors from lo to hi, both included. An empty range, as when nothing lies
// between two kept descriptors, returns at once.
void close_from(unsigned lo, unsigned hi) {
  if (lo > hi) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, lo, hi, 0) == 0) return;
#endif
  // Fallback for a kernel or C library without close_range: close one by one up to the descriptor
  // limit. An unlimited or very large limit is replaced by 4096, so the loop stays short, and
  // clamping hi also stops it from running up to the ~0u that callers pass.
  struct rlimit rl;
  unsigned top = 4096;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < 1u << 20)
    top = static_cast<unsigned>(rl.rlim_cur);
  if (hi > top) hi = top;
  for (unsigned fd = lo; fd <= hi; ++fd) ::close(static_cast<int>(fd));
}

// Run by the child straight after fork, so no handler inherited from the test process runs in it.
// The mask would survive exec, which is why child_exec clears it at the end.
void block_all_signals() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}

// Final setup of the program's process and exec. fds 0-2 are already the
// terminal or the pipes.
[[noreturn]] void child_exec(const Prepared& p, int errfd) {
  // The order matters throughout: the directory comes first, so relative redirection files are
  // found in it, and privileges are dropped late, so the directory and the files are opened with
  // the rights of the test.
  if (chdir(p.cwd.c_str()) != 0) child_fail(errfd, kStChdir, errno);
  umask(022);

  // A file takes the place of the terminal or pipe already on that descriptor. Opening with
  // close-on-exec and then moving leaves no spare copy of it for the program.
  if (!p.stdin_file.empty()) {
    int fd = open(p.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !move_fd(fd, 0)) child_fail(errfd, kStStdin, errno);
  }
  if (!p.stdout_file.empty()) {
    int fd = open(p.stdout_file.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !move_fd(fd, 1)) child_fail(errfd, kStStdout, errno);
  }
  if (!p.stderr_file.empty()) {
    int fd = open(p.stderr_file.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !move_fd(fd, 2)) child_fail(errfd, kStStderr, errno);
  }
  // Comes after the redirections, because an open made after this would get the freed number 0 or
  // 1 as the lowest one available.
  if (p.stdin_closed) ::close(0);
  if (p.stdout_closed) ::close(1);

  // Everything else the test process had open stays behind.
  if (errfd > 3) close_from(3, static_cast<unsigned>(errfd) - 1);
  // errfd itself is spared: it must still carry a failure of the steps below. It is close-on-exec,
  // so a successful execve closes it, and that end of file tells the parent the program started.
  close_from(static_cast<unsigned>(errfd) + 1, ~0u);

  if (p.unprivileged) {
    // Groups first, then gid, then uid: once setuid has given up root, the process may no longer
    // change its groups.
    if (setgroups(0, nullptr) != 0) child_fail(errfd, kStSetgroups, errno);
    if (setgid(65534) != 0) child_fail(errfd, kStSetgid, errno);
    if (setuid(65534) != 0) child_fail(errfd, kStSetuid, errno);
  }

  // Ignored signals stay ignored across exec, and the harness ignores SIGPIPE. Without this reset
  // the program would start with that setting and get EPIPE where it would normally be ended by
  // the signal.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);  // fails harmlessly for KILL, STOP, RT gaps
  }
  // Unblocks what block_all_signals blocked, after the dispositions are back to default. A signal
  // that became pending meanwhile is delivered here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(p.program.c_str(), p.argv.data(), p.envp.data());
  child_fail(errfd, kStExec, errno);
}

// libfaketime keeps a shared-memory file and a semaphore per process and
// removes them only on a normal exit; a child that died by a signal leaves
// them in /dev/shm.
void forget_faketime_state(pid_t pid) {
  const std::string id = std::to_string(pid);
  ::unlink(("/dev/shm/faketime_shm_" + id).c_str());
  ::unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
}


// Stand-in for a job-control shell: session leader on the terminal, runs
// the program as the foreground job in a process group of its own, and
// ends the way the program ended.
[[noreturn]] void job_shell(const Prepared& p, int errfd) {
  pid_t job = fork();
  if (job < 0) child_fail(errfd, kStFork, errno);
  if (job == 0) {
    // The group is set on both sides of the fork, here and in the parent branch, so it exists
    // whichever process runs first. tcsetpgrp below needs it to exist.
    setpgid(0, 0);
    // SIGTTOU is blocked, so a not-yet-foreground group may take the tty.
    if (tcsetpgrp(0, getpid()) != 0) child_fail(errfd, kStTty, errno);
    child_exec(p, errfd);
  }
  setpgid(job, job);  // may fail once the job has exec'd; that is fine
  // The test knows only the pid of this shell, so the pid of the program travels over the report
  // pipe. Signals and the stopped check go to that pid.
  ChildMsg m{kMsgPid, 0, 0, static_cast<int>(job)};
  ssize_t r;
  do {
    r = ::write(errfd, &m, sizeof m);
  } while (r < 0 && errno == EINTR);
  ::close(errfd);
  // This process lives as long as the program. Descriptors it kept would hold the test's other
  // pipes open, and its copy of errfd, closed just above, would hide the end of file that marks a
  // successful exec.
  close_from(3, ~0u);

  int st = 0;
  for (;;) {
    // Without WUNTRACED a stop of the job does not end this wait, so the shell stays quiet while
    // the program is suspended and the test finds the stop through /proc.
    pid_t w = waitpid(job, &st, 0);
    if (w == job) {
      forget_faketime_state(job);
      break;
    }
    if (w < 0 && errno != EINTR) _exit(127);
  }
  if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
  // Ends by the same signal, so that the parent's wait status shows a signal death and not an exit
  // code. A program ended by SIGTERM makes this process die of SIGTERM too.
  if (WIFSIGNALED(st)) {
    int sig = WTERMSIG(st);
    // The shell dies by the signal only to pass it on, so it asks for no core file of its own.
    struct rlimit nocore = {0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    signal(sig, SIG_DFL);
    // All signals have been blocked since the fork, so this one must be unblocked or raise would
    // leave it pending. The _exit below is reached only if the signal did not end the process.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
  }
  _exit(127);
}

// ---- parent side ----

struct StartReport {
  bool failed = false;
  int stage = 0;
  int err = 0;
  pid_t job_pid = -1;
};

// Reads the child's report until the pipe closes (exec happened) or it
// reports a failure.
StartReport read_start_report(int rfd) {
  // Normal start: no error record, then end of file once every copy of the write end is closed.
  // With job control a pid record comes before that. The parent must have closed its own write end
  // first, or the end of file would not come and the wait would run into the 10 s limit.
  StartReport rep;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  ChildMsg m;
  size_t have = 0;
  for (;;) {
    struct pollfd pfd = {rfd, POLLIN, 0};
    int pr = poll(&pfd, 1, ms_left(deadline));
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) fail("child did not reach exec within 10 s");
    // A record may arrive in pieces, so reading continues at offset "have" until the struct is
    // full. If 6 of 16 bytes came, the next read asks for 10.
    ssize_t n = ::read(rfd, reinterpret_cast<char*>(&m) + have, sizeof m - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have < sizeof m) continue;
    have = 0;
    if (m.kind == kMsgPid) {
      rep.job_pid = m.pid;
    } else if (m.kind == kMsgError) {
      rep.failed = true;
      rep.stage = m.stage;
      rep.err = m.err;
      break;
    }
  }
  return rep;
}

// Reaps PID, giving up after a while (SIGKILLed children go quickly).
bool reap_blocking(pid_t pid, int* status, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    pid_t w = waitpid(pid, status, WNOHANG);
    if (w == pid) {
      forget_faketime_state(pid);
      return true;
    }
    if (w < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

// Writing to a pipe whose reader has exited raises SIGPIPE, which would end the whole test
// process. Ignored, it becomes an EPIPE error that the write loops handle. The static makes this
// happen once.
void ignore_sigpipe_once() {
  static bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Encodes one code point in one to four bytes, six bits in each continuation byte. U+20AC takes
// the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82 AC. Values from 0x110000 up add
// nothing.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A fresh pty pair, both ends close-on-exec, the slave sized WS.
void open_pty(int* master, int* slave, const struct winsize& ws) {
  // O_NOCTTY on both ends keeps the terminal from becoming the controlling terminal of the test
  // process; the child claims it explicitly after setsid.
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) fail("posix_openpt: " + errno_text(errno));
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 ||
      ptsname_r(m, name, sizeof name) != 0) {
    int e = errno;
    ::close(m);
    fail("pty setup: " + errno_text(e));
  }
  int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    int e = errno;
    ::close(m);
    fail("open " + std::string(name) + ": " + errno_text(e));
  }
  // The size is set before the program exists, so its first size query gets the requested rows and
  // columns and no SIGWINCH is involved.
  ioctl(s, TIOCSWINSZ, &ws);
  *master = m;
  *slave = s;
}

std::string describe_start_failure(const Prepared& p, const StartReport& rep) {
  return std::string("cannot start ") + p.program + ": " +
         stage_name(rep.stage) + ": " + errno_text(rep.err);
}

}  // namespace

// ---------------------------------------------------------------- files

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read " + path + ": " + errno_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      fail("cannot read " + path + ": " + errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
// Writes until all bytes are out, going on after a short write. On an error it closes fd itself
// and throws, so the caller must not close it again; on success fd stays open and belongs to the
// caller.
void write_all_fd(int fd, const std::string& bytes, const std::string& path) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      fail("cannot write " + path + ": " + errno_text(e));
    }
    off += static_cast<size_t>(n);
  }
}
}  // namespace

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path + ": " + errno_text(errno));
  write_all_fd(fd, bytes, path);
  ::close(fd);
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string dir = (base && *base) ? base : "/tmp";
  std::string tmpl = dir + "/kestal-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) fail("mkdtemp " + tmpl + ": " + errno_text(errno));
  // Resolves symbolic links in the base directory, so that path_ equals what getcwd gives a
  // program running inside it. If realpath fails, the name from mkdtemp is used; free accepts the
  // null.
  char* real = realpath(buf.data(), nullptr);
  path_ = real ? real : buf.data();
  free(real);
  // mkdtemp makes the directory 0700. A program run as the unprivileged user could not enter that,
  // so others get read and search permission.
  chmod(path_.c_str(), 0755);
}

namespace {
// Gives every directory of the tree owner rwx (before looking inside), so
// that a tree a test made read-only can be removed.
void make_removable(const std::string& p) {
  struct stat sb;
  // lstat does not follow links, so a link to a directory outside the tree is left alone and the
  // chmod below stays within the tree.
  if (lstat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return;
  chmod(p.c_str(), (sb.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end;
       it.increment(ec))
    make_removable(it->path().string());
}
}  // namespace

TempDir::~TempDir() {
  if (path_.empty()) return;
  make_removable(path_);
  // Errors are collected in ec and dropped, since an exception leaving a destructor would end the
  // test run. What cannot be removed is left behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

namespace {
// Names are taken relative to the directory, but one that begins with "/" is used as it is. That
// lets write, read, exists and the recorder log reach a place outside the directory; operator/
// does not make this exception.
std::string in_dir(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir + "/" + name;
}

// Quotes a string as one shell word. Inside single quotes nothing is special but the quote itself,
// so that is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace

std::string TempDir::write(const std::string& name, const std::string& bytes,
                           int mode) const {
  std::string full = in_dir(path_, name);
  std::filesystem::path parent = std::filesystem::path(full).parent_path();
  std::error_code ec;
  // Creates missing parents, so a name like "a/b/c" works directly. An error is not looked at
  // here; it shows as a failure of the open below.
  std::filesystem::create_directories(parent, ec);
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + full + ": " + errno_text(errno));
  write_all_fd(fd, bytes, full);
  // The mode is set at the end, on the open file. That way the umask takes no bits away, and a
  // mode without write permission such as 0444 does not get in the way of writing the content.
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    ::close(fd);
    fail("chmod " + full + ": " + errno_text(e));
  }
  ::close(fd);
  return full;
}

std::string TempDir::script(const std::string& name,
                            const std::string& body) const {
  return write(name, "#!/bin/sh\n" + body, 0755);
}

// Makes a script that appends its own call to a log and exits with the given status. A call with
// the arguments a and "b c" adds the lines [path], [a], [b c] and --. The brackets keep empty
// arguments visible and tell an argument "--", logged as [--], from the end mark. recorded_runs
// reads this format back.
std::string TempDir::recorder(const std::string& name, const std::string& log,
                              int status) const {
  std::string logpath = in_dir(path_, log);
  std::string body =
      "{\n"
      "  printf '[%s]\\n' \"$0\"\n"
      "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
      "  printf '%s\\n' --\n"
      "} >> " + sh_quote(logpath) + "\n"
      "exit " + std::to_string(status) + "\n";
  return script(name, body);
}

std::string TempDir::read(const std::string& name) const {
  return read_file(in_dir(path_, name));
}

bool TempDir::exists(const std::string& name) const {
  struct stat sb;
  // lstat looks at the name itself, so a link whose target is missing counts as existing.
  return lstat(in_dir(path_, name).c_str(), &sb) == 0;
}

// ---------------------------------------------------------------- Term

struct Term::Impl {
  int master = -1;
  pid_t pid = -1;      // our direct child
  pid_t job_pid = -1;  // the program (== pid unless job_control)
  bool job_control = false;
  bool reaped = false;
  // Wait status of the direct child, meaningful once reaped is true. With job control it is the
  // shell's, which repeats how the program ended.
  int status = 0;
  bool hup = false;  // no slave fd open at the moment
  bool eof = false;  // slave closed and the child gone: nothing more to read
  int rows = 25, cols = 80;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  // All output as it came, before interpretation, kept from the start; feed appends to it and
  // nothing trims it.
  std::string raw;

  ~Impl() {
    // A child still running is killed and reaped here, so a failed test leaves no process or
    // zombie. A reaped pid is not signalled, since the system may have given it to another
    // process.
    if (pid > 0 && !reaped) {
      if (job_control) {
        if (job_pid > 0) kill(job_pid, SIGKILL);
        kill(pid, SIGKILL);
      } else {
        kill(-pid, SIGKILL);  // its process group: it and what it started
        kill(pid, SIGKILL);
      }
      int st;
      if (reap_blocking(pid, &st, milliseconds(5000))) reaped = true;
    }
    close_fd(master);
    if (vt) vterm_free(vt);
  }

  static void on_output(const char* s, size_t len, void* user) {
    // Answers the terminal gives (cursor reports and the like) go back to
    // the program, as from a real terminal.
    auto* self = static_cast<Impl*>(user);
    if (self->master < 0 || self->eof) return;
    while (len > 0) {
      ssize_t n = ::write(self->master, s, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      s += n;
      len -= static_cast<size_t>(n);
    }
  }

  // Checks without waiting whether the child has ended, and keeps the status the first time. Later
  // calls return the stored answer, because waitpid would fail for a pid that has already been
  // collected.
  bool reap() {
    if (reaped || pid <= 0) return reaped;
    int st;
    pid_t w;
    do {
      w = waitpid(pid, &st, WNOHANG);
    } while (w < 0 && errno == EINTR);
    if (w == pid) {
      reaped = true;
      status = st;
      forget_faketime_state(pid);
    }
    return reaped;
  }

  // vterm_input_write may take fewer bytes than offered, so the rest is offered again. It may also
  // call on_output from within, which writes answers to the master.
  void feed(const char* buf, size_t n) {
    raw.append(buf, n);
    size_t off = 0;
    while (off < n) {
      size_t used = vterm_input_write(vt, buf + off, n - off);
      if (used == 0) break;
      off += used;
    }
  }

  // Reads whatever is there, waiting up to TIMEOUT_MS for the first byte.
  // Returns the number of bytes read.
  size_t pump(int timeout_ms) {
    if (eof) {
      // With nothing left to read, a caller that loops until a deadline would spin at full speed;
      // the short sleep prevents that.
      if (timeout_ms > 0)
        std::this_thread::sleep_for(milliseconds(std::min(timeout_ms, 5)));
      return 0;
    }
    if (!hup) {
      struct pollfd pfd = {master, POLLIN, 0};
      int pr = poll(&pfd, 1, timeout_ms);
      if (pr <= 0) return 0;  // timeout, or EINTR: the caller loops
    } else if (timeout_ms > 0) {
      // No slave fd is open (poll would only say POLLHUP), but the program
      // may still open /dev/tty again: look once in a while.
      std::this_thread::sleep_for(milliseconds(std::min(timeout_ms, 5)));
    }
    size_t total = 0;
    char buf[65536];
    // Empties the master until EAGAIN, which needs the non-blocking mode set in the constructor.
    // Data after a hang-up clears hup, since some process has opened the terminal again.
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        hup = false;
        feed(buf, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // EIO (or 0): every slave fd is closed. Final once the child is gone.
      hup = true;
      if (reap()) eof = true;
      break;
    }
    return total;
  }

  int slice(Clock::time_point deadline) const {
    return std::min(ms_left(deadline), kPollSliceMs);
  }

  // Waits for the exit and for the output that follows it. Done means either end of file, or 300
  // ms without output since the exit or the last byte, whichever is later. If the child exits at
  // 1000 ms and a grandchild writes at 1200 ms, the wait ends at about 1500 ms. At the deadline
  // the answer is just whether the child has ended.
  bool pump_exit(Clock::time_point deadline) {
    Clock::time_point last = Clock::now();
    bool was_reaped = reaped;
    for (;;) {
      bool r = reap();
      if (r && !was_reaped) {
        was_reaped = true;
        last = Clock::now();
      }
      if (r && eof) return true;
      if (r && Clock::now() - last >= kDrainQuiet) return true;
      if (Clock::now() >= deadline) return r;
      if (pump(slice(deadline)) > 0) last = Clock::now();
    }
  }

  VTermScreenCell get(int r, int c) const {
    VTermScreenCell cell;
    memset(&cell, 0, sizeof cell);
    VTermPos pos = {r, c};
    vterm_screen_get_cell(screen, pos, &cell);
    return cell;
  }

  // Turns a bad position into a test failure instead of an exception, so the test goes on and the
  // caller returns an empty value.
  bool in_range(int r, int c, const char* what) const {
    if (r >= 0 && r < rows && c >= 0 && c < cols) return true;
    ADD_FAILURE() << "Term::" << what << ": (" << r << "," << c
                  << ") is off the " << rows << "x" << cols << " screen";
    return false;
  }

  // libvterm marks the second cell of a double-width character with an all-ones value in chars[0].
  // Such a cell has no text of its own and must not be encoded.
  static bool continuation(const VTermScreenCell& cell) {
    return cell.chars[0] == static_cast<uint32_t>(-1);
  }

  static std::string chars_of(const VTermScreenCell& cell) {
    std::string s;
    if (continuation(cell)) return s;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
      append_utf8(s, cell.chars[i]);
    return s;
  }

  // libvterm fills erased cells (ED, EL, ECH, scrolled-in lines) with the
  // whole current pen, bold included; xterm takes only the colours. An
  // empty cell, erased and never written, is therefore normal intensity
  // here, whatever pen erased it. A space that was written keeps its pen.
  static bool bold_of(const VTermScreenCell& cell) {
    return cell.attrs.bold && cell.chars[0] != 0;
  }

  static bool blank(const VTermScreenCell& cell) {
    return !continuation(cell) && (cell.chars[0] == 0 || cell.chars[0] == ' ');
  }

  // Number of cells of row R up to and including its last non-blank.
  int used_cells(int r) const {
    int last = -1;
    for (int c = 0; c < cols; ++c)
      if (!blank(get(r, c))) last = c;
    return last + 1;
  }

  // Text of a row without its trailing blanks. Gaps the cursor jumped over become spaces, so text
  // keeps its distance. A wide character takes two cells but appears once, so an index into the
  // string can differ from the column.
  std::string row_text(int r) const {
    std::string s;
    int n = used_cells(r);
    for (int c = 0; c < n; ++c) {
      VTermScreenCell cell = get(r, c);
      if (continuation(cell)) continue;
      if (cell.chars[0] == 0)
        s += ' ';
      else
        s += chars_of(cell);
    }
    return s;
  }

  // Joins the rows with newlines and drops empty rows at the bottom, while empty rows above text
  // stay. Text in rows 0 and 2 alone gives "a\n\nb".
  std::string screen_text() const {
    std::vector<std::string> all;
    for (int r = 0; r < rows; ++r) all.push_back(row_text(r));
    while (!all.empty() && all.back().empty()) all.pop_back();
    std::string s;
    for (size_t i = 0; i < all.size(); ++i) {
      if (i) s += '\n';
      s += all[i];
    }
    return s;
  }

  bool term_attrs(struct termios* t) const {
    if (master < 0 || tcgetattr(master, t) != 0) {
      ADD_FAILURE() << "Term: tcgetattr on the master failed: "
                    << errno_text(errno);
      return false;
    }
    return true;
  }

  bool job_stopped() const {
    if (reaped || job_pid <= 0) return false;
    std::string stat;
    try {
      stat = read_file("/proc/" + std::to_string(job_pid) + "/stat");
    } catch (const std::exception&) {
      return false;
    }
    // The command name stands in parentheses and may itself contain ")", so the last one is
    // searched for. In "123 (kestal) T 1" the state letter is two characters after it. T is
    // stopped by a signal, t is stopped by a tracer.
    size_t p = stat.rfind(')');
    if (p == std::string::npos || p + 2 >= stat.size()) return false;
    char st = stat[p + 2];
    return st == 'T' || st == 't';
  }
};

Term::Term(const Options& opt) : impl_(new Impl) {
  Impl& m = *impl_;
  // A constructor that throws does not get its destructor run, so the catch block deletes impl_.
  // ~Impl then kills the child if there is one and closes the master, whichever step failed.
  try {
    if (opt.rows < 1 || opt.cols < 1) fail("bad terminal size");
    m.rows = opt.rows;
    m.cols = opt.cols;
    m.job_control = opt.job_control;
    ignore_sigpipe_once();
    Prepared p = prepare(opt);

    int slave = -1;
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_row = static_cast<unsigned short>(opt.rows);
    ws.ws_col = static_cast<unsigned short>(opt.cols);
    open_pty(&m.master, &slave, ws);
    if (opt.unprivileged) {
      // The unprivileged program may then also open its terminal by name.
      if (fchown(slave, 65534, 65534) != 0) { /* not essential */ }
    }

    int ep[2];
    if (pipe2(ep, O_CLOEXEC) != 0) {
      ::close(slave);
      fail("pipe: " + errno_text(errno));
    }

    pid_t pid = fork();
    if (pid < 0) {
      int e = errno;
      ::close(slave);
      ::close(ep[0]);
      ::close(ep[1]);
      fail("fork: " + errno_text(e));
    }
    if (pid == 0) {
      block_all_signals();
      ::close(ep[0]);
      ::close(m.master);
      // New session, the pty as controlling terminal, on fds 0, 1 and 2.
      if (setsid() < 0) child_fail(ep[1], kStSetsid, errno);
      if (ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(ep[1], kStTty, errno);
      if (!move_fd(slave, 0) || dup2(0, 1) < 0 || dup2(0, 2) < 0)
        child_fail(ep[1], kStTty, errno);
      if (opt.job_control) job_shell(p, ep[1]);
      child_exec(p, ep[1]);
    }
    ::close(slave);
    ::close(ep[1]);
    // Recorded before the start report is read: if that throws or reports a failure, ~Impl needs
    // the pid to kill and reap the child. The slave and the write end were closed just before,
    // since copies held here would hide the hang-up and the end of file.
    m.pid = pid;
    m.job_pid = pid;
    StartReport rep;
    try {
      rep = read_start_report(ep[0]);
    } catch (...) {
      ::close(ep[0]);
      throw;
    }
    ::close(ep[0]);
    if (opt.job_control && rep.job_pid > 0) m.job_pid = rep.job_pid;
    if (rep.failed) fail(describe_start_failure(p, rep));
    set_nonblock(m.master);

    m.vt = vterm_new(opt.rows, opt.cols);
    if (!m.vt) fail("vterm_new failed");
    vterm_set_utf8(m.vt, 1);
    m.screen = vterm_obtain_screen(m.vt);
    m.state = vterm_obtain_state(m.vt);
    vterm_screen_reset(m.screen, 1);
    // Set after the reset, when master is ready and non-blocking, so that replies to the program's
    // queries have somewhere to go.
    vterm_output_set_callback(m.vt, &Impl::on_output, impl_);
  } catch (...) {
    delete impl_;
    impl_ = nullptr;
    throw;
  }
}

Term::~Term() { delete impl_; }

// Writes all bytes, within 10 s in total. It returns early, without a test failure, when the other
// side is gone, so a test that needs the input to arrive must check its effect.
void Term::send(const std::string& bytes) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t off = 0;
  while (off < bytes.size()) {
    if (m.eof) return;  // nobody on the other side any more
    ssize_t n = ::write(m.master, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "Term::send: the program did not take the input ("
                      << (bytes.size() - off) << " bytes left)";
        return;
      }
      // Keep reading its output meanwhile, so it cannot block on us.
      struct pollfd pfd = {m.master, POLLOUT, 0};
      m.pump(0);
      poll(&pfd, 1, kPollSliceMs);
      continue;
    }
    return;  // EIO: the slave side is gone
  }
}

bool Term::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The screen is checked before the end and the deadline, so text already shown succeeds even
    // with a timeout of 0. The text is matched against joined rows: a match across two rows needs
    // the "\n" in it.
    if (m.screen_text().find(text) != std::string::npos) return true;
    if (m.eof && m.reap()) return false;  // nothing more will come
    if (Clock::now() >= deadline) return false;
    m.reap();
    m.pump(m.slice(deadline));
  }
}

// Returns once no output has come for "quiet", and gives up after 10 s if the program keeps
// writing. Each piece of output restarts the quiet period. It reports nothing, so the caller looks
// at the screen afterwards.
void Term::settle(std::chrono::milliseconds quiet) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  auto last = Clock::now();
  for (;;) {
    m.reap();
    if (m.eof) return;
    auto now = Clock::now();
    if (now - last >= quiet || now >= deadline) return;
    auto quiet_end = last + quiet;
    int wait = std::min(ms_left(quiet_end), m.slice(deadline));
    // At least 1 ms, because the time left is rounded down to 0 just before the end and the loop
    // would then spin.
    if (m.pump(std::max(wait, 1)) > 0) last = Clock::now();
  }
}

bool Term::wait_exit(std::chrono::milliseconds timeout) {
  return impl_->pump_exit(Clock::now() + timeout);
}

bool Term::running() {
  Impl& m = *impl_;
  m.pump(0);
  return !m.reap();
}

// Takes canonical mode being off as raw mode; echo is not looked at. The settings are read through
// the master, which shares them with the slave. Output already there is taken in before returning,
// so the screen is current.
bool Term::wait_raw(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    struct termios t;
    if (tcgetattr(m.master, &t) == 0 && !(t.c_lflag & ICANON)) {
      m.pump(0);
      return true;
    }
    if (m.reap() && m.eof) return false;
    if (Clock::now() >= deadline) return false;
    // The mode change makes no output; look again soon.
    m.pump(std::min(m.slice(deadline), 5));
  }
}

bool Term::wait_stopped(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (m.job_stopped()) {
      m.pump(0);
      return true;
    }
    // A program that has ended cannot stop any more, so there is no point in waiting for the
    // deadline.
    if (m.reap()) return false;
    if (Clock::now() >= deadline) return false;
    m.pump(std::min(m.slice(deadline), 5));
  }
}

bool Term::stopped() {
  impl_->pump(0);
  return impl_->job_stopped();
}

// Gives -1 while the child has not been collected, and also when a signal ended it. Being const it
// does not check for an exit itself, so call wait_exit or running first.
int Term::exit_code() const {
  const Impl& m = *impl_;
  if (!m.reaped || !WIFEXITED(m.status)) return -1;
  return WEXITSTATUS(m.status);
}

int Term::term_signal() const {
  const Impl& m = *impl_;
  if (!m.reaped || !WIFSIGNALED(m.status)) return 0;
  return WTERMSIG(m.status);
}

int Term::pid() const { return impl_->job_pid; }

void Term::signal(int sig) {
  Impl& m = *impl_;
  if (m.reap()) return;  // gone: its pid may belong to someone else now
  if (m.job_pid > 0) kill(m.job_pid, sig);
}

std::string Term::row(int r) const {
  if (!impl_->in_range(r, 0, "row")) return std::string();
  return impl_->row_text(r);
}

std::vector<std::string> Term::rows() const {
  std::vector<std::string> out;
  for (int r = 0; r < impl_->rows; ++r) out.push_back(impl_->row_text(r));
  return out;
}

std::string Term::text() const { return impl_->screen_text(); }

Cell Term::cell(int r, int c) const {
  Cell out;
  if (!impl_->in_range(r, c, "cell")) return out;
  VTermScreenCell cell = impl_->get(r, c);
  out.ch = Impl::chars_of(cell);
  // The second half of a wide character takes its weight from the cell to the left, so both halves
  // report the same.
  out.bold = Impl::continuation(cell) && c > 0
                 ? Impl::bold_of(impl_->get(r, c - 1))
                 : Impl::bold_of(cell);
  return out;
}

// One mark per cell, up to the last non-blank: H bold text, "." normal text, h a bold space, a
// space for a normal blank. Bold "ab", a normal space, then normal "c" gives "HH .". Positions are
// columns, unlike in row().
std::string Term::bold_map(int r) const {
  std::string out;
  if (!impl_->in_range(r, 0, "bold_map")) return out;
  int n = impl_->used_cells(r);
  char prev = '.';
  for (int c = 0; c < n; ++c) {
    VTermScreenCell cell = impl_->get(r, c);
    char mark;
    if (Impl::continuation(cell))
      mark = prev;  // second half of a wide character
    else if (Impl::blank(cell))
      mark = Impl::bold_of(cell) ? 'h' : ' ';
    else
      mark = Impl::bold_of(cell) ? 'H' : '.';
    out += mark;
    prev = mark;
  }
  return out;
}

// Collects each stretch of neighbouring bold cells as text. A written bold space continues a run,
// while a normal space or an erased cell ends it. Two bold words with a normal space between them
// are therefore two runs. A run that reaches the last used cell is added after the loop.
std::vector<std::string> Term::bold_runs(int r) const {
  std::vector<std::string> runs;
  if (!impl_->in_range(r, 0, "bold_runs")) return runs;
  int n = impl_->used_cells(r);
  std::string cur;
  bool in_run = false;
  bool prev_bold = false;
  for (int c = 0; c < n; ++c) {
    VTermScreenCell cell = impl_->get(r, c);
    bool cont = Impl::continuation(cell);
    bool bold = cont ? prev_bold : Impl::bold_of(cell);
    prev_bold = bold;
    if (bold) {
      in_run = true;
      if (!cont) cur += Impl::chars_of(cell);
    } else if (in_run) {
      runs.push_back(cur);
      cur.clear();
      in_run = false;
    }
  }
  if (in_run) runs.push_back(cur);
  return runs;
}

int Term::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return pos.row;
}

int Term::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return pos.col;
}

// The pen as it stands now, which applies to the next character written, not to what is on the
// screen. It shows whether the program turned bold off again.
bool Term::pen_bold() const {
  VTermValue val;
  memset(&val, 0, sizeof val);
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BOLD, &val);
  return val.boolean != 0;
}

const std::string& Term::raw() const { return impl_->raw; }

bool Term::canonical() const {
  struct termios t;
  // If the settings cannot be read, term_attrs records a test failure and the false returned here
  // means nothing.
  if (!impl_->term_attrs(&t)) return false;
  return (t.c_lflag & ICANON) != 0;
}

bool Term::echo() const {
  struct termios t;
  if (!impl_->term_attrs(&t)) return false;
  return (t.c_lflag & ECHO) != 0;
}

// ---------------------------------------------------------------- detached

Detached run_detached(const Options& opt, const std::string& stdin_bytes,
                      std::chrono::milliseconds timeout) {
  ignore_sigpipe_once();
  Prepared p = prepare(opt);
  Detached res;

  // Starting at -1 lets close_all run at any point, also when only some of the pipes were made.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, ep[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1],
                    &ep[0], &ep[1]})
      close_fd(*fd);
  };
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0 || pipe2(ep, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    fail("pipe: " + errno_text(e));
  }

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    fail("fork: " + errno_text(e));
  }
  if (pid == 0) {
    block_all_signals();
    // A new session has no controlling terminal, so opening /dev/tty fails in the program. It also
    // makes the child leader of its own process group, which the kill(-pid) at the timeout relies
    // on.
    if (setsid() < 0) child_fail(ep[1], kStSetsid, errno);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ::close(ep[0]);
    // The pipes were made while 0-2 were open, so they are all above 2.
    if (!move_fd(in[0], 0) || !move_fd(out[1], 1) || !move_fd(err[1], 2))
      child_fail(ep[1], kStTty, errno);
    child_exec(p, ep[1]);
  }
  // The child's ends must be closed here: a kept write end of out or err would mean no end of
  // file, and a kept ep[1] would stall read_start_report.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(ep[1]);

  StartReport rep;
  try {
    rep = read_start_report(ep[0]);
  } catch (...) {
    kill(pid, SIGKILL);
    int st;
    reap_blocking(pid, &st, milliseconds(5000));
    close_all();
    throw;
  }
  close_fd(ep[0]);
  if (rep.failed) {
    int st;
    reap_blocking(pid, &st, milliseconds(5000));
    close_all();
    fail(describe_start_failure(p, rep));
  }

  size_t in_off = 0;
  // No input means immediate end of file for the program. Otherwise the pipe is non-blocking,
  // since input larger than the pipe holds would block the harness while the program blocks on its
  // own output.
  if (stdin_bytes.empty())
    close_fd(in[1]);
  else
    set_nonblock(in[1]);
  set_nonblock(out[0]);
  set_nonblock(err[0]);

  // The time limit counts from the moment the program was started, not from the fork. One loop
  // feeds the input, collects both outputs and watches for the exit, so no full pipe can hold up
  // the others.
  auto deadline = Clock::now() + timeout;
  bool reaped = false;
  int status = 0;
  Clock::time_point last = Clock::now();
  char buf[65536];
  for (;;) {
    if (!reaped) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        forget_faketime_state(pid);
        last = Clock::now();
        close_fd(in[1]);  // nobody will read it any more
      }
    }
    if (reaped && out[0] < 0 && err[0] < 0) break;
    // A grandchild may keep the pipes open: stop once the output is quiet.
    if (reaped && Clock::now() - last >= kDrainQuiet) break;
    if (Clock::now() >= deadline) {
      // Only a program still running at the deadline counts as timed out. One that has ended, with
      // output still trickling in, keeps its normal result. After a timeout, term_signal normally
      // shows SIGKILL.
      if (!reaped) {
        res.timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        if (reap_blocking(pid, &status, milliseconds(5000))) reaped = true;
      }
      break;
    }

    // Built anew each round from the descriptors still open; an index of -1 means that stream is
    // finished. poll may also return for a hang-up or an error, so any revents leads to a read or
    // write, which finds out which it was.
    struct pollfd pfds[3];
    int nf = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in[1] >= 0) {
      idx_in = nf;
      pfds[nf++] = {in[1], POLLOUT, 0};
    }
    if (out[0] >= 0) {
      idx_out = nf;
      pfds[nf++] = {out[0], POLLIN, 0};
    }
    if (err[0] >= 0) {
      idx_err = nf;
      pfds[nf++] = {err[0], POLLIN, 0};
    }
    int slice = std::min(ms_left(deadline), kPollSliceMs);
    // The program may close its streams and run on. With nothing to poll, the sleep stands in for
    // it, so the loop keeps looking for the exit without spinning.
    int pr = nf ? poll(pfds, static_cast<nfds_t>(nf), slice)
                : (std::this_thread::sleep_for(milliseconds(std::max(slice, 1))), 0);
    if (pr <= 0) continue;

    if (idx_in >= 0 && pfds[idx_in].revents) {
      ssize_t n = ::write(in[1], stdin_bytes.data() + in_off,
                          stdin_bytes.size() - in_off);
      if (n > 0) in_off += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) ||
          in_off >= stdin_bytes.size())
        close_fd(in[1]);  // all given, or the program closed its end
    }
    auto drain = [&](int idx, int& fd, std::string& dst) {
      if (idx < 0 || !pfds[idx].revents) return;
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          dst.append(buf, static_cast<size_t>(n));
          last = Clock::now();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of file or a read error: close_fd sets the caller's descriptor to -1, which drops it
        // from the next poll set and counts towards the end of the loop.
        close_fd(fd);
        return;
      }
    };
    drain(idx_out, out[0], res.out);
    drain(idx_err, err[0], res.err);
  }
  close_all();

  if (reaped) {
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.term_signal = WTERMSIG(status);
  }
  return res;
}

// Reads back what the recorder script logged: one entry per call, holding its arguments without
// argument zero. A log that does not exist means the script was not run and gives an empty list.
std::vector<std::vector<std::string>> recorded_runs(const TempDir& dir,
                                                    const std::string& log) {
  std::vector<std::vector<std::string>> runs;
  if (!dir.exists(log)) return runs;
  const std::string text = dir.read(log);
  std::vector<std::string> cur;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // The end mark closes a call. Lines after the last mark belong to an unfinished call and are
    // not returned.
    if (line == "--") {
      runs.push_back(cur);
      cur.clear();
      first = true;
    } else if (first) {
      first = false;  // a script's argument zero is the path the system used
    } else {
      EXPECT_GE(line.size(), 2u) << "recorder line " << line;
      // Strips the brackets: "[b c]" has length 5, so three characters from index 1 give "b c",
      // and "[]" gives an empty argument.
      cur.push_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : line);
    }
  }
  return runs;
}

}  // namespace kt
