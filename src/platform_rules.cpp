#include "platform_rules.h"

namespace plat {

Key::Kind key_kind_of(unsigned long c) {
  if (c == '\r' || c == '\n') return Key::enter;
  if (c == '\b' || c == 0x7f) return Key::backspace;
  if (c < 0x20) return Key::control;
  return Key::character;
}

Key key_of_byte(unsigned char c) {
  Key key;
  key.kind = key_kind_of(c);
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

int utf8_continuations(unsigned char lead) {
  if (lead >= 0xc0 && lead < 0xe0) return 1;
  if (lead >= 0xe0 && lead < 0xf0) return 2;
  if (lead >= 0xf0 && lead < 0xf8) return 3;
  return 0;
}

void append_utf8(std::string& s, unsigned long cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    s.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::size_t whole_characters(const char* text, std::size_t len) {
  std::size_t i = len;
  int back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xc0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return len;
  const int need = utf8_continuations(static_cast<unsigned char>(text[i - 1]));
  if (need > back) return i - 1;  // the last character is not complete yet
  return len;
}

namespace {

// The length of the well-formed UTF-8 character at the start of the N bytes
// at P, or 0 when they begin none (a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, a sequence cut short).
std::size_t utf8_char_length(const unsigned char* p, std::size_t n) {
  const int more = utf8_continuations(p[0]);
  if (more == 0 || static_cast<std::size_t>(more) >= n) return 0;
  for (int i = 1; i <= more; ++i)
    if ((p[i] & 0xc0) != 0x80) return 0;
  // The second byte's range rules out overlong forms, surrogates and what
  // lies past U+10FFFF.
  const unsigned char lead = p[0], second = p[1];
  if (lead < 0xc2) return 0;
  if (lead == 0xe0 && second < 0xa0) return 0;
  if (lead == 0xed && second > 0x9f) return 0;
  if (lead == 0xf0 && second < 0x90) return 0;
  if (lead == 0xf4 && second > 0x8f) return 0;
  if (lead > 0xf4) return 0;
  return static_cast<std::size_t>(more) + 1;
}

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
      const std::size_t len = utf8_char_length(p + i, n - i);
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
    entries.push_back(list.substr(from, end == std::string::npos ? end : end - from));
    if (end == std::string::npos) return entries;
    from = end + 1;
  }
}

}  // namespace plat
