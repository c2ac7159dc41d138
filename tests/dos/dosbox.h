// Running the DOS build (KESTAL.EXE) under DOSBox from the tests, headless:
// one DOSBox start runs a batch of cases, each in a folder of its own on a
// fresh drive C:, and reads back for each its exit code (an IF ERRORLEVEL
// chain), its standard output (redirected to a file), the text screen and
// its intensity (video memory, read by the harness's DOS tool KT.COM), the
// screens at every key wait (KT.COM's resident key feeder, which hands each
// key over when the program waits for one), and the files it left.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace kd {

// The built KESTAL.EXE and KESTAL.ZIP under test ("" when not given), and
// why the DOS tests cannot run here ("" when they can).
const std::string& kestal_exe();
const std::string& kestal_zip();
std::string missing();
// Skips the test, with the reason, when the DOS tests cannot run.
#define KD_REQUIRE_DOS()                                         \
  do {                                                           \
    const std::string why_not = ::kd::missing();                 \
    if (!why_not.empty()) GTEST_SKIP() << why_not;               \
  } while (0)

// Skips a case that a known fault of the DOS build fails, saying which:
// the case stays as it is, to run again once the fault is mended.
#define KD_KNOWN_FAULT(what) GTEST_SKIP() << "a known fault of the DOS build, not yet mended: " << what

// One text screen of 80 x 25 cells, as video memory held it.
struct Screen {
  std::string cells;      // 4000 bytes: character, attribute, row by row
  int col = 0, row = 0;   // the cursor
  int call = 0;           // at a key wait: interrupt << 8 | AH of the call
  std::uint16_t key = 0;  // at a key wait: the key handed over

  unsigned char ch(int r, int c) const { return cells[(r * 80 + c) * 2]; }
  bool intense(int r, int c) const { return (cells[(r * 80 + c) * 2 + 1] & 0x08) != 0; }
  // Row R's characters, blanks at the end cut.
  std::string text(int r) const;
  // Row R as the Linux tests write an expected row: highlighted runs in
  // braces, intense blanks after the text included.
  std::string marked(int r) const;
  // Every row's text, empty rows at the end cut, one "\n" after each.
  std::string all() const;
  std::string all_marked() const;
};

// Checks the rows from FIRST on against EXPECTED, written as the Linux tests
// write them ("the {KESTAL.FIL} file": text and intensity of every cell,
// intense blanks after the text too), and that every row below is empty.
void expect_rows(const Screen& s, int first, const std::vector<std::string>& expected);
inline void expect_screen(const Screen& s, const std::vector<std::string>& expected) {
  expect_rows(s, 0, expected);
}
// First row at or below FROM whose text starts with PREFIX; -1 if none.
int row_of(const Screen& s, const std::string& prefix, int from = 0);

// The console's rules, for the expected screens that scroll: 80 x 25
// cells; a line feed goes one row down and keeps the column, a carriage
// return goes to the first column, a backspace one column left (never past
// the first), a tab (which only standard output has: DOS's CON device)
// blanks to the next multiple of 8, any other character is put at the cursor; past the last
// column the cursor goes to the next row, past the last row the screen
// scrolls up one row with a blank one at the bottom.
class Console {
 public:
  Console();
  void write(const std::string& text, bool high = false);
  // TEXT with each "{...}" highlighted.
  void marked(const std::string& text);
  // Every row as Screen::marked gives it, empty rows at the end cut.
  std::vector<std::string> rows() const;
  int row = 0, col = 0;

 private:
  Screen s_;
};

// A key as the BIOS gives it: scan code << 8 | character.
std::uint16_t key(char c);
constexpr std::uint16_t kEnter = 0x1C0D;
constexpr std::uint16_t kCtrlC = 0x2E03;
constexpr std::uint16_t kCtrlBreak = 0x0000;  // with the BIOS's break flag set
constexpr std::uint16_t kEscape = 0x011B;
constexpr std::uint16_t kBackspace = 0x0E08;
std::vector<std::uint16_t> keys(const std::string& chars);

// One command run in its own folder C:\Cn, which is its current directory.
struct Case {
  std::string command;   // for example "KESTAL -b" (the KESTAL.EXE in C:\)
  std::map<std::string, std::string> files;   // name in the folder -> bytes
  std::map<std::string, std::string> env;     // SET before, cleared after
  std::string path = "C:\\";                  // PATH while it runs
  std::string today;                          // DOS's date, YYYYMMDD ("": the host's)
  std::vector<std::uint16_t> keys;            // handed over at the key waits
  std::vector<std::uint16_t> type_ahead;      // in the keyboard buffer before it starts
  std::optional<std::string> stdin_bytes;     // standard input from a file holding these
  bool redirect_stdout = false;               // standard output to a file
  bool clear_screen = true;                   // CLS before it (the screen then starts empty)
  std::vector<std::string> read_only;         // files in the folder its user may not write
                                              // (with Dos::unprivileged)
  bool from_autoexec = false;                 // run by [autoexec] itself, as AUTOEXEC.BAT runs
                                              // a program at boot, before RUN.BAT

  // Filled in by Dos::run.
  bool ran = false;        // the batch got past it
  int exit_code = -1;
  std::string out;         // standard output, when redirected
  Screen screen;           // when it had ended
  std::vector<Screen> waits;   // at each key wait, in order (and at the speaker's
                               // starts, in tone_screens): the first 32 of them
  int keys_given = 0;      // of keys, handed over
  int extra_waits = 0;     // waits after the last key (given Ctrl-C, then n)
  // The speaker (PIT channel 2 through port 61h), sampled at every timer
  // tick: how often it was switched on, the ticks (55 ms) it was on, the
  // highest count channel 2 gave (its divisor less one or two: 1193182 Hz
  // over it is the tone), channel 2's mode status, and the screen at the
  // tick it was first found on.
  int tones = 0, tone_ticks = 0, tone_max_count = 0, tone_status = 0;
  std::vector<Screen> tone_screens;
  std::string folder;      // its folder on the host
  std::string dir;         // its folder on C:, "C:\\C1"
  std::string file(const std::string& name) const;   // a file it left, by DOS name
  bool has(const std::string& name) const;
  // The lines REC.COM logged in the folder, "C:\REC.COM| /F" (its path, a bar,
  // its command tail byte for byte).
  std::vector<std::string> runs() const;
};

// One DOSBox start with a fresh drive C: holding KESTAL.EXE, the harness's
// tools (KT.COM, REC.COM) and one folder per case.
class Dos {
 public:
  Dos();
  // Adds a case; the reference stays valid until the Dos dies.
  Case& add(const std::string& command);
  // Files in C:\ for every case ("TOOLS/EDIT.COM": C:\TOOLS\EDIT.COM).
  std::map<std::string, std::string> root_files;
  int limit_s = 0;             // DOSBox's time limit (0: 30 s and 5 s a case)
  // DOSBox run as uid/gid 65534, so that a file the host does not let it
  // write is one DOS cannot write (root writes any file).
  bool unprivileged = false;
  // Runs every case in one DOSBox start, within a hard time limit; fails
  // the test when DOSBox does not end in time or a case did not run.
  void run();
  const std::string& c_drive() const { return c_.path(); }
  std::string log() const;     // what DOSBox said

 private:
  kt::TempDir c_, home_;
  std::vector<std::unique_ptr<Case>> cases_;
};

// REC.COM's bytes, for a program of another name in a case's folder.
std::string rec_com();

// Today's date word on the host, as DOSBox's clock gives it to DOS.
std::string today_word();

}  // namespace kd
