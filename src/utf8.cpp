/*
 * Turns code points into UTF-8 bytes and measures UTF-8 leniently or strictly. The lenient side
 * trusts a lead byte to say how many bytes follow, enough to cut a buffer before an unfinished
 * character; the strict side checks the whole sequence. No state is kept between calls.
 */
#include "utf8.h"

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
    // U+20AC gives 0xe2 0x82 0xac: its top 4 bits, then two groups of 6.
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
  // Steps back over the trailing continuation bytes to the lead byte. For 'a' 0xe2 0x82, one step
  // back finds 0xe2, which needs two, so only the 1 byte of 'a' is kept.
  while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xc0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return len;
  const int need = utf8_continuations(static_cast<unsigned char>(text[i - 1]));
  if (need > back) return i - 1;  // the last character is not complete yet
  return len;
}

std::size_t utf8_well_formed_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The size test must come first: b(1) may lie past the end of S.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

