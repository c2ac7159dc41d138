// The rules the platform layers follow that need no system call: which
// key a byte or a character is, the plain-stream rule of the console, and
// how console and output text is held back until it is written; which
// control bytes are shown escaped. Portable, so that they are tested on
// every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "utf8.h"

namespace plat {

// ---- Keys ------------------------------------------------------------------
// The kind of key character code C makes (a byte of input, or a character
// the console gives): Enter for CR and LF, Backspace for BS and DEL, a
// control key for the other codes below 0x20, else a character. (Escape
// sequences and keys without a character are the platform's to tell.)
Key::Kind key_kind_of(unsigned long c);
// The key of one byte of input, its byte as its text where it has one.
Key key_of_byte(unsigned char c);
// The key of character CP from the console, its UTF-8 as its text.
Key key_of_char(unsigned long cp);

// ---- Control bytes ---------------------------------------------------------
// TEXT as it may be shown on a terminal of character set SET: each control
// byte but TAB is written as \xHH (two lowercase hex digits), every other
// byte is kept. The control bytes are C0 (0x00-0x1f) and DEL (0x7f); in
// UTF-8 also the C1 controls, both as the two bytes that encode them (c2 80
// to c2 9f, each byte escaped) and as a raw byte 0x80-0x9f that belongs to
// no well-formed character. A backslash is kept as it is: DOS paths are
// full of them.
std::string visible(std::string_view text, char_set set);

// ---- Search lists ----------------------------------------------------------
// The entries of a search list such as PATH, split at SEP, in order. An
// empty entry stays empty: what it means is the caller's rule.
std::vector<std::string> path_entries(const std::string& list, char sep);

// ---- The plain-stream rule -------------------------------------------------
// Where the console is a plain stream (standard error, no terminal), a log
// reads cleanly without carriage returns and backspaces: both are dropped.

// True when one of the eight bytes of WORD is a CR or a backspace.
inline bool has_cr_or_backspace(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t cr = word ^ (ones * '\r');  // a zero byte where a CR was
  const std::uint64_t bs = word ^ (ones * '\b');
  return (((cr - ones) & ~cr) | ((bs - ones) & ~bs)) & highs;
}

// Copies the LEN bytes of TEXT to OUT without their CRs and backspaces;
// returns how many were copied. Eight bytes go at once while they hold
// neither; otherwise every byte is copied, and the next one goes over it
// when it is one of them.
inline std::size_t drop_cr_and_backspace(const char* text, std::size_t len, char* out) {
  char* const start = out;
  for (std::size_t i = 0; i < len;) {
    if (len - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text + i, 8);
      if (!has_cr_or_backspace(word)) {
        std::memcpy(out, &word, 8);
        out += 8;
        i += 8;
        continue;
      }
    }
    const char c = text[i++];
    *out = c;
    out += (c != '\r') & (c != '\b');
  }
  return static_cast<std::size_t>(out - start);
}

// ---- Holding text back -----------------------------------------------------
// The console's buffer and that of standard output that is no terminal.
constexpr std::size_t kConBuffer = 1 << 16;
constexpr std::size_t kOutBuffer = 1 << 16;

// What to do with LEN more bytes for a buffer of CAPACITY bytes that holds
// USED: add them; write the buffer out first and then add them; or write
// the buffer out and then them, past the buffer (they would fill it whole).
enum class buffer_step { add, flush_then_add, flush_then_write };
inline buffer_step fixed_buffer_step(std::size_t used, std::size_t len, std::size_t capacity) {
  if (len <= capacity - used) return buffer_step::add;
  return len >= capacity ? buffer_step::flush_then_write : buffer_step::flush_then_add;
}

// Standard output that is no terminal: text is held until kOutBuffer bytes
// are held, or until it is flushed.
struct held_output {
  std::string held;
  // Holds LEN bytes of TEXT; true when the held text is now to be written.
  bool hold(const char* text, std::size_t len) {
    held.append(text, len);
    return held.size() >= kOutBuffer;
  }
};

}  // namespace plat
