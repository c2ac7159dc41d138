// Starting the program under test: environment, streams, credentials and
// the report of a start that failed.
#include "launch.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifndef KESTAL_BIN
#define KESTAL_BIN "kestal"
#endif

namespace kt {

const char* kestal_bin() { return KESTAL_BIN; }

namespace detail {

using std::chrono::milliseconds;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

void set_nonblock(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

namespace {

// Pipe-based report from the child before exec.
enum MsgKind : int { kMsgError = 1, kMsgPid = 2 };
struct ChildMsg {
  int kind;
  int stage;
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

std::string current_dir() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) fail("getcwd: " + errno_text(errno));
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string absolute(const std::string& p) {
  if (p.empty()) return current_dir();
  if (p[0] == '/') return p;
  return current_dir() + "/" + p;
}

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

// Does the dynamic loader start PATH (an ELF file with an interpreter), so
// that LD_PRELOAD reaches it? A static program ignores LD_PRELOAD.
bool takes_preload(const char* path) {
  std::string elf;
  try {
    elf = read_file(path);
  } catch (const std::exception&) {
    return true;  // not readable here: exec will tell
  }
  if (elf.size() < EI_NIDENT || elf.compare(0, SELFMAG, ELFMAG) != 0) return true;  // a script
  auto has_interp = [&elf](auto ehdr, auto phdr) {
    using Ehdr = decltype(ehdr);
    using Phdr = decltype(phdr);
    if (elf.size() < sizeof(Ehdr)) return false;
    std::memcpy(&ehdr, elf.data(), sizeof ehdr);
    for (unsigned i = 0; i < ehdr.e_phnum; ++i) {
      const std::size_t at = ehdr.e_phoff + std::size_t{i} * ehdr.e_phentsize;
      if (at + sizeof(Phdr) > elf.size()) return false;
      std::memcpy(&phdr, elf.data() + at, sizeof phdr);
      if (phdr.p_type == PT_INTERP) return true;
    }
    return false;
  };
  if (elf[EI_CLASS] == ELFCLASS64) return has_interp(Elf64_Ehdr{}, Elf64_Phdr{});
  return has_interp(Elf32_Ehdr{}, Elf32_Phdr{});
}

bool valid_date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

std::string resolve_program(const std::string& p) {
  if (p.find('/') != std::string::npos) return p;
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string c = std::string(dir) + p;
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return p;
}

void close_from(unsigned lo, unsigned hi) {
  if (lo > hi) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, lo, hi, 0) == 0) return;
#endif
  struct rlimit rl;
  unsigned top = 4096;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < 1u << 20)
    top = static_cast<unsigned>(rl.rlim_cur);
  if (hi > top) hi = top;
  for (unsigned fd = lo; fd <= hi; ++fd) ::close(static_cast<int>(fd));
}

// The uid and gid of an unprivileged run.
constexpr uid_t kNobody = 65534;

// May uid/gid 65534 (with no supplementary groups) search or read what
// MODE, OWNER and GROUP allow? BIT is S_IXOTH or S_IROTH.
bool nobody_may(const struct stat& sb, mode_t other_bit) {
  if (sb.st_uid == kNobody) return sb.st_mode & (other_bit << 6);
  if (sb.st_gid == kNobody) return sb.st_mode & (other_bit << 3);
  return sb.st_mode & other_bit;
}

// Why the unprivileged user cannot start PATH (every directory on the way
// must let it pass), or "" when it can.
std::string unreachable_why(const std::string& path) {
  std::string at;
  std::size_t from = 1;
  while (true) {
    const std::size_t slash = path.find('/', from);
    const bool last = slash == std::string::npos;
    at = last ? path : path.substr(0, slash);
    struct stat sb;
    if (stat(at.c_str(), &sb) != 0) return "";  // exec will tell
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(sb.st_mode & 07777));
    if (!last && !nobody_may(sb, S_IXOTH))
      return "the directory " + at + " (mode " + mode + ", owner " +
             std::to_string(sb.st_uid) + ") cannot be entered by uid 65534";
    if (last) {
      if (S_ISDIR(sb.st_mode)) {
        if (!nobody_may(sb, S_IXOTH))
          return "the directory " + at + " (mode " + mode + ") cannot be entered by uid 65534";
      } else if (!nobody_may(sb, S_IXOTH)) {
        return at + " (mode " + mode + ") cannot be executed by uid 65534";
      }
      return "";
    }
    from = slash + 1;
  }
}

// The program under test where an unprivileged run can start it. The build
// tree may sit where uid 65534 cannot enter (a clone in /root, or in a home
// folder of mode 0700), so it is copied, once per test process, into a
// folder everyone can enter, removed again when the tests end.
class ReachableCopy {
 public:
  const std::string& path() {
    if (path_.empty()) make();
    return path_;
  }
  ~ReachableCopy() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  void make() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestal-bin-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) fail("mkdtemp " + tmpl + ": " + errno_text(errno));
    dir_ = buf.data();
    if (chmod(dir_.c_str(), 0755) != 0) fail("chmod " + dir_ + ": " + errno_text(errno));
    const std::string copy = dir_ + "/kestal";
    std::error_code ec;
    std::filesystem::copy_file(kestal_bin(), copy, ec);
    if (ec) fail("copy " + std::string(kestal_bin()) + " to " + copy + ": " + ec.message());
    if (chmod(copy.c_str(), 0755) != 0) fail("chmod " + copy + ": " + errno_text(errno));
    path_ = copy;
  }
  std::string dir_, path_;
};

const std::string& reachable_kestal_bin() {
  static ReachableCopy copy;
  return copy.path();
}

}  // namespace

Prepared prepare(const Options& opt) {
  Prepared p;
  p.program = opt.program.empty() ? std::string(kestal_bin())
                                  : resolve_program(opt.program);
  p.argv_s.push_back(opt.program.empty() ? std::string("kestal") : opt.program);
  for (const auto& a : opt.args) p.argv_s.push_back(a);

  p.cwd = absolute(opt.cwd);
  std::map<std::string, std::string> env;
  env["PATH"] = "/usr/bin:/bin";
  env["TERM"] = "xterm";
  env["HOME"] = p.cwd;
  env["LC_ALL"] = "C";
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  if (!opt.today.empty()) {
    if (!valid_date(opt.today))
      fail("Options::today must be YYYY-MM-DD, got \"" + opt.today + "\"");
    if (faketime_lib().empty())
      fail("libfaketime.so.1 not found (install the Debian package faketime)");
    if (getenv(kNoFaketimeEnv))
      fail("this test fakes the date, but it is labelled nofaketime: drop the "
           "_NoFakeTime at the end of its name");
    if (!takes_preload(kestal_bin()))
      fail(std::string(kestal_bin()) +
           " is statically linked and cannot take libfaketime, so a test that fakes "
           "the date cannot run against it (run ctest -L nofaketime there)");
    env["LD_PRELOAD"] = faketime_lib();
    env["FAKETIME"] = "@" + opt.today + " 12:00:00";
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  }
  for (const auto& kv : opt.env) {
    if (kv.first.empty() || kv.first.find('=') != std::string::npos)
      fail("bad environment variable name \"" + kv.first + "\"");
    if (kv.second)
      env[kv.first] = *kv.second;
    else
      env.erase(kv.first);
  }
  for (const auto& kv : env) p.envp_s.push_back(kv.first + "=" + kv.second);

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
  if (p.unprivileged) {
    // The program under test, wherever it is named (also as an argument of
    // a shell or of prlimit), is started from its reachable copy.
    const std::string bin = kestal_bin();
    if (p.program == bin) p.program = reachable_kestal_bin();
    for (auto& a : p.argv_s)
      if (a == bin) a = reachable_kestal_bin();
    p.argv.clear();
    for (auto& s : p.argv_s) p.argv.push_back(&s[0]);
    p.argv.push_back(nullptr);
    for (const std::string& what : {p.program, p.cwd}) {
      const std::string why = unreachable_why(what);
      if (!why.empty())
        fail("an unprivileged run cannot reach " + what + ": " + why +
             " (copy it to a folder everyone can enter, such as a TempDir)");
    }
  }
  return p;
}

// ---- child side (async-signal-safe only) ----

[[noreturn]] void child_fail(int errfd, int stage, int err) {
  ChildMsg m{kMsgError, stage, err, 0};
  ssize_t r;
  do {
    r = ::write(errfd, &m, sizeof m);
  } while (r < 0 && errno == EINTR);
  _exit(127);
}

// Puts FD at TARGET (without close-on-exec) and closes FD.
bool move_fd(int fd, int target) {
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

void block_all_signals() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}

// Final setup of the program's process and exec. fds 0-2 are already the
// terminal or the pipes.
[[noreturn]] void child_exec(const Prepared& p, int errfd) {
  if (chdir(p.cwd.c_str()) != 0) child_fail(errfd, kStChdir, errno);
  umask(022);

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
  if (p.stdin_closed) ::close(0);
  if (p.stdout_closed) ::close(1);

  // Everything else the test process had open stays behind.
  if (errfd > 3) close_from(3, static_cast<unsigned>(errfd) - 1);
  close_from(static_cast<unsigned>(errfd) + 1, ~0u);

  if (p.unprivileged) {
    if (setgroups(0, nullptr) != 0) child_fail(errfd, kStSetgroups, errno);
    if (setgid(65534) != 0) child_fail(errfd, kStSetgid, errno);
    if (setuid(65534) != 0) child_fail(errfd, kStSetuid, errno);
  }

  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);  // fails harmlessly for KILL, STOP, RT gaps
  }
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
    setpgid(0, 0);
    // SIGTTOU is blocked, so a not-yet-foreground group may take the tty.
    if (tcsetpgrp(0, getpid()) != 0) child_fail(errfd, kStTty, errno);
    child_exec(p, errfd);
  }
  setpgid(job, job);  // may fail once the job has exec'd; that is fine
  ChildMsg m{kMsgPid, 0, 0, static_cast<int>(job)};
  ssize_t r;
  do {
    r = ::write(errfd, &m, sizeof m);
  } while (r < 0 && errno == EINTR);
  ::close(errfd);
  close_from(3, ~0u);

  int st = 0;
  for (;;) {
    pid_t w = waitpid(job, &st, 0);
    if (w == job) {
      forget_faketime_state(job);
      break;
    }
    if (w < 0 && errno != EINTR) _exit(127);
  }
  if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) {
    int sig = WTERMSIG(st);
    struct rlimit nocore = {0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    signal(sig, SIG_DFL);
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

// Reads the child's report until the pipe closes (exec happened) or it
// reports a failure.
StartReport read_start_report(int rfd) {
  StartReport rep;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  ChildMsg m;
  size_t have = 0;
  for (;;) {
    struct pollfd pfd = {rfd, POLLIN, 0};
    int pr = poll(&pfd, 1, ms_left(deadline));
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) fail("child did not reach exec within 10 s");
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

void ignore_sigpipe_once() {
  static bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

std::string describe_start_failure(const Prepared& p, const StartReport& rep) {
  return std::string("cannot start ") + p.program + ": " +
         stage_name(rep.stage) + ": " + errno_text(rep.err);
}

}  // namespace detail

std::string today_word() {
  std::time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char b[16];
  std::strftime(b, sizeof b, "%Y%m%d", &t);
  return b;
}

Options options_in(const TempDir& dir, std::vector<std::string> args) {
  Options o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  o.rows = 50;
  return o;
}

Options options_on_day(const TempDir& dir, std::vector<std::string> args, const std::string& day) {
  Options o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.env["PATH"] = "/usr/bin:/bin";
  o.today = day;
  o.rows = 50;
  return o;
}

Options through_shell(Options o, const std::string& setup) {
  std::vector<std::string> args = {"-c", setup + "\nexec \"$0\" \"$@\"", kestal_bin()};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.args = args;
  o.program = "/bin/sh";
  return o;
}

}  // namespace kt
