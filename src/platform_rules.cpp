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
