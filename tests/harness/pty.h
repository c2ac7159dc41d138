// Runs the built kestal on a pseudo-terminal and renders what it draws with
// libvterm, so a test can check the screen a user sees: text, intensity,
// cursor, plus what went to files and the exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kt {

// Path of the program under test (set by the build).
const char* kestal_bin();

// A scratch directory, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;  // path + "/" + name

  // NAME arguments below are relative to path() unless they start with '/'.
  // Writes bytes exactly as given (creating parent directories).
  std::string write(const std::string& name, const std::string& bytes,
                    int mode = 0644) const;
  // An executable /bin/sh script whose body follows "#!/bin/sh\n".
  std::string script(const std::string& name, const std::string& body) const;
  // A script that appends one line per argument to LOG (argv[0] first,
  // then each argument, each as "[arg]"), then a line "--", and exits
  // with STATUS. Being a #! script, its "argv[0]" is the path it was
  // executed by.
  std::string recorder(const std::string& name, const std::string& log,
                       int status = 0) const;
  std::string read(const std::string& name) const;  // whole file; throws if
                                                     // it cannot be read
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// The runs a recorder logged in LOG (a name in DIR): for each run, its
// arguments after argument zero, in order. Empty when nothing ran.
std::vector<std::vector<std::string>> recorded_runs(const TempDir& dir,
                                                    const std::string& log);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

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
  std::string today;                         // "YYYY-MM-DD": faked date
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

struct Cell {
  std::string ch;  // UTF-8, "" for an empty cell
  bool bold = false;
};

// One run of the program on a fresh pty.
class Term {
 public:
  explicit Term(const Options& opt);
  ~Term();  // kills the child if still running
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  void send(const std::string& bytes);  // as typed on the keyboard

  // Pumps output into the emulator until the screen shows TEXT (anywhere),
  // or the timeout passes. Returns whether it appeared.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Pumps until the screen has not changed for QUIET (the program is
  // waiting for a key), or the timeout passes.
  void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  // Pumps until the child has exited and all its output is read. Returns
  // false on timeout (the child is then still running).
  bool wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  // Pumps until the terminal is in non-canonical mode (the program waits
  // for a single key), or the timeout passes / the program is gone.
  bool wait_raw(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Is the program stopped (SIGTSTP, SIGSTOP)? wait_stopped pumps until it
  // is, or the timeout passes. Resume it with signal(SIGCONT).
  bool stopped();
  bool wait_stopped(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  int exit_code() const;    // valid after wait_exit; -1 if killed
  int term_signal() const;  // signal that ended the child, 0 if none
  int pid() const;
  void signal(int sig);  // sends SIG to the child

  // The screen.
  std::string row(int r) const;               // text, trailing blanks cut
  std::vector<std::string> rows() const;      // every row
  std::string text() const;                   // rows joined by "\n", trailing
                                              // empty rows cut
  Cell cell(int r, int c) const;
  // One char per cell of row R up to its last non-blank: 'H' bold, '.'
  // normal, ' ' for a blank cell in normal intensity, 'h' bold blank.
  std::string bold_map(int r) const;
  // The highlighted runs of row R, in order (bold cells joined, blanks
  // inside a run kept).
  // In both, a cell that was erased and never written counts as normal
  // intensity (as on xterm) whatever pen erased it; a written space keeps
  // the intensity it was written with.
  std::vector<std::string> bold_runs(int r) const;
  int cursor_row() const;
  int cursor_col() const;
  bool pen_bold() const;  // is the current pen bold (intensity now)

  const std::string& raw() const;  // every byte the program wrote to the pty

  // Terminal modes as the program left them (read through the master).
  bool canonical() const;
  bool echo() const;

 private:
  struct Impl;
  Impl* impl_;
};

// Runs the program with no controlling terminal at all (setsid, no pty):
// stdin from STDIN_BYTES. Returns what it wrote.
struct Detached {
  std::string out;
  std::string err;
  int exit_code = -1;
  int term_signal = 0;
  bool timed_out = false;
};
Detached run_detached(const Options& opt, const std::string& stdin_bytes = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kt
