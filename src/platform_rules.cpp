/*
 * Sorts input codes into kinds of key, escapes control bytes for display and splits search lists,
 * with no state kept between calls. Both key makers share one classifier and differ in the text
 * they attach: the raw byte, or the character's UTF-8. The display text is built in one forward
 * pass, from the first byte that may need an escape.
 */
#include "platform_rules.h"

namespace plat {

Key::Kind key_kind_of(unsigned long c) {
  // CR, LF and BS lie below 0x20 too, so they are tested before the control range.
  if (c == '\r' || c == '\n') return Key::enter;
  if (c == '\b' || c == 0x7f) return Key::backspace;
  if (c < 0x20) return Key::control;
  return Key::character;
}

Key key_of_byte(unsigned char c) {
  Key key;
  key.kind = key_kind_of(c);
  // Enter and Backspace leave the text empty.
  if (key.kind == Key::control || key.kind == Key::character)
    key.text.push_back(static_cast<char>(c));
  return key;
}

Key key_of_char(unsigned long cp) {
  Key key;
  key.kind = key_kind_of(cp);
  if (key.kind == Key::control || key.kind == Key::character) append_utf8(key.text, cp);
  return key;
}

namespace {

bool is_c0_or_del(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

void append_escaped(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  out += '\\';
  out += 'x';
  out += hex[c >> 4];
  out += hex[c & 0xf];
}

}  // namespace

std::string visible(std::string_view text, char_set set) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Most text holds nothing to escape: it is taken whole.
  std::size_t i = 0;
  while (i < n && !is_c0_or_del(p[i]) && !(set == char_set::utf8 && p[i] >= 0x80)) ++i;
  if (i == n) return std::string(text);
  std::string out(text.substr(0, i));
  while (i < n) {
    const unsigned char c = p[i];
    if (is_c0_or_del(c)) {
      append_escaped(out, c);
      ++i;
    } else if (set == char_set::utf8 && c >= 0x80) {
      const std::size_t len = utf8_well_formed_length(text.substr(i));
      // A length of 2 means p[i + 1] exists. So c2 85 becomes \xc2\x85, while c2 a0 is kept.
      if (len == 2 && c == 0xc2 && p[i + 1] < 0xa0) {
        append_escaped(out, c);  // a C1 control in UTF-8
        append_escaped(out, p[i + 1]);
      } else if (len > 0) {
        out.append(text.data() + i, len);
      } else if (c < 0xa0) {
        append_escaped(out, c);  // a raw C1 control
      } else {
        out += static_cast<char>(c);
      }
      // A byte that starts no well-formed character counts as one, so the loop still advances.
      i += len > 0 ? len : 1;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::vector<std::string> path_entries(const std::string& list, char sep) {
  std::vector<std::string> entries;
  for (std::size_t from = 0;;) {
    const std::size_t end = list.find(sep, from);
    // What follows the last separator is an entry too: "a;;b" split at ';' gives a, an empty entry
    // and b; an empty list gives one empty entry.
    entries.push_back(list.substr(from, end == std::string::npos ? end : end - from));
    if (end == std::string::npos) return entries;
    from = end + 1;
  }
}

}  // namespace plat
