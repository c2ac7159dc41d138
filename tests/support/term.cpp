// The terminal: the program on a fresh pty, everything it writes fed into
// libvterm, the rendered screen read back cell by cell.
#include "term.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

extern "C" {
#include <vterm.h>
}

namespace kt {

using namespace detail;
using std::chrono::milliseconds;

namespace {

// U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9. Values of 0x110000 and
// above add nothing.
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
  // O_NOCTTY keeps the pty from becoming the test process's own controlling terminal; the child
  // claims it later.
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) fail("posix_openpt: " + errno_text(errno));
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 ||
      ptsname_r(m, name, sizeof name) != 0) {
    // Saved first, because close may change errno.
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
  // Set before the program starts, so it finds the right size the first time it asks.
  ioctl(s, TIOCSWINSZ, &ws);
  *master = m;
  *slave = s;
}

}  // namespace

// ---------------------------------------------------------------- Term

struct Term::Impl {
  int master = -1;
  pid_t pid = -1;      // our direct child
  pid_t job_pid = -1;  // the program (== pid unless job_control)
  bool job_control = false;
  // Once this is set, pid may be given to another process, so it must not be waited for or
  // signalled again.
  bool reaped = false;
  int status = 0;
  bool hup = false;  // no slave fd open at the moment
  bool eof = false;  // slave closed and the child gone: nothing more to read
  int rows = 25, cols = 80;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  // Every byte read from the program, in order, before libvterm interprets it.
  std::string raw;

  ~Impl() {
    if (pid > 0 && !reaped) {
      // With job control, the child and the program are separate processes and each is killed by
      // its own pid. Otherwise setsid made the child's pid its group id, so the negative pid
      // reaches the group, and the plain kill still reaches a child that has not got as far as
      // setsid.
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
    // Still null when the constructor failed before making it. Freeing it also frees the screen
    // and the state, which are borrowed from it.
    if (vt) vterm_free(vt);
  }

  // libvterm calls this from within feed. A write that would block ends it and drops the rest of
  // the answer, so reading output cannot hang here.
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

  // Collects the exit status without blocking. Later calls return the stored result and never wait
  // for the same pid twice.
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

  void feed(const char* buf, size_t n) {
    raw.append(buf, n);
    size_t off = 0;
    while (off < n) {
      size_t used = vterm_input_write(vt, buf + off, n - off);
      // No progress means no point in trying again; without this the loop might not end.
      if (used == 0) break;
      off += used;
    }
  }

  // Reads whatever is there, waiting up to TIMEOUT_MS for the first byte.
  // Returns the number of bytes read.
  size_t pump(int timeout_ms) {
    if (eof) {
      // Nothing can arrive any more, but the callers loop until a deadline, and the short sleep
      // keeps them from spinning.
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
    // Drains the master until it would block, so it must be in non-blocking mode, which the
    // constructor sets.
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        // Data shows that a slave end was opened again, so poll is of use once more.
        hup = false;
        feed(buf, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // EIO (or 0): every slave fd is closed. Final once the child is gone.
      hup = true;
      // A closed slave alone is not the end, as a living program may open /dev/tty again.
      if (reap()) eof = true;
      break;
    }
    return total;
  }

  // Waits are cut into slices so that the calling loops keep looking for an exit even when no
  // output comes.
  int slice(Clock::time_point deadline) const {
    return std::min(ms_left(deadline), kPollSliceMs);
  }

  // Reads on until the child is gone and its output has ended. On a timeout the result still says
  // whether the child has exited.
  bool pump_exit(Clock::time_point deadline) {
    Clock::time_point last = Clock::now();
    bool was_reaped = reaped;
    for (;;) {
      bool r = reap();
      if (r && !was_reaped) {
        was_reaped = true;
        // The quiet time counts from the moment the exit is noticed, leaving room for output still
        // on its way.
        last = Clock::now();
      }
      if (r && eof) return true;
      // Something the program started may hold the slave open, and then eof never comes;
      // kDrainQuiet without output counts as the end instead.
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

  // Records a test failure without stopping the test, so the callers go on to return an empty
  // result.
  bool in_range(int r, int c, const char* what) const {
    if (r >= 0 && r < rows && c >= 0 && c < cols) return true;
    ADD_FAILURE() << "Term::" << what << ": (" << r << "," << c
                  << ") is off the " << rows << "x" << cols << " screen";
    return false;
  }

  // libvterm puts -1 in the second cell of a double-width character.
  static bool continuation(const VTermScreenCell& cell) {
    return cell.chars[0] == static_cast<uint32_t>(-1);
  }

  // A cell can hold a base character followed by combining ones; a zero ends the list early.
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
    // Highlighted blanks at the end are not counted either, so a check on them has to go through
    // Term::cell.
    int last = -1;
    for (int c = 0; c < cols; ++c)
      if (!blank(get(r, c))) last = c;
    return last + 1;
  }

  std::string row_text(int r) const {
    std::string s;
    int n = used_cells(r);
    for (int c = 0; c < n; ++c) {
      VTermScreenCell cell = get(r, c);
      if (continuation(cell)) continue;
      // An erased cell between written ones becomes a space, which keeps the following text in its
      // column.
      if (cell.chars[0] == 0)
        s += ' ';
      else
        s += chars_of(cell);
    }
    return s;
  }

  // Only empty rows at the bottom are dropped. An empty row 0 gives a leading line end, which is
  // why kBannerText starts with one.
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

  // On Linux, asking the master gives the line settings the program has made on its slave.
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
    // The program's name stands in parentheses and may itself hold blanks or a ")", so the last
    // one is sought. The state letter comes two characters on: in "12 (a) b) T 1" that is T.
    size_t p = stat.rfind(')');
    if (p == std::string::npos || p + 2 >= stat.size()) return false;
    char st = stat[p + 2];
    return st == 'T' || st == 't';
  }
};

Term::Term(const Options& opt) : impl_(new Impl) {
  Impl& m = *impl_;
  // A constructor that throws gets no destructor call, so the handler below deletes impl_ itself,
  // which also kills and reaps a child already started.
  try {
    if (opt.rows < 1 || opt.cols < 1) fail("bad terminal size");
    m.rows = opt.rows;
    m.cols = opt.cols;
    m.job_control = opt.job_control;
    ignore_sigpipe_once();
    // Done before the fork, so that the child has little left to do before its exec.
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

    // Carries a start failure from the child to the parent. Being close-on-exec, the child's write
    // end closes by itself when the exec succeeds.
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
      // Only a session leader can take a controlling terminal, so setsid has to come first.
      if (ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(ep[1], kStTty, errno);
      if (!move_fd(slave, 0) || dup2(0, 1) < 0 || dup2(0, 2) < 0)
        child_fail(ep[1], kStTty, errno);
      if (opt.job_control) job_shell(p, ep[1]);
      child_exec(p, ep[1]);
    }
    ::close(slave);
    ::close(ep[1]);
    // Stored before anything below can throw, so that ~Impl finds the child. The parent's copies
    // of the slave and of the pipe's write end are closed by now; held open, they would hide the
    // hang-up and the end of the report.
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

    // Output written before this point waits in the pty until the first pump, which must not run
    // before vt exists.
    m.vt = vterm_new(opt.rows, opt.cols);
    if (!m.vt) fail("vterm_new failed");
    vterm_set_utf8(m.vt, 1);
    m.screen = vterm_obtain_screen(m.vt);
    m.state = vterm_obtain_state(m.vt);
    vterm_screen_reset(m.screen, 1);
    vterm_output_set_callback(m.vt, &Impl::on_output, impl_);
  } catch (...) {
    delete impl_;
    impl_ = nullptr;
    throw;
  }
}

// A program still running is killed, so a test may end without waiting for its exit.
Term::~Term() { delete impl_; }

void Term::send(const std::string& bytes) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t off = 0;
  while (off < bytes.size()) {
    // Set only by pump, so a send to a finished program may also end at the failed write below.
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

// Looks at the rendered screen, so text that was already there counts and text since overwritten
// does not. The screen is checked before the deadline, so even a timeout of zero gets one look.
bool Term::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (m.screen_text().find(text) != std::string::npos) return true;
    if (m.eof && m.reap()) return false;  // nothing more will come
    if (Clock::now() >= deadline) return false;
    m.reap();
    m.pump(m.slice(deadline));
  }
}

// Returns once no output has come for QUIET. A program that never falls silent is left after 10
// seconds without a failure.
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
    // At least 1 ms, because a remainder rounded down to 0 would make the loop spin.
    if (m.pump(std::max(wait, 1)) > 0) last = Clock::now();
  }
}

bool Term::wait_exit(std::chrono::milliseconds timeout) {
  return impl_->pump_exit(Clock::now() + timeout);
}

// Reads waiting output first, so the screen is up to date with the answer.
bool Term::running() {
  Impl& m = *impl_;
  m.pump(0);
  return !m.reap();
}

// Raw here means that canonical mode is off; echo is not looked at. Waiting for it before sending
// a key keeps the key from being held back until a line end.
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
    // A child that is gone can no longer stop, so waiting for the deadline would be in vain.
    if (m.reap()) return false;
    if (Clock::now() >= deadline) return false;
    m.pump(std::min(m.slice(deadline), 5));
  }
}

bool Term::stopped() {
  impl_->pump(0);
  return impl_->job_stopped();
}

// Gives -1 both while the exit has not been collected and after death by a signal. It does not
// collect the exit itself, so call wait_exit or running first. Under job control the status is
// that of the direct child.
int Term::exit_code() const {
  const Impl& m = *impl_;
  if (!m.reaped || !WIFEXITED(m.status)) return -1;
  return WEXITSTATUS(m.status);
}

// Gives 0 for a normal exit and also before the exit has been collected.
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
  // The second half of a wide character takes the intensity of the cell to its left, which holds
  // the character.
  out.bold = Impl::continuation(cell) && c > 0
                 ? Impl::bold_of(impl_->get(r, c - 1))
                 : Impl::bold_of(cell);
  return out;
}

// Gives one mark per cell, not per character: H and . for highlighted and normal text, h and a
// blank for blanks. A wide character yields its mark twice.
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

// A highlighted blank between words keeps a run together, so "{A B}" is one run and "{A} {B}" two.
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
  // A run that reaches the last used cell has no normal cell after it to close it.
  if (in_run) runs.push_back(cur);
  return runs;
}

int Term::cols() const { return impl_->cols; }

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

// The intensity the next written character would get, whatever the cells on the screen show.
bool Term::pen_bold() const {
  VTermValue val;
  memset(&val, 0, sizeof val);
  vterm_state_get_penattr(impl_->state, VTERM_ATTR_BOLD, &val);
  return val.boolean != 0;
}

// Refers to the live buffer, which grows with each later read; copy it to compare two moments.
const std::string& Term::raw() const { return impl_->raw; }

// Also false when the settings cannot be read, but then a test failure has been recorded.
bool Term::canonical() const {
  struct termios t;
  if (!impl_->term_attrs(&t)) return false;
  return (t.c_lflag & ICANON) != 0;
}

bool Term::echo() const {
  struct termios t;
  if (!impl_->term_attrs(&t)) return false;
  return (t.c_lflag & ECHO) != 0;
}

}  // namespace kt
