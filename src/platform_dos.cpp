// The platform services on DOS 3.3 or later, on a 386 or later: the
// console and keys through the BIOS (int 10h, 16h), the tone on the PC
// speaker, files, the environment and starting programs through DOS
// (int 21h). Text is code page 437; what the program writes ends its lines
// in CR LF.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "dos/dos.h"
#include "dos/runtime.h"
#include "platform.h"
#include "platform_rules.h"
#include "program_search.h"
#include "win32_rules.h"

#ifndef KESTAL_DOS_OUT_BUFFER
#define KESTAL_DOS_OUT_BUFFER 512
#endif

namespace plat {

namespace {

using dos::regs;

// ---- DOS's error codes -------------------------------------------------------

int errno_of_dos(std::uint16_t code) {
  switch (code) {
    case 0x02:  // file not found
    case 0x03:  // path not found
    case 0x0F:  // invalid drive
    case 0x12:  // no more files
      return ENOENT;
    case 0x04: return EMFILE;
    case 0x05:  // access denied
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
      return EACCES;
    case 0x06: return EBADF;
    case 0x07:
    case 0x08: return ENOMEM;
    case 0x0A: return E2BIG;  // the environment
    case 0x0B: return ENOEXEC;
    case 0x13: return EROFS;  // a write-protected disk
    case 0x15: return EAGAIN;  // drive not ready
    case 0x1D:
    case 0x1E:
    case 0x1F: return EIO;
    case 0x27: return ENOSPC;
    case 0x50: return EEXIST;
    default: return EINVAL;
  }
}

// The device information word of HANDLE (int 21h AX=4400h); false for a
// handle that is not open.
bool device_info(std::uint16_t handle, std::uint16_t& info) {
  regs r;
  r.ax = 0x4400;
  r.bx = handle;
  dos::int21(r);
  if (r.carry()) return false;
  info = r.dx;
  return true;
}
bool is_device(std::uint16_t handle) {
  std::uint16_t info = 0;
  return device_info(handle, info) && (info & 0x80) != 0;
}

// A path as DOS takes it: an ASCIZ string in the data segment.
std::uint16_t offset_of(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Calls int 21h with R: false, with ERROR set from DOS's code, where it
// refuses.
bool call(regs& r, int& error) {
  dos::int21(r);
  if (!r.carry()) return true;
  error = errno_of_dos(r.ax);
  return false;
}

void close_handle(std::uint16_t h) {
  regs r;
  r.ax = 0x3E00;
  r.bx = h;
  dos::int21(r);
}

// Moves HANDLE's position to OFFSET from the start (MODE 0) or the end
// (MODE 2); the new position, or -1.
std::int64_t seek(std::uint16_t h, std::int64_t offset, std::uint8_t mode) {
  if (offset < -0x80000000LL || offset > 0xFFFFFFFFLL) return -1;
  const std::uint32_t at = static_cast<std::uint32_t>(offset);
  regs r;
  r.ax = static_cast<std::uint16_t>(0x4200 | mode);
  r.bx = h;
  r.cx = static_cast<std::uint16_t>(at >> 16);
  r.dx = static_cast<std::uint16_t>(at);
  dos::int21(r);
  if (r.carry()) return -1;
  return (static_cast<std::int64_t>(r.dx) << 16) | r.ax;
}

// Reads or writes (AH 3Fh, 40h) up to 32 KiB at a time; the bytes done, or
// -1 with ERROR set.
long long transfer(std::uint8_t ah, std::uint16_t h, void* buf, std::size_t len, int& error) {
  std::size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < len) {
    const std::size_t chunk = len - done > 0x8000 ? 0x8000 : len - done;
    regs r;
    r.ax = static_cast<std::uint16_t>(ah << 8);
    r.bx = h;
    r.cx = static_cast<std::uint16_t>(chunk);
    r.dx = offset_of(p + done);
    if (!call(r, error)) return -1;
    done += r.ax;
    if (r.ax < chunk) break;
  }
  return static_cast<long long>(done);
}

// Writes all of TEXT to HANDLE, each LF as CR LF: 0, or the error number.
int write_text(std::uint16_t h, const char* text, std::size_t len) {
  char buf[128];
  std::size_t used = 0;
  int error = 0;
  auto put = [&](char c) {
    if (used == sizeof buf) {
      if (error == 0 && transfer(0x40, h, buf, used, error) != static_cast<long long>(used) &&
          error == 0)
        error = ENOSPC;
      used = 0;
    }
    buf[used++] = c;
  };
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == '\n') put('\r');
    put(text[i]);
  }
  if (used && error == 0 && transfer(0x40, h, buf, used, error) != static_cast<long long>(used) &&
      error == 0)
    error = ENOSPC;
  return error;
}

// ---- The console: the BIOS's text screen ---------------------------------------

struct console_state {
  bool ready = false;
  std::uint8_t normal = 0x07;  // the attribute found at the cursor at first use
  std::uint8_t current = 0x07;
  std::uint8_t page = 0;
  std::string held;
} con;

void con_init() {
  if (con.ready) return;
  con.ready = true;
  con.page = dos::peek8(0x40, 0x62);
  regs r;
  r.ax = 0x0800;  // the character and attribute at the cursor
  r.bx = static_cast<std::uint16_t>(con.page << 8);
  dos::dos_int10(&r);
  const std::uint8_t attr = static_cast<std::uint8_t>(r.ax >> 8);
  // A screen that shows nothing at the cursor (black on black) gets the
  // usual grey on black.
  con.normal = ((attr & 0x0F) == ((attr >> 4) & 0x0F)) ? 0x07 : (attr & 0x77);
  con.current = con.normal;
}

void teletype(char c) {
  regs r;
  r.ax = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c));
  r.bx = static_cast<std::uint16_t>((con.page << 8) | con.current);
  dos::dos_int10(&r);
}

std::uint8_t cursor_column() {
  return dos::peek8(0x40, 0x50 + 2 * con.page);
}

void bios_put(char c) {
  switch (c) {
    case '\n':
      teletype('\r');
      teletype('\n');
      return;
    case '\r':
    case '\b':
    case '\a':
      teletype(c);
      return;
    case '\t': {
      int n = 8 - cursor_column() % 8;
      while (n-- > 0) bios_put(' ');
      return;
    }
    default: {
      // The character with the attribute, then the teletype over it to
      // move on (it keeps the cell's attribute, wraps and scrolls).
      regs r;
      r.ax = static_cast<std::uint16_t>(0x0900 | static_cast<std::uint8_t>(c));
      r.bx = static_cast<std::uint16_t>((con.page << 8) | con.current);
      r.cx = 1;
      dos::dos_int10(&r);
      teletype(c);
      return;
    }
  }
}

// ---- Standard output ---------------------------------------------------------------

struct output_state {
  bool ready = false;
  bool device = false;
  int error = 0;
  std::string held;
} out;

void out_init() {
  if (out.ready) return;
  out.ready = true;
  out.device = is_device(1);
}

// ---- Keys ------------------------------------------------------------------------------

struct keyboard_state {
  bool ready = false;
  bool console = false;  // the BIOS keyboard, not a file or another device
  bool ended = false;
} kbd;

void kbd_init() {
  if (kbd.ready) return;
  kbd.ready = true;
  std::uint16_t info = 0;
  kbd.console = device_info(0, info) && (info & 0x81) == 0x81;
}

// The BIOS's Ctrl-Break flag (bit 7 of 0040:0071), taken and cleared.
bool take_break_flag() {
  const std::uint8_t flag = dos::peek8(0x40, 0x71);
  if (!(flag & 0x80)) return false;
  dos::poke8(0x40, 0x71, flag & 0x7F);
  return true;
}

// The interrupt key at a key wait: the run ends there, as DOS ends a
// program on Ctrl-C ("^C", return code 0), with the screen's text back to
// normal first. Not through DOS's own Ctrl-C handler (int 23h): under
// DOSBox that ends the batch file that called the program as well, and
// AUTOEXEC.BAT's remaining lines would not run.
[[noreturn]] void interrupted() {
  con_write("^C\n");
  con_normvideo();
  con_flush();
  out_flush();
  dos::terminate(0);
}

// ---- The clock: the BIOS's tick count --------------------------------------------

constexpr std::uint32_t kTicksPerDay = 0x1800B0;

std::uint64_t ticks_now() {
  static std::uint32_t last = 0;
  static std::uint64_t days = 0;
  const std::uint32_t t = dos::peek32(0x40, 0x6C);
  if (t < last) days += kTicksPerDay;
  last = t;
  return days + t;
}

// ---- Files ---------------------------------------------------------------------------

// DOS's own full name of PATH (int 21h AH=60h): drive, root, no "." or
// "..". False where DOS cannot say.
bool full_name(const std::string& path, std::string& name) {
  char buf[128];
  regs r;
  r.ax = 0x6000;
  r.si = offset_of(path.c_str());
  r.di = offset_of(buf);
  dos::int21(r);
  if (r.carry()) return false;
  name.assign(buf, strnlen(buf, sizeof buf));
  return true;
}

// A path's full name, for telling whether two names are the same file; the
// name itself, upper case, where DOS cannot say.
std::string true_name(const std::string& path) {
  std::string name;
  if (!full_name(path, name)) name = path;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The attributes of PATH (int 21h AX=4300h): false with ERROR set when it
// cannot be had.
bool attributes(const std::string& path, std::uint16_t& attr, int& error) {
  regs r;
  r.ax = 0x4300;
  r.dx = offset_of(path.c_str());
  if (!call(r, error)) return false;
  attr = r.cx;
  return true;
}

// Opens PATH with MODE (access, sharing and no inheritance); a device is
// refused (EINVAL). Returns the handle, or -1 with ERROR set.
int open_handle(const std::string& path, std::uint8_t mode, int& error) {
  regs r;
  r.ax = static_cast<std::uint16_t>(0x3D00 | mode);
  r.dx = offset_of(path.c_str());
  if (!call(r, error)) return -1;
  const std::uint16_t h = r.ax;
  if (is_device(h)) {
    close_handle(h);
    error = EINVAL;
    return -1;
  }
  return h;
}

// Read and write, others may read and write too, not inherited.
constexpr std::uint8_t kOpenReadWrite = 0x80 | 0x40 | 0x02;
constexpr std::uint8_t kOpenRead = 0x80 | 0x40 | 0x00;

// ---- Starting programs ---------------------------------------------------------------

// The command tail's longest text: 126 characters before its CR.
constexpr std::size_t kMaxTail = 126;

struct [[gnu::packed]] exec_block {
  std::uint16_t environment;  // 0: a copy of this program's
  std::uint16_t tail_offset, tail_segment;
  std::uint16_t fcb1_offset, fcb1_segment;
  std::uint16_t fcb2_offset, fcb2_segment;
};

// Fills FCB from the start of TEXT as COMMAND.COM does for a started
// program's first two words (int 21h AH=29h).
void parse_fcb(const char* text, char (&fcb)[37]) {
  std::memset(fcb, 0, sizeof fcb);
  std::memset(fcb + 1, ' ', 11);
  regs r;
  r.ax = 0x2901;
  r.si = offset_of(text);
  r.di = offset_of(fcb);
  dos::int21(r);
}

// Starts the program file PATH with the command tail TAIL (its words, each
// after a blank) and waits for its end.
StartResult exec(const std::string& path, const std::string& tail) {
  StartResult result;
  if (tail.size() > kMaxTail) {
    result.error = E2BIG;
    return result;
  }
  con_flush();
  out_flush();
  char tail_buf[128];
  tail_buf[0] = static_cast<char>(tail.size());
  std::memcpy(tail_buf + 1, tail.data(), tail.size());
  tail_buf[1 + tail.size()] = '\r';
  // The first two words as file control blocks, for programs that read them.
  std::string first, second;
  {
    std::size_t i = 0;
    auto word = [&](std::string& w) {
      while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
      while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') w += tail[i++];
    };
    word(first);
    word(second);
  }
  char fcb1[37], fcb2[37];
  parse_fcb(first.c_str(), fcb1);
  parse_fcb(second.c_str(), fcb2);
  const std::uint16_t ds = dos::data_segment();
  exec_block block{0, offset_of(tail_buf), ds, offset_of(fcb1), ds, offset_of(fcb2), ds};
  regs r;
  r.ax = 0x4B00;
  r.dx = offset_of(path.c_str());
  r.bx = offset_of(&block);
  dos::dos_exec(&r);
  // A Ctrl-Break the program had is its own: no later key wait sees it.
  take_break_flag();
  if (r.carry()) {
    result.error = r.ax == 0x02 || r.ax == 0x03 ? ENOENT : errno_of_dos(r.ax);
    return result;
  }
  regs code;
  code.ax = 0x4D00;
  dos::int21(code);
  switch (code.ax >> 8) {
    case 1:
      result.kind = StartResult::abnormal;
      result.code = code.ax & 0xFF;
      result.text = "ended by Ctrl-C";
      break;
    case 2:
      result.kind = StartResult::abnormal;
      result.code = code.ax & 0xFF;
      result.text = "ended by a critical error";
      break;
    default:  // 0: ended; 3: ended and stayed resident
      result.kind = StartResult::exited;
      result.code = code.ax & 0xFF;
      break;
  }
  return result;
}

}  // namespace

// ---- Process start-up ------------------------------------------------------------

void init_standard_streams() {
  // A Ctrl-Break pressed before this program started (the BIOS keeps its
  // flag until someone clears it) is no answer to a question of this run.
  take_break_flag();
  for (std::uint16_t h = 0; h <= 2; ++h) {
    std::uint16_t info;
    if (device_info(h, info)) continue;
    regs r;
    r.ax = 0x3D02;
    static const char nul[] = "NUL";
    r.dx = offset_of(nul);
    dos::int21(r);
    if (r.carry()) continue;
    const std::uint16_t opened = r.ax;
    if (opened == h) continue;
    regs d;
    d.ax = 0x4600;
    d.bx = opened;
    d.cx = h;
    dos::int21(d);
    close_handle(opened);
  }
}

// ---- Console ---------------------------------------------------------------------------

void con_write(const char* text, std::size_t len) {
  con.held.append(text, len);
  if (con.held.size() >= KESTAL_DOS_OUT_BUFFER) con_flush();
}
void con_write(const std::string& text) { con_write(text.data(), text.size()); }

void con_flush() {
  if (con.held.empty()) return;
  con_init();
  for (char c : con.held) bios_put(c);
  con.held.clear();
}

void con_highvideo() {
  con_flush();
  con_init();
  con.current = static_cast<std::uint8_t>(con.normal | 0x08);
}

void con_normvideo() {
  con_flush();
  con_init();
  con.current = con.normal;
}

void con_clear_screen() {
  con_flush();
  con_init();
  std::uint8_t cols = dos::peek8(0x40, 0x4A);
  std::uint8_t rows = dos::peek8(0x40, 0x84);
  if (cols == 0) cols = 80;
  if (rows == 0) rows = 24;
  regs r;
  r.ax = 0x0600;
  r.bx = static_cast<std::uint16_t>(con.normal << 8);
  r.cx = 0;
  r.dx = static_cast<std::uint16_t>((rows << 8) | (cols - 1));
  dos::dos_int10(&r);
  regs c;
  c.ax = 0x0200;
  c.bx = static_cast<std::uint16_t>(con.page << 8);
  c.dx = 0;
  dos::dos_int10(&c);
}

// ---- Keyboard ------------------------------------------------------------------------

Key key_wait() {
  con_flush();
  out_flush();
  kbd_init();
  if (kbd.ended) return Key{};
  if (!kbd.console) {
    unsigned char c;
    int error = 0;
    if (transfer(0x3F, 0, &c, 1, error) != 1) {
      kbd.ended = true;
      return Key{};
    }
    return key_of_byte(c);
  }
  for (;;) {
    if (take_break_flag()) interrupted();
    regs r;
    r.ax = 0x0100;
    dos::dos_int16(&r);
    if (r.flags & 0x40) continue;  // ZF: no key yet
    r.ax = 0x0000;
    dos::dos_int16(&r);
    const std::uint8_t ch = static_cast<std::uint8_t>(r.ax);
    if (r.ax == 0) {  // what the BIOS puts in the buffer for Ctrl-Break
      take_break_flag();
      interrupted();
    }
    if (ch == 0x03) interrupted();
    if (ch == 0x00 || ch == 0xE0 || ch == 0x1B) {
      Key k;
      k.kind = Key::no_char;
      return k;
    }
    return key_of_byte(ch);
  }
}

void key_discard_typeahead() {
  kbd_init();
  if (!kbd.console) return;
  for (;;) {
    regs r;
    r.ax = 0x0100;
    dos::dos_int16(&r);
    if (r.flags & 0x40) return;
    if (r.ax == 0) return;  // Ctrl-Break stays for the key wait
    r.ax = 0x0000;
    dos::dos_int16(&r);
  }
}

// ---- Tone ------------------------------------------------------------------------------

void tone(int hz, int ms) {
  con_flush();
  out_flush();
  const bool sound = hz > 0 && ms > 0;
  if (sound) {
    // PIT channel 2, square wave, at 1193182 / HZ; the speaker's gate on.
    std::uint32_t divisor = 1193182u / static_cast<std::uint32_t>(hz);
    if (divisor < 1) divisor = 1;
    if (divisor > 0xFFFF) divisor = 0xFFFF;
    dos::outb(0x43, 0xB6);
    dos::outb(0x42, static_cast<std::uint8_t>(divisor));
    dos::outb(0x42, static_cast<std::uint8_t>(divisor >> 8));
    dos::outb(0x61, dos::inb(0x61) | 0x03);
  }
  pause_ms(ms);
  if (sound) dos::outb(0x61, dos::inb(0x61) & 0xFC);
}

// ---- Date, time and environment ------------------------------------------------------

void today(int& year, int& month, int& day) {
  regs r;
  r.ax = 0x2A00;
  dos::int21(r);
  year = r.cx;
  month = r.dx >> 8;
  day = r.dx & 0xFF;
}

void local_time(int& year, int& month, int& day, int& hour, int& minute, int& second) {
  today(year, month, day);
  regs r;
  r.ax = 0x2C00;
  dos::int21(r);
  hour = r.cx >> 8;
  minute = r.cx & 0xFF;
  second = r.dx >> 8;
}

std::int64_t monotonic_ms() {
  // A tick is 65536 / 1193182 of a second.
  return static_cast<std::int64_t>(ticks_now() * 65536000ull / 1193182ull);
}

void pause_ms(int ms) {
  const std::int64_t until = monotonic_ms() + (ms > 0 ? ms : 0);
  while (monotonic_ms() < until) {
  }
}

bool get_env(env_var var, std::string& value) {
  const char* name = env_name(var);
  const std::size_t len = std::strlen(name);
  const std::uint16_t env = dos::peek16(dos::psp, 0x2C);
  if (env == 0) return false;
  std::uint16_t at = 0;
  while (at < 0x7FFF && dos::peek8(env, at) != 0) {
    // NAME=value; names compared without regard to case.
    std::size_t i = 0;
    for (; i < len; ++i) {
      char c = static_cast<char>(dos::peek8(env, at + i));
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != name[i]) break;
    }
    if (i == len && dos::peek8(env, at + len) == '=') {
      value.clear();
      for (std::uint16_t p = at + len + 1; dos::peek8(env, p) != 0; ++p)
        value += static_cast<char>(dos::peek8(env, p));
      return true;
    }
    while (dos::peek8(env, at) != 0) ++at;
    ++at;
  }
  return false;
}

std::string current_dir() {
  regs d;
  d.ax = 0x1900;
  dos::int21(d);
  char buf[68];
  regs r;
  r.ax = 0x4700;
  r.dx = 0;
  r.si = offset_of(buf);
  dos::int21(r);
  if (r.carry()) return std::string();
  std::string dir;
  dir += static_cast<char>('A' + (d.ax & 0xFF));
  dir += ":\\";
  dir.append(buf, strnlen(buf, 64));
  return dir;
}

bool env_read_here(env_var var) {
  return var != env_var::term && var != env_var::terminal && var != env_var::runtime_dir;
}
bool has_desktop() { return false; }

// Code page 437: the bytes 0x80-0x9F are letters there, not controls.
char_set text_char_set() { return char_set::cp437; }

// ---- Paths -----------------------------------------------------------------------------

// The separators, drive letters and search lists: shared_dos_win32.cpp.

bool is_regular_file(const std::string& path) {
  std::uint16_t attr;
  int error;
  if (!attributes(path, attr, error)) return false;
  return (attr & 0x18) == 0;  // no directory, no volume label
}

int startable(const std::string& path) { return is_regular_file(path) ? 0 : ENOENT; }

// COMMAND.COM has no quoting: a DOS name holds no blank.
std::string quote_for_interpreter(const std::string& word) { return word; }

std::string own_path() { return dos::program_path(); }

std::string absolute_dir(const std::string& dir) {
  if (dir.empty()) return current_dir();
  std::string name;
  return full_name(dir, name) ? name : dir;
}

// ---- Files -------------------------------------------------------------------------------

struct File {
  std::uint16_t handle = 0;
  bool locked = false;
  std::string name;  // the full name, for same_file and file_is_at_path
};

namespace {

File* file_open(const std::string& path, std::uint8_t mode, int& error) {
  const int h = open_handle(path, mode, error);
  if (h < 0) return nullptr;
  File* f = new File;
  f->handle = static_cast<std::uint16_t>(h);
  f->name = true_name(path);
  return f;
}

}  // namespace

File* file_open_rw(const std::string& path) {
  int error;
  return file_open(path, kOpenReadWrite, error);
}

File* file_open_read(const std::string& path) {
  int error;
  return file_open(path, kOpenRead, error);
}

int file_rw_error(const std::string& path) {
  std::uint16_t attr;
  int error = 0;
  if (!attributes(path, attr, error)) return error;
  if (attr & 0x18) return EINVAL;
  if (attr & 0x01) return EACCES;
  const int h = open_handle(path, kOpenReadWrite, error);
  if (h < 0) return error;
  close_handle(static_cast<std::uint16_t>(h));
  return 0;
}

long long file_read_at(File* f, void* buf, std::size_t len, std::int64_t offset) {
  if (seek(f->handle, offset, 0) < 0) return -1;
  int error;
  return transfer(0x3F, f->handle, buf, len, error);
}

bool file_is_at_path(File* f, const std::string& path) {
  return is_regular_file(path) && true_name(path) == f->name;
}

bool same_file(File* a, File* b) { return a->name == b->name; }

bool file_write_durable(File* f, const void* buf, std::size_t len, std::int64_t offset) {
  if (len == 0) return true;  // a write of no bytes would cut the file there
  if (seek(f->handle, offset, 0) < 0) return false;
  int error;
  if (transfer(0x40, f->handle, const_cast<void*>(buf), len, error) !=
      static_cast<long long>(len))
    return false;
  // Commit (DOS 3.3); before it, a disk reset writes DOS's buffers out.
  regs r;
  r.ax = 0x6800;
  r.bx = f->handle;
  dos::int21(r);
  if (r.carry()) {
    regs reset;
    reset.ax = 0x0D00;
    dos::int21(reset);
  }
  return true;
}

namespace {

// Locks (AL 00h) or unlocks (AL 01h) the byte that stands for the whole
// file (int 21h AH=5Ch): one byte far past any file's end.
void lock_region(regs& r, std::uint16_t handle, std::uint8_t al) {
  r.ax = static_cast<std::uint16_t>(0x5C00 | al);
  r.bx = handle;
  r.cx = 0xFFFF;
  r.dx = 0xFFFE;
  r.si = 0;
  r.di = 1;
  dos::int21(r);
}

}  // namespace

LockResult file_lock(File* f) {
  // DOS has the region locks only with SHARE loaded, and without it no
  // other run is assumed.
  regs r;
  lock_region(r, f->handle, 0);
  if (!r.carry()) {
    f->locked = true;
    return LockResult::locked;
  }
  if (r.ax == 0x01) return LockResult::locked;  // no SHARE
  if (r.ax == 0x21 || r.ax == 0x20) return LockResult::busy;
  return LockResult::failed;
}

// One run at a time on DOS: the lock is tried once, as the schedule's is.
void file_unlock(File* f) {
  if (!f->locked) return;
  regs r;
  lock_region(r, f->handle, 1);
  f->locked = false;
}

bool file_ownership(File*, FileOwnership&) { return false; }

// Files have no owners here; the system starts what the extension says.
int path_ownership(const std::string&, FileOwnership&) { return ENOSYS; }
std::string real_path(const std::string& path) { return path; }
File* file_open_program(const std::string& path, int& error) {
  return file_open(path, kOpenRead, error);
}
std::string file_real_path(File*) { return std::string(); }
ExecFormats exec_formats() { return ExecFormats{}; }

File* file_open_append(const std::string& path, int& error) {
  int h = open_handle(path, kOpenReadWrite, error);
  if (h < 0 && error == ENOENT) {
    // Made only where it is missing (int 21h AH=5Bh never replaces a file).
    regs r;
    r.ax = 0x5B00;
    r.cx = 0;
    r.dx = offset_of(path.c_str());
    if (!call(r, error)) return nullptr;
    h = r.ax;
  }
  if (h < 0) return nullptr;
  File* f = new File;
  f->handle = static_cast<std::uint16_t>(h);
  f->name = true_name(path);
  return f;
}

bool file_append(File* f, const char* text, std::size_t len, int& error) {
  if (seek(f->handle, 0, 2) < 0) {
    error = EIO;
    return false;
  }
  error = write_text(f->handle, text, len);
  return error == 0;
}

std::int64_t file_size(File* f) { return seek(f->handle, 0, 2); }

void file_close(File* f) {
  if (!f) return;
  file_unlock(f);
  close_handle(f->handle);
  delete f;
}

// ---- Standard output and standard error ------------------------------------------------

void out_write(const char* text, std::size_t len) {
  out_init();
  con_flush();
  out.held.append(text, len);
  if (out.device || out.held.size() >= KESTAL_DOS_OUT_BUFFER) out_flush();
}

void out_write(const std::string& text) { out_write(text.data(), text.size()); }

void out_flush() {
  if (out.held.empty()) return;
  const int e = write_text(1, out.held.data(), out.held.size());
  if (e != 0 && out.error == 0) out.error = e;
  out.held.clear();
}

int out_error() {
  out_flush();
  return out.error;
}

// DOS's pipes are files that one program writes before the next reads.
bool out_is_pipe() { return false; }

void err_write(const std::string& text) {
  con_flush();
  out_flush();
  write_text(2, text.data(), text.size());
}

std::string error_text(int errnum) {
  switch (errnum) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EROFS: return "Read-only file system";
    case EINVAL: return "Invalid argument";
    case ENOMEM: return "Cannot allocate memory";
    case E2BIG: return "Argument list too long";
    case ENOEXEC: return "Exec format error";
    case EMFILE: return "Too many open files";
    case EBADF: return "Bad file descriptor";
    case EIO: return "Input/output error";
    case ENOSPC: return "No space left on device";
    case EEXIST: return "File exists";
    case EAGAIN: return "Resource temporarily unavailable";
    case ENOSYS: return "Function not implemented";
    default: return "Unknown error";
  }
}

// ---- Starting programs ---------------------------------------------------------------

StartResult start_program(const std::string& path, const std::vector<std::string>& argv) {
  std::string tail;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return exec(path, tail);
}

StartResult start_program_file(File*, const std::string& path,
                               const std::vector<std::string>& argv) {
  return start_program(path, argv);
}

StartResult start_interpreter(const std::string& interpreter, const std::string& command) {
  if (interpreter.empty()) {
    StartResult r;
    r.error = -1;
    return r;
  }
  return exec(interpreter, " /C " + command);
}

std::string default_interpreter() {
  // COMMAND.COM at the root of the drive DOS started from (DOS 4 and
  // later say which; C: before them).
  regs r;
  r.ax = 0x3305;
  r.dx = 0;
  dos::int21(r);
  const std::uint8_t drive = static_cast<std::uint8_t>(r.dx);
  std::string path = "C:\\COMMAND.COM";
  if ((r.ax & 0xFF) != 0xFF && drive >= 1 && drive <= 26) path[0] = static_cast<char>('A' + drive - 1);
  return path;
}

bool interpreter_along_path() { return false; }

// The editor's look-up and the start in a folder: shared_dos_win32.cpp.

// ---- Process ---------------------------------------------------------------------

[[noreturn]] void exit_process(int status) {
  con_flush();
  out_flush();
  dos::terminate(status);
}

}  // namespace plat
