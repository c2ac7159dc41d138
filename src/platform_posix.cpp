// The platform layer for POSIX systems.
#include "platform.h"
#include "platform_rules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/kd.h>
#endif

extern char** environ;

namespace plat {

namespace {

// ---- Writing whole buffers -------------------------------------------------

// Writes all N bytes; the error number of a write that failed, else 0.
int write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;  // nowhere left to show it; the run goes on
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// While it lives, a pipe without a reader (SIGPIPE) and the file size limit
// (SIGXFSZ) make a write fail instead of ending the program.
class WritesMayFail {
 public:
  WritesMayFail() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
    sigaction(SIGXFSZ, &ignore, &old_xfsz_);
  }
  ~WritesMayFail() {
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  }
  WritesMayFail(const WritesMayFail&) = delete;
  WritesMayFail& operator=(const WritesMayFail&) = delete;

 private:
  struct sigaction old_pipe_, old_xfsz_;
};

// ---- Console ---------------------------------------------------------------

enum class ConsoleKind { unknown, terminal, dumb_terminal, stream };

struct Console {
  ConsoleKind kind = ConsoleKind::unknown;
  int fd = -1;
  std::size_t used = 0;  // bytes waiting in buf
  char buf[kConBuffer];
};

Console con;

// Adds LEN bytes to the console buffer, writing it out when it is full.
void con_put(const char* text, std::size_t len) {
  const buffer_step step = fixed_buffer_step(con.used, len, kConBuffer);
  if (step != buffer_step::add) {
    con_flush();
    if (step == buffer_step::flush_then_write) {
      write_all(con.fd, text, len);
      return;
    }
  }
  std::memcpy(con.buf + con.used, text, len);
  con.used += len;
}

// Opens the console at its first use.
void con_open() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    con.fd = fd;
    std::string term;
    con.kind = (get_env(env_var::term, term) && term == "dumb") ? ConsoleKind::dumb_terminal
                                                                 : ConsoleKind::terminal;
  } else {
    con.fd = 2;
    con.kind = ConsoleKind::stream;
  }
}

// Every console write calls this: the check stays small enough to inline.
inline void con_init() {
  if (con.kind == ConsoleKind::unknown) con_open();
}

void con_escape(const char* seq) {
  con_init();
  if (con.kind == ConsoleKind::terminal) con_put(seq, std::strlen(seq));
}

// ---- Standard output ---------------------------------------------------------

struct Output {
  bool init = false;
  bool tty = false;
  held_output buf;
  int error = 0;  // of the first write that failed
};

Output out;

void out_put(const char* text, std::size_t len) {
  WritesMayFail guard;
  const int e = write_all(1, text, len);
  if (e != 0 && out.error == 0) out.error = e;
}

// True when standard output and the console reach the same file.
bool out_shares_console() {
  static int shared = -1;
  if (shared < 0) {
    con_init();
    struct stat a, b;
    shared = fstat(1, &a) == 0 && fstat(con.fd, &b) == 0 && a.st_dev == b.st_dev &&
             a.st_ino == b.st_ino;
  }
  return shared == 1;
}

// ---- Terminal modes during a key wait -----------------------------------------

struct termios saved_modes;
volatile sig_atomic_t modes_changed = 0;
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction old_actions[4];
struct sigaction old_tstp;
struct termios raw_modes;

// The settings a key wait changes.
constexpr tcflag_t kWaitLflags = ICANON | ECHO;
constexpr tcflag_t kWaitIflags = ICRNL | INLCR | IGNCR;

// The input, output and local modes and the read settings (the control
// modes are left out: a terminal may report its line settings otherwise
// than they were set).
bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Puts back what a key wait changed, but only while the terminal is still
// in the modes the wait set: another program reading the same terminal (a
// pager the listing is piped to) may have set its own since. Safe in a
// signal handler.
void restore_modes() {
  if (!modes_changed) return;
  struct termios now;
  if (tcgetattr(0, &now) != 0 || !same_modes(now, raw_modes)) return;
  now.c_lflag = (now.c_lflag & ~kWaitLflags) | (saved_modes.c_lflag & kWaitLflags);
  now.c_iflag = (now.c_iflag & ~kWaitIflags) | (saved_modes.c_iflag & kWaitIflags);
  now.c_cc[VMIN] = saved_modes.c_cc[VMIN];
  now.c_cc[VTIME] = saved_modes.c_cc[VTIME];
  tcsetattr(0, TCSANOW, &now);
}

extern "C" void on_end_signal(int sig) {
  // Put the terminal back, then end as the default action does.
  restore_modes();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

extern "C" void on_stop_signal(int) {
  int saved = errno;
  restore_modes();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until fg
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  if (modes_changed) tcsetattr(0, TCSANOW, &raw_modes);
  errno = saved;
}

void enter_key_modes() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) {
    sigaction(kEndSignals[i], nullptr, &old_actions[i]);
    // A signal the caller ignores stays ignored.
    if (old_actions[i].sa_handler != SIG_IGN) sigaction(kEndSignals[i], &sa, nullptr);
  }
  sigaction(SIGTSTP, nullptr, &old_tstp);
  sa.sa_handler = on_stop_signal;
  if (old_tstp.sa_handler != SIG_IGN) sigaction(SIGTSTP, &sa, nullptr);
  raw_modes = saved_modes;
  raw_modes.c_lflag &= static_cast<tcflag_t>(~kWaitLflags);
  raw_modes.c_iflag &= static_cast<tcflag_t>(~kWaitIflags);
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;
  // Marked first: a signal that comes once the modes are set puts them back.
  modes_changed = 1;
  tcsetattr(0, TCSANOW, &raw_modes);
}

void leave_key_modes() {
  restore_modes();
  modes_changed = 0;
  for (int i = 0; i < 4; ++i) {
    if (old_actions[i].sa_handler != SIG_IGN) sigaction(kEndSignals[i], &old_actions[i], nullptr);
  }
  if (old_tstp.sa_handler != SIG_IGN) sigaction(SIGTSTP, &old_tstp, nullptr);
}

// One byte from standard input: the byte, -1 at the end of input, -3 on an
// error. With TIMEOUT_MS >= 0, -2 when nothing came in time.
int read_byte(int timeout_ms) {
  for (;;) {
    if (timeout_ms >= 0) {
      struct pollfd p = {0, POLLIN, 0};
      int r = poll(&p, 1, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return -2;
    }
    unsigned char c;
    ssize_t n = ::read(0, &c, 1);
    if (n == 1) return c;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    return -3;
  }
}

// The rest of an escape sequence after ESC, read so that none of it is
// left for the next wait. Terminals send a sequence in one burst, so a short
// wait for each further byte is enough.
void swallow_escape_sequence() {
  constexpr int kGap = 50;
  int c = read_byte(kGap);
  if (c < 0) return;                 // ESC alone
  if (c == '[') {                    // CSI: parameters, then a final byte
    for (int i = 0; i < 64; ++i) {
      c = read_byte(kGap);
      if (c < 0 || (c >= 0x40 && c <= 0x7e)) return;
    }
  } else if (c == 'O') {             // SS3: one more byte
    read_byte(kGap);
  }
  // ESC followed by one other byte (Alt+key): one key as well.
}

// While a started command runs, the interrupt and quit keys are its own.
struct IgnoreInterrupts {
  struct sigaction old_int, old_quit;
  IgnoreInterrupts() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGQUIT, &sa, &old_quit);
  }
  ~IgnoreInterrupts() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
};

// Where and how a program is started: SEARCH uses the PATH look-up of
// posix_spawnp; DIR, where it is not null, is the directory it starts in;
// ENV is its environment. FD, where it is not -1, is the program's open
// descriptor, started instead of PATH (in the current directory, with this
// process's environment).
struct SpawnHow {
  bool search = false;
  const char* dir = nullptr;
  char** env = environ;
  int fd = -1;
};

// ARGV as the null-ended array of pointers a start takes.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts PATH with ARGV, the interrupt and quit keys at their defaults and
// no signal blocked. Returns 0 and the child's pid, or the error number.
int spawn(const std::string& path, const std::vector<std::string>& argv, const SpawnHow& how,
          pid_t& pid) {
  std::vector<char*> args = argv_pointers(argv);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_t* in_dir = nullptr;
  int rc = 0;
  if (how.dir) {
    posix_spawn_file_actions_init(&actions);
    in_dir = &actions;
    rc = posix_spawn_file_actions_addchdir_np(&actions, how.dir);
  }
  if (rc == 0)
    rc = how.search ? posix_spawnp(&pid, path.c_str(), in_dir, &attr, args.data(), how.env)
                    : posix_spawn(&pid, path.c_str(), in_dir, &attr, args.data(), how.env);
  if (in_dir) posix_spawn_file_actions_destroy(in_dir);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Starts the program open as FD with ARGV, as spawn does: the very file
// opened, through its descriptor. Returns 0 and the child's pid, or the
// error number.
int spawn_fd(int fd, const std::vector<std::string>& argv, pid_t& pid) {
  std::vector<char*> args = argv_pointers(argv);
  // The child says why the start failed on a pipe that the start closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fexecve(fd, args.data(), environ);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int e = 0;
  ssize_t n;
  do n = ::read(report[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return e ? e : EIO;
  }
  return 0;
}

// Waits for PID's end and says how it ended.
StartResult wait_for_end(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      status = 0;  // it ran; how it ended is lost
      break;
    }
  }
  StartResult result;
  if (WIFSIGNALED(status)) {
    result.kind = StartResult::abnormal;
    const char* name = strsignal(WTERMSIG(status));
    result.text = "ended by signal " + std::to_string(WTERMSIG(status)) +
                  (name ? std::string(" (") + name + ")" : std::string());
  } else {
    result.kind = StartResult::exited;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }
  return result;
}

// Starts PATH with ARGV and waits for its end.
StartResult spawn_and_wait(const std::string& path, const std::vector<std::string>& argv,
                           const SpawnHow& how) {
  con_flush();
  out_flush();
  IgnoreInterrupts guard;
  // A command may leave the terminal raw; the modes it found come back.
  struct termios before;
  const bool terminal = tcgetattr(0, &before) == 0;
  pid_t pid;
  if (const int rc = how.fd >= 0 ? spawn_fd(how.fd, argv, pid) : spawn(path, argv, how, pid)) {
    StartResult result;
    result.error = rc;
    return result;
  }
  StartResult result = wait_for_end(pid);
  if (terminal) tcsetattr(0, TCSANOW, &before);
  return result;
}

}  // namespace

// ---- Process start-up ------------------------------------------------------

void init_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is FD itself, as the ones below it are open.
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) ::close(null);
  }
}

// ---- Console -------------------------------------------------------------

void con_write(const char* text, std::size_t len) {
  if (len == 0) return;  // an empty word may have no data at all
  con_init();
  if (con.kind == ConsoleKind::stream) {
    // The plain-stream rule: no carriage returns, no backspaces.
    while (len > 0) {
      if (con.used == kConBuffer) con_flush();
      const std::size_t n = std::min(len, kConBuffer - con.used);
      con.used += drop_cr_and_backspace(text, n, con.buf + con.used);
      text += n;
      len -= n;
    }
  } else {
    con_put(text, len);
  }
}

void con_write(const std::string& text) { con_write(text.data(), text.size()); }

void con_highvideo() { con_escape("\x1b[1m"); }
void con_normvideo() { con_escape("\x1b[22m"); }
void con_clear_screen() { con_escape("\x1b[H\x1b[2J"); }

void con_flush() {
  if (con.used == 0) return;
  write_all(con.fd, con.buf, con.used);
  con.used = 0;
}

// ---- Keyboard --------------------------------------------------------------

Key key_wait() {
  // Standard input that is no terminal never becomes one, and once such an
  // input has ended no key can come from it: the wait returns at once, and
  // a paged listing from a file or /dev/null costs no system call per page.
  static bool input_not_terminal = false;
  static bool input_ended = false;
  con_flush();
  // What standard output holds goes out before a wait. Where there is no
  // wait any more it stays in its buffer, unless it shares the console's
  // file, where the order of the two depends on it.
  if (!input_ended || out_shares_console()) out_flush();
  Key key;
  if (input_ended) return key;
  bool terminal = !input_not_terminal && tcgetattr(0, &saved_modes) == 0;
  if (!terminal && errno == ENOTTY) input_not_terminal = true;
  if (terminal) enter_key_modes();
  int c = read_byte(-1);
  if (c < 0) {
    if (c == -1 && !terminal) input_ended = true;
  } else if (terminal && c == 0x1b) {
    swallow_escape_sequence();
    key.kind = Key::no_char;
  } else {
    key = key_of_byte(static_cast<unsigned char>(c));
    // A character of several bytes is one key.
    const bool lead = terminal && key.kind == Key::character;
    for (int n = lead ? utf8_continuations(static_cast<unsigned char>(c)) : 0; n > 0; --n) {
      int more = read_byte(50);
      if (more < 0) break;
      key.text.push_back(static_cast<char>(more));
    }
  }
  if (terminal) leave_key_modes();
  return key;
}

void key_discard_typeahead() {
  if (isatty(0)) tcflush(0, TCIFLUSH);
}

// ---- Tone ------------------------------------------------------------------

void tone(int hz, int ms) {
  con_init();
  con_flush();
  bool sounding = false;
#if defined(__linux__)
  if (con.kind != ConsoleKind::stream && hz > 0)
    sounding = ioctl(con.fd, KIOCSOUND, static_cast<unsigned long>(1193180 / hz)) == 0;
#endif
  if (!sounding && con.kind != ConsoleKind::stream) write_all(con.fd, "\a", 1);
  pause_ms(ms);
#if defined(__linux__)
  if (sounding) ioctl(con.fd, KIOCSOUND, 0UL);
#endif
}

// ---- Date and environment --------------------------------------------------

void local_time(int& year, int& month, int& day, int& hour, int& minute, int& second) {
  std::time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  year = t.tm_year + 1900;
  month = t.tm_mon + 1;
  day = t.tm_mday;
  hour = t.tm_hour;
  minute = t.tm_min;
  second = t.tm_sec;
}

void today(int& year, int& month, int& day) {
  int hour, minute, second;
  local_time(year, month, day, hour, minute, second);
}

std::int64_t monotonic_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(int ms) {
  struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool get_env(env_var var, std::string& value) {
  const char* v = std::getenv(env_name(var));
  if (!v) return false;
  value = v;
  return true;
}

bool env_read_here(env_var) { return true; }
bool has_desktop() { return true; }

std::string current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 24)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// ---- Text ------------------------------------------------------------------

char_set text_char_set() { return char_set::utf8; }

// ---- Paths -----------------------------------------------------------------

char dir_separator() { return '/'; }

std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool has_dir_part(const std::string& word) { return word.find('/') != std::string::npos; }

char path_list_separator() { return ':'; }

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int startable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string quote_for_interpreter(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string own_path() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      // Replaced while it ran (a package upgrade): the new program at the
      // same path is the one to start.
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() &&
          path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
      return path;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string absolute_dir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  const std::string cwd = current_dir();
  if (cwd.empty()) return dir;
  return dir.empty() ? cwd : join_path(cwd, dir);
}

// ---- Files -----------------------------------------------------------------

struct File {
  int fd;
};

namespace {

File* open_regular(const std::string& path, int flags) {
  // O_NONBLOCK: a FIFO or a device must never hold the run up.
  int fd = ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return new File{fd};
}

}  // namespace

File* file_open_rw(const std::string& path) { return open_regular(path, O_RDWR); }

int file_rw_error(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? 0 : EINVAL;
}
File* file_open_read(const std::string& path) { return open_regular(path, O_RDONLY); }

long long file_read_at(File* f, void* buf, std::size_t len, std::int64_t offset) {
  for (;;) {
    ssize_t n = ::pread(f->fd, buf, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool file_is_at_path(File* f, const std::string& path) {
  struct stat a, b;
  if (fstat(f->fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_nlink > 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file(File* a, File* b) {
  struct stat x, y;
  return a && b && fstat(a->fd, &x) == 0 && fstat(b->fd, &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

bool file_write_durable(File* f, const void* buf, std::size_t len, std::int64_t offset) {
  // A file size limit must make the write fail, not end the program
  // half-way through it.
  struct sigaction ignore, old_xfsz;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &old_xfsz);
  const char* p = static_cast<const char*>(buf);
  bool ok = true;
  while (len > 0) {
    ssize_t w = ::pwrite(f->fd, p, len, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    len -= static_cast<std::size_t>(w);
    offset += w;
  }
  sigaction(SIGXFSZ, &old_xfsz, nullptr);
  while (ok && fdatasync(f->fd) != 0) {
    if (errno != EINTR) ok = false;
  }
  return ok;
}

LockResult file_lock(File* f) {
  for (;;) {
    if (flock(f->fd, LOCK_EX | LOCK_NB) == 0) return LockResult::locked;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockResult::busy : LockResult::failed;
  }
}

void file_unlock(File* f) {
  while (flock(f->fd, LOCK_UN) != 0 && errno == EINTR) {
  }
}

namespace {
File* notify_lock_file = nullptr;  // open while notify_lock's lock is held
}  // namespace

NotifyLock notify_lock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    // Another user's folder, symbolic link or unreadable file there says so.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid() ? NotifyLock::not_ours
                                                                       : NotifyLock::unavailable;
  }
  File* f = new File{fd};
  FileOwnership who;
  if (file_ownership(f, who) && who.owner != who.caller) {
    file_close(f);
    return NotifyLock::not_ours;
  }
  const LockResult r = file_lock(f);
  // Locked: the file stays open, and the lock with it, until notify_unlock.
  if (r == LockResult::locked) {
    notify_unlock();
    notify_lock_file = f;
    return NotifyLock::held;
  }
  file_close(f);
  return r == LockResult::busy ? NotifyLock::busy : NotifyLock::unavailable;
}

void notify_unlock() {
  if (!notify_lock_file) return;
  file_close(notify_lock_file);
  notify_lock_file = nullptr;
}

bool file_ownership(File* f, FileOwnership& who) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return false;
  who.owner = st.st_uid;
  who.group = st.st_gid;
  who.group_writable = (st.st_mode & S_IWGRP) != 0;
  who.others_writable = (st.st_mode & S_IWOTH) != 0;
  who.caller = geteuid();
  who.caller_group = getegid();
  return true;
}

int path_ownership(const std::string& path, FileOwnership& who) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  who.owner = st.st_uid;
  who.group = st.st_gid;
  who.group_writable = (st.st_mode & S_IWGRP) != 0;
  who.others_writable = (st.st_mode & S_IWOTH) != 0;
  who.sticky = (st.st_mode & S_ISVTX) != 0;
  who.folder = S_ISDIR(st.st_mode);
  who.link = S_ISLNK(st.st_mode);
  who.caller = geteuid();
  who.caller_group = getegid();
  return 0;
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

File* file_open_program(const std::string& path, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
#if defined(O_PATH)
  // A program this user may start but not read is still started as the
  // file checked.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
#endif
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = EACCES;  // as the system's start says of anything but a file
    ::close(fd);
    return nullptr;
  }
  return new File{fd};
}

std::string file_real_path(File* f) {
#if defined(__linux__)
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
  const ssize_t n = ::readlink(link, target, sizeof target);
  // A file removed since it was opened reads "... (deleted)": no path.
  struct stat st;
  if (n > 0 && n < static_cast<ssize_t>(sizeof target) && target[0] == '/' &&
      fstat(f->fd, &st) == 0 && st.st_nlink > 0)
    return std::string(target, static_cast<std::size_t>(n));
#else
  (void)f;
#endif
  return std::string();
}

ExecFormats exec_formats() {
  ExecFormats f;
  f.scripts = true;
#if defined(__ELF__)
  // The formats of the program itself, which this machine runs.
  f.elf = true;
  f.elf_class = sizeof(void*) == 8 ? 2 : 1;
  f.elf_data = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 2;
#if defined(__x86_64__)
  f.elf_machine = 62;   // EM_X86_64
#elif defined(__i386__)
  f.elf_machine = 3;    // EM_386
#elif defined(__aarch64__)
  f.elf_machine = 183;  // EM_AARCH64
#elif defined(__arm__)
  f.elf_machine = 40;   // EM_ARM
#elif defined(__riscv)
  f.elf_machine = 243;  // EM_RISCV
#elif defined(__powerpc64__)
  f.elf_machine = 21;   // EM_PPC64
#elif defined(__s390x__)
  f.elf_machine = 22;   // EM_S390
#else
  f.elf = false;        // a machine not named here: not classified
#endif
#endif
  return f;
}

File* file_open_append(const std::string& path, int& error) {
  // O_NONBLOCK: a FIFO without a reader must not hold the run up in its
  // open. Read access, where the file allows it, to see how it ends.
  constexpr int kFlags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0600);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0600);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return new File{fd};
}

bool file_append(File* f, const char* text, std::size_t len, int& error) {
  WritesMayFail guard;
  for (;;) {
    ssize_t w = ::write(f->fd, text, len);
    if (w == static_cast<ssize_t>(len)) return true;
    if (w < 0 && errno == EINTR) continue;
    error = w < 0 ? errno : EIO;
    return false;
  }
}

std::int64_t file_size(File* f) {
  struct stat st;
  return fstat(f->fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

void file_close(File* f) {
  if (!f) return;
  ::close(f->fd);
  delete f;
}

// ---- Standard output and standard error -------------------------------------

void out_write(const char* text, std::size_t len) {
  if (!out.init) {
    out.init = true;
    out.tty = isatty(1);
  }
  con_flush();
  if (out.tty) {
    out_put(text, len);
    return;
  }
  if (out.buf.hold(text, len)) out_flush();
}

void out_write(const std::string& text) { out_write(text.data(), text.size()); }

void out_flush() {
  if (out.buf.held.empty()) return;
  out_put(out.buf.held.data(), out.buf.held.size());
  out.buf.held.clear();
}

int out_error() {
  out_flush();
  return out.error;
}

bool out_is_pipe() {
  struct stat st;
  return fstat(1, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

void err_write(const std::string& text) {
  con_flush();
  out_flush();
  write_all(2, text.data(), text.size());
}

std::string error_text(int errnum) {
  // The program never sets a locale, so these are the C locale's texts.
  const char* s = errnum > 0 ? std::strerror(errnum) : nullptr;
  if (!s || std::strncmp(s, "Unknown error", 13) == 0) return "Unknown error";
  return s;
}

// ---- Starting programs -------------------------------------------------------

StartResult start_program(const std::string& path, const std::vector<std::string>& argv) {
  return spawn_and_wait(path, argv, SpawnHow{});
}

StartResult start_program_file(File* f, const std::string& path,
                               const std::vector<std::string>& argv) {
  SpawnHow how;
  how.fd = f->fd;
  return spawn_and_wait(path, argv, how);
}

StartResult start_interpreter(const std::string& interpreter, const std::string& command) {
  if (interpreter.empty()) {
    StartResult r;
    r.error = -1;
    return r;
  }
  return spawn_and_wait(interpreter, {interpreter, "-c", command}, SpawnHow{true});
}

std::string default_interpreter() { return "/bin/sh"; }

bool interpreter_along_path() { return true; }

StartResult start_editor(const std::string& program, const std::string& file) {
  if (program.empty()) {
    StartResult r;
    r.error = ENOENT;
    return r;
  }
  return spawn_and_wait(program, {program, file}, SpawnHow{true});
}

StartResult start_in_dir(const std::vector<std::string>& argv, const std::string& dir) {
  if (argv.empty()) {
    StartResult r;
    r.error = ENOENT;
    return r;
  }
  // A program named with a directory part is found from here, not from DIR.
  const std::string program = has_dir_part(argv[0]) ? absolute_dir(argv[0]) : argv[0];
  // The environment as it is, with KESTAL naming the directory.
  const std::string name = std::string(env_name(env_var::kestal)) + "=";
  const std::string kestal = name + dir;
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, name.c_str(), name.size()) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(kestal.c_str()));
  env.push_back(nullptr);
  return spawn_and_wait(program, argv, SpawnHow{true, dir.c_str(), env.data()});
}

// ---- Process -----------------------------------------------------------------

void exit_process(int status) {
  con_flush();
  out_flush();
  std::exit(status);
}

}  // namespace plat
