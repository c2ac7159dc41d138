// The platform layer for Windows: the Win32 console API and the C runtime.
#ifndef _CRT_SECURE_NO_WARNINGS
#define _CRT_SECURE_NO_WARNINGS  // std::strerror is what the program wants
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_rules.h"
#include "program_search.h"
#include "win32_rules.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The rest of the system's headers need windows.h first.
#include <sddl.h>

namespace plat {

namespace {

// ---- Text: UTF-8 outside, UTF-16 for the system ----------------------------

// PATH and every text from the program are UTF-8; an invalid byte becomes
// U+FFFD. False when TEXT holds a NUL byte (no system name can).
bool widen(const char* text, std::size_t len, std::wstring& out) {
  out.clear();
  if (len == 0) return true;
  if (std::memchr(text, 0, len)) return false;
  if (len > 0x3fffffff) return false;
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), &out[0], n);
  return true;
}

bool widen(const std::string& text, std::wstring& out) {
  return widen(text.data(), text.size(), out);
}

std::string narrow(const wchar_t* text, std::size_t len) {
  std::string out;
  if (len == 0) return out;
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), &out[0], n, nullptr, nullptr);
  return out;
}

// NAME made absolute against the current directory; false when it cannot
// be.
bool full_path(const std::wstring& name, std::wstring& full) {
  DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  full.assign(n, L'\0');
  n = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  return true;
}

// The name the file functions are given for PATH. A path too long for the
// classic limit is made absolute and given the "\\?\" prefix, which lifts
// the limit; shorter paths go as they are, so that names such as NUL keep
// their usual meaning.
bool system_path(const std::string& path, std::wstring& out) {
  if (!widen(path, out) || out.empty()) return false;
  if (out.size() < 240 || out.compare(0, 4, L"\\\\?\\") == 0) return true;
  std::wstring full;
  if (!full_path(out, full)) return true;
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
    out = full;
  else if (full.compare(0, 2, L"\\\\") == 0)
    out = L"\\\\?\\UNC\\" + full.substr(2);
  else
    out = L"\\\\?\\" + full;
  return true;
}

int errno_of(DWORD code) { return win32::errno_of(code); }

// ---- Standard handles ----------------------------------------------------------

bool handle_open(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD flags;
  return GetHandleInformation(h, &flags) != 0;
}

bool is_console(HANDLE h) {
  DWORD mode;
  return handle_open(h) && GetConsoleMode(h, &mode) != 0;
}

// Writes all LEN bytes to the file or pipe H; gives up where they cannot
// go (the run goes on), with the system's error code of the failed write
// as the result, else 0.
DWORD write_all(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr)) return GetLastError();
    if (done == 0) return ERROR_WRITE_FAULT;
    p += done;
    n -= done;
  }
  return 0;
}

// Writes UTF-8 TEXT on the console handle H. A NUL byte shows as nothing,
// as on a terminal.
void write_console(HANDLE h, const char* text, std::size_t len) {
  std::wstring w;
  std::size_t start = 0;
  while (start < len) {
    const void* nul = std::memchr(text + start, 0, len - start);
    const std::size_t end =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : len;
    if (end > start && widen(text + start, end - start, w)) {
      const wchar_t* p = w.data();
      std::size_t n = w.size();
      while (n > 0) {
        const DWORD chunk = n > 8192 ? 8192 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) break;
        p += done;
        n -= done;
      }
    }
    start = end + 1;
  }
}

// Standard output and standard error that are files or pipes are text
// streams, as the C runtime makes them: each line feed reaches the file as
// CR LF.
DWORD write_text_stream(HANDLE h, const char* text, std::size_t len) {
  std::string buf;
  buf.reserve(len + len / 16 + 2);
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == '\n') buf.push_back('\r');
    buf.push_back(text[i]);
  }
  return write_all(h, buf.data(), buf.size());
}

// ---- Console -----------------------------------------------------------------

enum class ConsoleKind { unknown, console, stream, none };

struct Console {
  ConsoleKind kind = ConsoleKind::unknown;
  HANDLE h = INVALID_HANDLE_VALUE;  // CONOUT$, or standard error
  WORD normal = 0;                  // the attribute found at start
  WORD current = 0;
  std::string buf;
};

Console con;

void con_init() {
  if (con.kind != ConsoleKind::unknown) return;
  // Not inherited: a started program has the console through its own
  // standard handles.
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
    con.kind = ConsoleKind::console;
    con.h = h;
    // Kept as found: bit 7 is the background's intensity here, not
    // blinking.
    con.normal = con.current = info.wAttributes;
  } else {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    con.h = err;
    con.kind = handle_open(err) ? ConsoleKind::stream : ConsoleKind::none;
  }
  con.buf.reserve(kConBuffer);
}

void con_write_out(std::size_t len) {
  if (con.kind == ConsoleKind::console)
    write_console(con.h, con.buf.data(), len);
  else if (con.kind == ConsoleKind::stream)
    write_text_stream(con.h, con.buf.data(), len);
  con.buf.erase(0, len);
}

void set_attribute(WORD attr) {
  con_init();
  if (con.kind != ConsoleKind::console) return;
  con_flush();
  con.current = attr;
  SetConsoleTextAttribute(con.h, attr);
}

// ---- Standard output -------------------------------------------------------------

struct Output {
  bool init = false;
  bool console = false;
  HANDLE h = INVALID_HANDLE_VALUE;
  held_output buf;
  DWORD error = 0;  // of the first write that failed
};

Output out;

void out_init() {
  if (out.init) return;
  out.init = true;
  out.h = GetStdHandle(STD_OUTPUT_HANDLE);
  out.console = is_console(out.h);
}

// ---- Keyboard ----------------------------------------------------------------

struct Keyboard {
  bool init = false;
  bool console = false;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool ended = false;         // piped input has reached its end
  KEY_EVENT_RECORD repeat{};  // a held key still to be given out
  WORD repeats = 0;
};

Keyboard kbd;

void kbd_init() {
  if (kbd.init) return;
  kbd.init = true;
  kbd.h = GetStdHandle(STD_INPUT_HANDLE);
  kbd.console = is_console(kbd.h);
}

bool modifier_key(WORD vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// The next key press from the console input: its record, false when the
// console can give no more.
bool next_key_press(KEY_EVENT_RECORD& key) {
  if (kbd.repeats > 0) {
    --kbd.repeats;
    key = kbd.repeat;
    return true;
  }
  for (;;) {
    INPUT_RECORD rec;
    DWORD n = 0;
    if (!ReadConsoleInputW(kbd.h, &rec, 1, &n)) return false;
    if (n != 1 || rec.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
    // A character typed as Alt and digits on the keypad comes with the
    // release of Alt.
    const bool alt_code = !k.bKeyDown && k.wVirtualKeyCode == VK_MENU && k.uChar.UnicodeChar;
    if (!k.bKeyDown && !alt_code) continue;
    if (!alt_code && modifier_key(k.wVirtualKeyCode)) continue;
    key = k;
    if (alt_code)
      key.dwControlKeyState &= ~static_cast<DWORD>(LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    if (k.bKeyDown && k.wRepeatCount > 1) {
      kbd.repeat = key;
      kbd.repeats = static_cast<WORD>(k.wRepeatCount - 1);
    }
    return true;
  }
}

Key console_key() {
  Key key;
  KEY_EVENT_RECORD k;
  if (!next_key_press(k)) return key;  // end
  const DWORD state = k.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  unsigned long ch = k.uChar.UnicodeChar;
  // Alt with a key is a key with no character; AltGr (Ctrl and Alt
  // together) gives the character it types.
  if (ch == 0 || k.wVirtualKeyCode == VK_ESCAPE || (alt && !ctrl)) {
    key.kind = Key::no_char;
    return key;
  }
  if (ch >= 0xd800 && ch < 0xdc00) {
    // The first half of a character beyond the 16-bit range: the second
    // half comes as a key of its own.
    KEY_EVENT_RECORD low;
    if (next_key_press(low) && low.uChar.UnicodeChar >= 0xdc00 && low.uChar.UnicodeChar < 0xe000)
      ch = 0x10000 + ((ch - 0xd800) << 10) + (low.uChar.UnicodeChar - 0xdc00);
    else
      ch = 0xfffd;
  } else if (ch >= 0xdc00 && ch < 0xe000) {
    ch = 0xfffd;
  }
  return key_of_char(ch);
}

Key byte_key() {
  Key key;
  unsigned char c;
  DWORD n = 0;
  if (!ReadFile(kbd.h, &c, 1, &n, nullptr)) {
    const DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF || e == ERROR_INVALID_HANDLE)
      kbd.ended = true;
    return key;
  }
  if (n == 0) {
    kbd.ended = true;
    return key;
  }
  return key_of_byte(c);
}

// ---- Starting programs -----------------------------------------------------------

// The longest command line CreateProcess takes, its final NUL included.
constexpr std::size_t kMaxCommandLine = 32767;

// While a started program runs, the interrupt keys are its own: this
// process lets them pass (a handler is not inherited, so the program
// keeps the default effect of both keys).
// It counts the events it let pass.
volatile LONG interrupts_passed = 0;

BOOL WINAPI let_interrupts_pass(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedIncrement(&interrupts_passed);
  return TRUE;
}

struct ConsoleModes {
  bool have_in = false, have_out = false;
  DWORD in = 0, out = 0;
};

ConsoleModes save_console_modes() {
  ConsoleModes m;
  kbd_init();
  con_init();
  if (kbd.console) m.have_in = GetConsoleMode(kbd.h, &m.in) != 0;
  if (con.kind == ConsoleKind::console) m.have_out = GetConsoleMode(con.h, &m.out) != 0;
  return m;
}

void restore_console_modes(const ConsoleModes& m) {
  DWORD now;
  if (m.have_in && GetConsoleMode(kbd.h, &now) && now != m.in) SetConsoleMode(kbd.h, m.in);
  if (m.have_out && GetConsoleMode(con.h, &now) && now != m.out) SetConsoleMode(con.h, m.out);
  // A program may leave its own colours behind; text goes on in ours.
  if (con.kind == ConsoleKind::console) SetConsoleTextAttribute(con.h, con.current);
}

// Starts APP (no search) with the command line LINE and waits for its end.
StartResult create_and_wait(const std::wstring& app, std::wstring& line) {
  StartResult r;
  if (line.size() >= kMaxCommandLine) {
    r.error = E2BIG;
    return r;
  }
  con_flush();
  out_flush();
  const ConsoleModes modes = save_console_modes();
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  SetConsoleCtrlHandler(let_interrupts_pass, TRUE);
  // Handles are inherited so that the program has the standard handles;
  // every handle this program opens itself is made not inheritable.
  if (!CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    r.error = errno_of(GetLastError());
    SetConsoleCtrlHandler(let_interrupts_pass, FALSE);
    return r;
  }
  const LONG passed_before = InterlockedCompareExchange(&interrupts_passed, 0, 0);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0;
  CloseHandle(pi.hProcess);
  // The console hands the interrupt key's event to each of its processes on
  // a thread of its own, so a program that the key ended may be gone before
  // this process has had the same key's event. The handler stays until that
  // event has come (for a while at most): removed sooner, the event would
  // end this process, and the run with it.
  constexpr DWORD kStatusControlCExit = 0xC000013Au;
  constexpr int kEventWaitMs = 2000;
  if (code == kStatusControlCExit) {
    for (int waited = 0;
         waited < kEventWaitMs &&
         InterlockedCompareExchange(&interrupts_passed, 0, 0) == passed_before;
         waited += 5)
      Sleep(5);
  }
  SetConsoleCtrlHandler(let_interrupts_pass, FALSE);
  restore_console_modes(modes);
  // Codes of the form 0xCxxxxxxx are the system's exception codes: the
  // program did not end by itself.
  if (win32::is_exception_code(code)) {
    r.kind = StartResult::abnormal;
    r.code = static_cast<int>(code);
    r.text = win32::exception_text(code);
  } else {
    r.kind = StartResult::exited;
    r.code = static_cast<int>(code);
  }
  return r;
}

// ---- Files -------------------------------------------------------------------

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool file_info(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(h, &info) != 0;
}

bool regular_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK && file_info(h, info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An existing regular file opened with ACCESS, or INVALID_HANDLE_VALUE.
// Not inherited; others may go on reading, writing, deleting and renaming
// it.
HANDLE open_existing(const std::string& path, DWORD access, DWORD flags) {
  std::wstring w;
  if (!system_path(path, w)) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(w.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  if (!regular_handle(h)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The user this process runs as, as a SID string; empty when unknown.
std::wstring user_sid() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::wstring text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size ? size : 1);
  wchar_t* str = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &str)) {
    text = str;
    LocalFree(str);
  }
  CloseHandle(token);
  return text;
}

// The byte that the lock of a boot run covers: far past the end of any
// file, so that it keeps out nothing but another locker.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFFFFFFFFF0ull;

}  // namespace

// ---- Process start-up ------------------------------------------------------------

void init_standard_streams() {
  static const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (handle_open(GetStdHandle(which[i]))) continue;
    // Inherited, so that a started program finds it too.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (nul != INVALID_HANDLE_VALUE) SetStdHandle(which[i], nul);
  }
}

// ---- Console -------------------------------------------------------------------

void con_write(const char* text, std::size_t len) {
  con_init();
  if (con.kind == ConsoleKind::none) return;
  if (con.kind == ConsoleKind::stream) {
    // The plain-stream rule: no carriage returns, no backspaces.
    while (len > 0) {
      const std::size_t used = con.buf.size();
      if (used >= kConBuffer) {
        con_write_out(used);
        continue;
      }
      const std::size_t n = len < kConBuffer - used ? len : kConBuffer - used;
      con.buf.resize(used + n);
      con.buf.resize(used + drop_cr_and_backspace(text, n, &con.buf[used]));
      if (con.buf.size() >= kConBuffer) con_write_out(con.buf.size());
      text += n;
      len -= n;
    }
    return;
  }
  con.buf.append(text, len);
  if (con.buf.size() >= kConBuffer) con_write_out(whole_characters(con.buf.data(), con.buf.size()));
}

void con_write(const std::string& text) { con_write(text.data(), text.size()); }

void con_highvideo() {
  con_init();
  set_attribute(static_cast<WORD>(con.normal | FOREGROUND_INTENSITY));
}

void con_normvideo() {
  con_init();
  set_attribute(con.normal);
}

void con_clear_screen() {
  con_init();
  if (con.kind != ConsoleKind::console) return;
  con_flush();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(con.h, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done;
  FillConsoleOutputCharacterW(con.h, L' ', cells, home, &done);
  FillConsoleOutputAttribute(con.h, con.current, cells, home, &done);
  SetConsoleCursorPosition(con.h, home);
}

void con_flush() {
  if (con.buf.empty()) return;
  con_write_out(con.buf.size());
}

// ---- Keyboard ------------------------------------------------------------------

Key key_wait() {
  kbd_init();
  con_flush();
  // What standard output holds goes out before a wait; once piped input
  // has ended there is no wait any more, and it stays in its buffer.
  if (!kbd.ended) out_flush();
  if (kbd.ended) return Key();
  if (kbd.console) return console_key();
  return byte_key();
}

void key_discard_typeahead() {
  kbd_init();
  if (!kbd.console) return;
  kbd.repeats = 0;
  FlushConsoleInputBuffer(kbd.h);
}

// ---- Tone ----------------------------------------------------------------------

void tone(int hz, int ms) {
  con_init();
  con_flush();
  const std::int64_t start = monotonic_ms();
  // Beep returns at once where there is no speaker (and under emulators):
  // the pause is kept in any case.
  if (con.kind == ConsoleKind::console && hz >= 37 && hz <= 32767 && ms > 0)
    Beep(static_cast<DWORD>(hz), static_cast<DWORD>(ms));
  const std::int64_t left = ms - (monotonic_ms() - start);
  if (left > 0) pause_ms(static_cast<int>(left));
}

// ---- Date, time and environment ----------------------------------------------------

void today(int& year, int& month, int& day) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  year = t.wYear;
  month = t.wMonth;
  day = t.wDay;
}

void local_time(int& year, int& month, int& day, int& hour, int& minute, int& second) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  year = t.wYear;
  month = t.wMonth;
  day = t.wDay;
  hour = t.wHour;
  minute = t.wMinute;
  second = t.wSecond;
}

std::int64_t monotonic_ms() {
  static LARGE_INTEGER freq = {};
  if (freq.QuadPart == 0) QueryPerformanceFrequency(&freq);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t f = freq.QuadPart > 0 ? freq.QuadPart : 1;
  return now.QuadPart / f * 1000 + now.QuadPart % f * 1000 / f;
}

void pause_ms(int ms) {
  const std::int64_t start = monotonic_ms();
  for (;;) {
    const std::int64_t left = ms - (monotonic_ms() - start);
    if (left <= 0) return;
    Sleep(static_cast<DWORD>(left));
  }
}

bool get_env(env_var var, std::string& value) {
  const char* name = env_name(var);
  std::wstring wname;
  if (!widen(name, std::strlen(name), wname) || wname.empty()) return false;
  std::wstring buf(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (n < buf.size()) {
      value = narrow(buf.data(), n);
      return true;
    }
    buf.assign(n, L'\0');
  }
}

bool env_read_here(env_var) { return true; }
bool has_desktop() { return true; }

std::string current_dir() {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return std::string();
  std::wstring buf(need, L'\0');
  const DWORD n = GetCurrentDirectoryW(need, &buf[0]);
  if (n == 0 || n >= need) return std::string();
  return narrow(buf.data(), n);
}

// ---- Text ------------------------------------------------------------------

// The console is given UTF-8 and shows it as such.
char_set text_char_set() { return char_set::utf8; }

// ---- Paths -----------------------------------------------------------------------

// The separators, drive letters and search lists: shared_dos_win32.cpp.

bool is_regular_file(const std::string& path) {
  // Opened for no access at all: neither the file's sharing nor its
  // rights can keep it from being seen.
  HANDLE h = open_existing(path, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

int startable(const std::string&) { return 0; }

std::string quote_for_interpreter(const std::string& word) { return '"' + word + '"'; }

// The longest path the system takes, in UTF-16 units.
constexpr std::size_t kLongestPath = 32768;

std::string own_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return narrow(buf.data(), n);
    if (buf.size() >= kLongestPath) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string absolute_dir(const std::string& dir) {
  std::wstring w, full;
  if (!widen(dir.empty() ? std::string(".") : dir, w) || !full_path(w, full)) return dir;
  return narrow(full.data(), full.size());
}

// ---- Files -----------------------------------------------------------------------

struct File {
  HANDLE h;
};

File* file_open_rw(const std::string& path) {
  HANDLE h = open_existing(path, GENERIC_READ | GENERIC_WRITE, 0);
  return h == INVALID_HANDLE_VALUE ? nullptr : new File{h};
}

int file_rw_error(const std::string& path) {
  std::wstring w;
  if (!system_path(path, w)) return ENOENT;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
  const bool regular = regular_handle(h);
  CloseHandle(h);
  return regular ? 0 : EINVAL;
}

File* file_open_read(const std::string& path) {
  HANDLE h = open_existing(path, GENERIC_READ, 0);
  return h == INVALID_HANDLE_VALUE ? nullptr : new File{h};
}

long long file_read_at(File* f, void* buf, std::size_t len, std::int64_t offset) {
  if (offset < 0) return -1;
  const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(f->h, buf, want, &got, &ov)) return got;
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool file_is_at_path(File* f, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!file_info(f->h, a) || a.nNumberOfLinks == 0) return false;
  FILE_STANDARD_INFO st;
  if (GetFileInformationByHandleEx(f->h, FileStandardInfo, &st, sizeof st) && st.DeletePending)
    return false;
  HANDLE h = open_existing(path, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool same = file_info(h, b) && same_identity(a, b);
  CloseHandle(h);
  return same;
}

bool same_file(File* a, File* b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return file_info(a->h, x) && file_info(b->h, y) && same_identity(x, y);
}

bool file_write_durable(File* f, const void* buf, std::size_t len, std::int64_t offset) {
  if (offset < 0) return false;
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    const DWORD chunk = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD done = 0;
    if (!WriteFile(f->h, p, chunk, &done, &ov) || done == 0) return false;
    p += done;
    len -= done;
    offset += done;
  }
  return FlushFileBuffers(f->h) != 0;
}

LockResult file_lock(File* f) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(kLockOffset);
  ov.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
  if (LockFileEx(f->h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
    return LockResult::locked;
  const DWORD e = GetLastError();
  return e == ERROR_LOCK_VIOLATION ? LockResult::busy : LockResult::failed;
}

void file_unlock(File* f) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(kLockOffset);
  ov.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32);
  UnlockFileEx(f->h, 0, 1, 0, &ov);
}

bool file_ownership(File*, FileOwnership&) { return false; }

// Files have no owners that the checks look at here.
int path_ownership(const std::string&, FileOwnership&) { return ENOSYS; }
std::string real_path(const std::string& path) { return path; }
File* file_open_program(const std::string& path, int& error) {
  File* f = file_open_read(path);
  if (!f) error = ENOENT;
  return f;
}
std::string file_real_path(File*) { return std::string(); }
// Neither #! scripts nor ELF files: the system starts what their extension says.
ExecFormats exec_formats() { return ExecFormats{}; }

namespace {

// A handle opened as the final name itself (FILE_FLAG_OPEN_REPARSE_POINT):
// a symbolic link or a junction there is refused (ELOOP). Another kind of
// reparse point (a file kept by a cloud or deduplication service) is
// opened again the usual way, and kept only if it is still the same file.
// Returns the handle to use, or INVALID_HANDLE_VALUE with ERROR set; H is
// closed when it is not the one returned.
HANDLE unless_a_link(HANDLE h, const std::wstring& w, DWORD access, int& error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_info(h, info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return h;
  FILE_ATTRIBUTE_TAG_INFO tag;
  const bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                     (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!known || IsReparseTagNameSurrogate(tag.ReparseTag)) {
    CloseHandle(h);
    error = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE again = CreateFileW(w.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD open_error = GetLastError();
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = again != INVALID_HANDLE_VALUE && file_info(h, a) && file_info(again, b) &&
                    same_identity(a, b);
  CloseHandle(h);
  if (same) return again;
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  error = again == INVALID_HANDLE_VALUE ? errno_of(open_error) : ELOOP;
  return INVALID_HANDLE_VALUE;
}

}  // namespace

File* file_open_append(const std::string& path, int& error) {
  std::wstring w;
  if (!system_path(path, w)) {
    error = ENOENT;
    return nullptr;
  }
  // A file made here is for its user only: a protected access list that
  // grants this process's user everything and no one else anything.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring user = user_sid();
  if (!user.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           (L"D:P(A;;FA;;;" + user + L")").c_str(), SDDL_REVISION_1, &sd, nullptr))
    sa.lpSecurityDescriptor = sd;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
  // whatever the others write meanwhile. Read access, where the file allows
  // it, to see how it ends.
  DWORD access = FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE;
  HANDLE h = CreateFileW(w.c_str(), access, kShareAll, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD open_error = GetLastError();
  if (h == INVALID_HANDLE_VALUE && open_error == ERROR_ACCESS_DENIED) {
    access = FILE_APPEND_DATA | SYNCHRONIZE;
    h = CreateFileW(w.c_str(), access, kShareAll, &sa, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    open_error = GetLastError();
  }
  if (sd) LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) {
    error = errno_of(open_error);
    return nullptr;
  }
  h = unless_a_link(h, w, access, error);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Only a regular file: no device (NUL, CON), no pipe.
  if (!regular_handle(h)) {
    CloseHandle(h);
    error = EINVAL;
    return nullptr;
  }
  return new File{h};
}

bool file_append(File* f, const char* text, std::size_t len, int& error) {
  while (len > 0) {
    const DWORD chunk = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD done = 0;
    if (!WriteFile(f->h, text, chunk, &done, nullptr) || done == 0) {
      error = errno_of(GetLastError());
      return false;
    }
    text += done;
    len -= done;
  }
  return true;
}

std::int64_t file_size(File* f) {
  LARGE_INTEGER size;
  return GetFileSizeEx(f->h, &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

void file_close(File* f) {
  if (!f) return;
  CloseHandle(f->h);
  delete f;
}

// ---- Standard output and standard error ----------------------------------------------

void out_write(const char* text, std::size_t len) {
  out_init();
  con_flush();
  if (out.console) {
    write_console(out.h, text, len);
    return;
  }
  if (out.buf.hold(text, len)) out_flush();
}

void out_write(const std::string& text) { out_write(text.data(), text.size()); }

void out_flush() {
  if (out.buf.held.empty()) return;
  const DWORD e = write_text_stream(out.h, out.buf.held.data(), out.buf.held.size());
  if (e != 0 && out.error == 0) out.error = e;
  out.buf.held.clear();
}

int out_error() {
  out_flush();
  return out.error ? errno_of(out.error) : 0;
}

bool out_is_pipe() {
  out_init();
  return handle_open(out.h) && GetFileType(out.h) == FILE_TYPE_PIPE;
}

void err_write(const std::string& text) {
  con_flush();
  out_flush();
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (!handle_open(h)) return;
  if (is_console(h))
    write_console(h, text.data(), text.size());
  else
    write_text_stream(h, text.data(), text.size());
}

std::string error_text(int errnum) {
  if (errnum <= 0) return "Unknown error";
  // The C runtime's table has no text for this number; it is the one this
  // layer gives for a final symbolic link.
  if (errnum == ELOOP) return "Too many levels of symbolic links";
  const char* s = std::strerror(errnum);
  return s && *s ? std::string(s) : std::string("Unknown error");
}

// ---- Starting programs ---------------------------------------------------------------

StartResult start_program(const std::string& path, const std::vector<std::string>& argv) {
  StartResult r;
  std::wstring app, arg, line;
  if (!system_path(path, app)) {
    r.error = ENOENT;
    return r;
  }
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (!widen(argv[i], arg)) {
      r.error = EINVAL;
      return r;
    }
    if (i == 0) {
      win32::append_program_name(line, arg);
    } else {
      line.push_back(L' ');
      win32::append_quoted(line, arg);
    }
  }
  return create_and_wait(app, line);
}

StartResult start_program_file(File*, const std::string& path,
                               const std::vector<std::string>& argv) {
  return start_program(path, argv);
}

StartResult start_interpreter(const std::string& interpreter, const std::string& command) {
  StartResult r;
  std::wstring app, cmd, line;
  if (interpreter.empty()) {
    r.error = -1;
    return r;
  }
  if (!system_path(interpreter, app) || !widen(command, cmd)) {
    r.error = ENOENT;
    return r;
  }
  win32::append_program_name(line, app);
  // The interpreter takes the rest of its command line as the command.
  // Without /S it strips the first and the last quote of it when there
  // are more than two, so the command goes between one more pair: it then
  // reaches the interpreter exactly as given.
  line += L" /C \"";
  line += cmd;
  line += L"\"";
  return create_and_wait(app, line);
}

std::string default_interpreter() { return std::string(); }

bool interpreter_along_path() { return false; }

// The editor's look-up and the start in a folder: shared_dos_win32.cpp.

// ---- Process ---------------------------------------------------------------------

void exit_process(int status) {
  con_flush();
  out_flush();
  if (con.kind == ConsoleKind::console && con.current != con.normal)
    SetConsoleTextAttribute(con.h, con.normal);
  std::exit(status);
}

}  // namespace plat
