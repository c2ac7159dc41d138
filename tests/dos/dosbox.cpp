/*
 * Runs a list of test cases in a single DOSBox session and reads back what each one left behind.
 * Tests call add(), fill in the returned Case, then call run() once; only after that do the
 * screens, key waits, exit code and files mean anything. run() gives each case its own directory
 * on a temporary drive C:, turns it into batch lines that set up, start and record the command,
 * and decodes the record files into the Case. Screen turns raw video cells into comparable text,
 * while Console plays output into the same cell format to work out which rows to expect.
 */
#include "dosbox.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kd {

namespace {

// A text screen of 80 by 25 cells, each a character byte followed by an attribute byte: 80 * 25 *
// 2 = 4000.
constexpr int kCells = 4000;
constexpr int kSnap = 4006;  // cells, cursor, call, key
constexpr int kHeader = 14;  // what KT /D writes first: seven counts

bool readable(const std::string& path) { return std::ifstream(path).good(); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Low byte first, so the bytes 20 39 give 0x3920. The casts through unsigned char keep bytes above
// 0x7f from being sign-extended into the other half. The caller makes sure that at + 1 is inside
// b.
std::uint16_t word_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// The caller must have checked the length: 4002 bytes from at without a snapshot, 4006 with one.
// The cursor is stored column first, then row.
Screen screen_from(const std::string& b, std::size_t at, bool snapshot) {
  Screen s;
  s.cells = b.substr(at, kCells);
  s.col = static_cast<unsigned char>(b[at + kCells]);
  s.row = static_cast<unsigned char>(b[at + kCells + 1]);
  if (snapshot) {
    s.call = word_at(b, at + kCells + 2);
    s.key = word_at(b, at + kCells + 4);
  }
  return s;
}

// The inverse of word_at: each word goes out low byte first.
std::string words(const std::vector<std::uint16_t>& v) {
  std::string out;
  for (std::uint16_t w : v) {
    out += static_cast<char>(w & 0xff);
    out += static_cast<char>(w >> 8);
  }
  return out;
}

// A batch file that writes the exit code of the program run last into the
// file named by its argument: DOS can only test "at least N", and only the
// branch taken redirects (DOSBox's IF ... >FILE makes FILE even when the
// test fails).
std::string errorlevel_batch() {
  std::string b = "@echo off\r\n";
  // The tests must count down, because IF ERRORLEVEL n holds for every code of n or more. Code 3
  // fails the tests from 255 to 4 and jumps to L3; counting up, it would stop at L1.
  for (int n = 255; n >= 1; --n)
    b += "IF ERRORLEVEL " + std::to_string(n) + " GOTO L" + std::to_string(n) + "\r\n";
  b += "ECHO 0 >%1\r\nGOTO END\r\n";
  for (int n = 255; n >= 1; --n)
    b += ":L" + std::to_string(n) + "\r\nECHO " + std::to_string(n) + " >%1\r\nGOTO END\r\n";
  b += ":END\r\n";
  return b;
}

}  // namespace

const std::string& kestal_exe() {
  static const std::string p = KESTAL_DOS_EXE;
  return p;
}
const std::string& kestal_zip() {
  static const std::string p = KESTAL_DOS_ZIP;
  return p;
}

// Returns the first thing lacking as a message for the user, or an empty string when the DOS tests
// can run.
std::string missing() {
  if (kestal_exe().empty())
    return "no DOS build to test: configure with -DKESTAL_DOS_EXE=.../build-dos/KESTAL.EXE";
  if (!readable(kestal_exe())) return "KESTAL_DOS_EXE names no readable file: " + kestal_exe();
  if (std::string(KD_DOSBOX).empty()) return "dosbox is not installed (Debian package dosbox)";
  if (std::string(KD_TOOLS).empty())
    return "the harness's DOS tools need clang and ld.lld (Debian packages clang, lld)";
  return "";
}

std::string Screen::text(int r) const {
  std::string t;
  for (int c = 0; c < 80; ++c) t += static_cast<char>(ch(r, c));
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// Puts braces around each run of intense cells. Trailing blanks in normal intensity are dropped as
// in text(), but intense ones are kept, so a highlighted field padded with blanks shows its full
// width, as in "{CHKDSK.COM /F      }".
std::string Screen::marked(int r) const {
  const std::string t = text(r);
  int last = static_cast<int>(t.size()) - 1;
  for (int c = last + 1; c < 80; ++c)
    if (intense(r, c)) last = c;
  std::string out;
  bool high = false;
  for (int c = 0; c <= last; ++c) {
    if (intense(r, c) != high) out += intense(r, c) ? '{' : '}';
    high = intense(r, c);
    out += static_cast<char>(ch(r, c));
  }
  if (high) out += '}';
  return out;
}

std::string Screen::all() const {
  std::string out;
  int last = 24;
  while (last >= 0 && text(last).empty()) --last;
  for (int r = 0; r <= last; ++r) out += text(r) + "\n";
  return out;
}

std::string Screen::all_marked() const {
  std::string out;
  // Judged by marked() and not text(), so a last row holding nothing but intense blanks still
  // counts.
  int last = 24;
  while (last >= 0 && marked(last).empty()) --last;
  for (int r = 0; r <= last; ++r) out += marked(r) + "\n";
  return out;
}

// Compares every row from first down to the bottom, and rows past the end of expected must be
// empty. A negative first means the top of the expected text has scrolled away: with first = -2,
// row 0 is compared with expected[2].
void expect_rows(const Screen& s, int first, const std::vector<std::string>& expected) {
  bool told = false;
  // The whole screen is added to the first failing row only, so that many wrong rows do not repeat
  // it.
  auto tell = [&]() {
    if (told) return std::string();
    told = true;
    return "\nthe screen shown:\n" + s.all_marked();
  };
  for (int r = first < 0 ? 0 : first; r < 25; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const std::size_t i = static_cast<std::size_t>(r - first);
    const std::string want = i < expected.size() ? expected[i] : "";
    EXPECT_EQ(s.marked(r), want) << tell();
  }
  // The loop stops at row 24 and would never look at expected rows below it, such as the last of
  // six rows starting at row 20.
  if (first + static_cast<int>(expected.size()) > 25)
    ADD_FAILURE() << "more rows expected than a screen holds";
}

// Gives the first matching row at or below from, or -1. Rows are compared without their trailing
// blanks, so a prefix ending in a blank matches only if more text follows it on the row.
int row_of(const Screen& s, const std::string& prefix, int from) {
  for (int r = from < 0 ? 0 : from; r < 25; ++r)
    if (s.text(r).compare(0, prefix.size(), prefix) == 0) return r;
  return -1;
}

Console::Console() {
  for (int i = 0; i < 2000; ++i) s_.cells += std::string(" \x07", 2);
}

// A line feed keeps the column and a carriage return keeps the row, so "\n" alone continues below
// the same column. A backspace moves the cursor without clearing the cell, and stays put in column
// 0.
void Console::write(const std::string& text, bool high) {
  for (char c : text) {
    if (c == '\n') {
      ++row;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\t') {
      // Fills with blanks up to the next multiple of 8: from column 10, 8 - 2 = 6 blanks lead to
      // column 16.
      write(std::string(8 - col % 8, ' '), high);
    } else {
      s_.cells[(row * 80 + col) * 2] = c;
      s_.cells[(row * 80 + col) * 2 + 1] = high ? '\x0f' : '\x07';
      // The wrap happens as soon as column 79 is filled, not when the next character arrives, so a
      // line end after exactly 80 characters moves down one more row.
      if (++col == 80) col = 0, ++row;
    }
    // Scrolls by dropping the top row's 160 bytes and adding a blank row. Testing after every
    // character brings row back to 24 before anything is stored below the screen.
    if (row == 25) {
      s_.cells.erase(0, 160);
      for (int i = 0; i < 80; ++i) s_.cells += std::string(" \x07", 2);
      row = 24;
    }
  }
}

// Reads the notation that Screen::marked produces. The braces only switch intensity and cannot
// themselves be written this way; each call starts in normal intensity.
void Console::marked(const std::string& text) {
  bool high = false;
  std::string piece;
  for (char c : text) {
    if (c == '{' || c == '}') {
      write(piece, high);
      piece.clear();
      high = c == '{';
    } else {
      piece += c;
    }
  }
  write(piece, high);
}

std::vector<std::string> Console::rows() const {
  std::vector<std::string> v;
  for (int r = 0; r < 25; ++r) v.push_back(s_.marked(r));
  while (!v.empty() && v.back().empty()) v.pop_back();
  return v;
}

// Scan code in the high byte, character in the low byte. 'y' is at index 5 of the row starting at
// 0x10, which gives 0x1579; 'Y' has the same scan code and gives 0x1559.
std::uint16_t key(char c) {
  // The scan codes of a US keyboard, for the keys the tests press.
  static const std::string rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const int first[] = {0x02, 0x10, 0x1E, 0x2C};
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c == '\r') return kEnter;
  if (c == ' ') return 0x3920;
  if (c == '?') return 0x353F;
  if (c == '/') return 0x352F;
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = rows[i].find(lower);
    if (at != std::string::npos)
      return static_cast<std::uint16_t>((first[i] + static_cast<int>(at)) << 8 |
                                        static_cast<unsigned char>(c));
  }
  // Any other character goes out with scan code 0.
  return static_cast<unsigned char>(c);
}

std::vector<std::uint16_t> keys(const std::string& chars) {
  std::vector<std::uint16_t> v;
  for (char c : chars) v.push_back(key(c));
  return v;
}

// Names are put in upper case because run() writes them so and the host's file system may tell
// case apart.
std::string Case::file(const std::string& name) const { return kt::read_file(folder + "/" + upper(name)); }
bool Case::has(const std::string& name) const { return readable(folder + "/" + upper(name)); }

// The lines of RUNS.LOG without their line ends; no such file means an empty list.
std::vector<std::string> Case::runs() const {
  std::vector<std::string> v;
  const std::string log = folder + "/RUNS.LOG";
  if (!readable(log)) return v;
  std::istringstream in(kt::read_file(log));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
  }
  return v;
}

Dos::Dos() {}

std::string rec_com() { return kt::read_file(std::string(KD_TOOLS) + "/REC.COM"); }

// Cases are numbered from 1 in the order added, and run() derives the same directory names from
// their index. Each Case is held by pointer, so references returned earlier stay valid as the list
// grows.
Case& Dos::add(const std::string& command) {
  cases_.push_back(std::make_unique<Case>());
  cases_.back()->command = command;
  cases_.back()->dir = "C:\\C" + std::to_string(cases_.size());
  cases_.back()->folder = c_ / ("C" + std::to_string(cases_.size()));
  return *cases_.back();
}

std::string Dos::log() const {
  const std::string p = home_ / "dosbox.log";
  return readable(p) ? kt::read_file(p) : "";
}

void Dos::run() {
  c_.write("KESTAL.EXE", kt::read_file(kestal_exe()));
  c_.write("KT.COM", kt::read_file(std::string(KD_TOOLS) + "/KT.COM"));
  c_.write("REC.COM", kt::read_file(std::string(KD_TOOLS) + "/REC.COM"));
  c_.write("RC.BAT", errorlevel_batch());
  for (const auto& [name, bytes] : root_files) c_.write(name, bytes);

  std::string batch = "@echo off\r\n", at_boot;
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    Case& k = *cases_[i];
    const std::string dir = "C" + std::to_string(i + 1);
    for (const auto& [name, bytes] : k.files) c_.write(dir + "/" + upper(name), bytes);
    // The number of type-ahead keys comes first, then those keys, then the ones for the waits. It
    // is written even without keys, since every case's lines name it.
    c_.write(dir + "/KEYS.DAT", words({static_cast<std::uint16_t>(k.type_ahead.size())}) +
                                    words(k.type_ahead) + words(k.keys));
    // KESTAL is the one in C:\, whatever PATH holds.
    std::string cmd = k.command;
    if (cmd == "KESTAL" || cmd.rfind("KESTAL ", 0) == 0) cmd = "C:\\" + cmd;
    if (k.stdin_bytes) {
      c_.write(dir + "/IN.TXT", *k.stdin_bytes);
      cmd += " <IN.TXT";
    }
    if (k.redirect_stdout) cmd += " >OUT.TXT";
    std::string lines = "CD \\" + dir + "\r\nSET PATH=" + k.path + "\r\n";
    for (const auto& [name, value] : k.env) lines += "SET " + name + "=" + value + "\r\n";
    lines += "C:\\KT /A " + (k.today.empty() ? today_word() : k.today) + "\r\n";
    if (k.clear_screen) lines += "CLS\r\n";
    lines += "C:\\KT /K KEYS.DAT\r\n" + cmd + "\r\n";
    // RC.BAT must come directly after the command: KT is a program too, and running it first would
    // replace the exit code to be recorded.
    lines += "CALL C:\\RC.BAT RC.TXT\r\nC:\\KT /D WAITS.BIN\r\nC:\\KT /S SCREEN.BIN\r\n";
    // All cases share one DOS session, so variables, PATH and directory are put back before the
    // next case.
    for (const auto& [name, value] : k.env) lines += "SET " + name + "=\r\n";
    lines += "SET PATH=Z:\\\r\nCD \\\r\n";
    (k.from_autoexec ? at_boot : batch) += lines;
  }
  // Cases with from_autoexec are not in this file. Their lines stand in the configuration ahead of
  // CALL RUN.BAT, so they run first, wherever they were added.
  c_.write("RUN.BAT", batch);

  if (unprivileged) {
    // The drive and DOSBox's home are the user's; the read-only files are
    // no one's to write.
    for (const std::string& top : {c_.path(), home_.path()}) {
      // The recursive iterator does not visit top itself, so it needs its own chown.
      EXPECT_EQ(::chown(top.c_str(), 65534, 65534), 0) << top;
      for (const auto& e : std::filesystem::recursive_directory_iterator(top))
        EXPECT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    // The mode bits would not stop root, so read_only has an effect only together with
    // unprivileged.
    for (const auto& k : cases_)
      for (const std::string& name : k->read_only)
        EXPECT_EQ(::chmod((k->folder + "/" + upper(name)).c_str(), 0444), 0) << name;
  }
  for (std::size_t at; (at = at_boot.find('\r')) != std::string::npos;) at_boot.erase(at, 1);
  const std::string autoexec =
      "@echo off\nmount c \"" + c_.path() + "\"\nc:\n" + at_boot + "CALL RUN.BAT\nexit\n";
  const std::string conf = home_.write("dosbox.conf",
                                       "[sdl]\noutput=surface\n"
                                       "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                                       "[cpu]\ncore=normal\ncycles=max\n"
                                       "[mixer]\nnosound=true\n"
                                       "[autoexec]\n" +
                                           autoexec);
  // A hard limit on every start: DOSBox itself, and any case that hangs.
  const int limit = limit_s > 0 ? limit_s : 30 + 5 * static_cast<int>(cases_.size());
  // Starting in home_ puts dosbox.log where log() looks for it. Without limit_s, three cases get
  // 30 + 5 * 3 = 45 seconds; timeout sends a kill 5 seconds later if DOSBox is still there.
  const std::string command = "cd '" + home_.path() + "' && HOME='" + home_.path() +
                              "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " +
                              std::to_string(limit) +
                              (unprivileged ? " setpriv --reuid=65534 --regid=65534 --clear-groups " : " ") +
                              KD_DOSBOX + " -conf '" + conf +
                              "' -noconsole >dosbox.log 2>&1";
  const int status = std::system(command.c_str());
  // timeout reports 124 when the limit was reached. Other codes are not judged here, as the files
  // of each case show whether it finished.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(code, 124) << "DOSBox did not end within " << limit << " s:\n" << log();

  for (std::size_t i = 0; i < cases_.size(); ++i) {
    Case& k = *cases_[i];
    SCOPED_TRACE("case " + std::to_string(i + 1) + ": " + k.command);
    const std::string rc = k.folder + "/RC.TXT";
    // SCREEN.BIN is the last file a case's lines write, so its presence shows that they were
    // reached to the end.
    k.ran = readable(rc) && readable(k.folder + "/SCREEN.BIN");
    if (!k.ran) {
      ADD_FAILURE() << "the case did not run to its end (DOSBox said:\n" << log() << ")";
      continue;
    }
    k.exit_code = std::stoi(kt::read_file(rc));
    if (k.redirect_stdout && readable(k.folder + "/OUT.TXT")) k.out = kt::read_file(k.folder + "/OUT.TXT");
    const std::string scr = kt::read_file(k.folder + "/SCREEN.BIN");
    EXPECT_EQ(scr.size(), static_cast<std::size_t>(kCells + 2));
    if (scr.size() == kCells + 2) k.screen = screen_from(scr, 0, false);
    const std::string w = kt::read_file(k.folder + "/WAITS.BIN");
    if (w.size() >= kHeader) {
      const int n = word_at(w, 0);
      k.keys_given = word_at(w, 2);
      k.extra_waits = word_at(w, 4);
      k.tones = word_at(w, 6);
      k.tone_ticks = word_at(w, 8);
      k.tone_max_count = word_at(w, 10);
      k.tone_status = word_at(w, 12);
      // The count n is bounded by the whole snapshots actually in the file: if n is 3 but the file
      // has 14 + 2 * 4006 = 8026 bytes, two are read.
      for (int j = 0; j < n && kHeader + (j + 1) * kSnap <= static_cast<int>(w.size()); ++j) {
        // The recorded call decides the list: 0x0800 marks a screen taken at a tone, anything else
        // a key wait. Both lists keep the order of recording.
        Screen s = screen_from(w, kHeader + static_cast<std::size_t>(j) * kSnap, true);
        (s.call == 0x0800 ? k.tone_screens : k.waits).push_back(s);
      }
      if (std::getenv("KD_VERBOSE")) {
        std::string shown;
        for (const Screen& s : k.waits) shown += "-- at a wait:\n" + s.all_marked();
        for (const Screen& s : k.tone_screens) shown += "-- at a tone:\n" + s.all_marked();
        std::printf("== case %zu: %s (exit code %d, tones %d, ticks %d)\n%s-- at its end:\n%s%s",
                    i + 1, k.command.c_str(), k.exit_code, k.tones, k.tone_ticks, shown.c_str(),
                    k.screen.all_marked().c_str(), k.out.empty() ? "" : ("-- out:\n" + k.out + "\n").c_str());
      }
    } else {
      ADD_FAILURE() << "no record of the key waits";
    }
  }
}

// The host's local date, in the YYYYMMDD form the schedule entries use.
std::string today_word() {
  std::time_t now = std::time(nullptr);
  char b[16];
  std::strftime(b, sizeof b, "%Y%m%d", std::localtime(&now));
  return b;
}

}  // namespace kd
