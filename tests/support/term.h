// Runs the built kestal on a pseudo-terminal and renders what it draws with
// libvterm, so a test can check the screen a user sees: text, intensity,
// cursor, plus what went to files and the exit status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"
#include "launch.h"

namespace kt {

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
  int cols() const;  // the screen's width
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

}  // namespace kt
