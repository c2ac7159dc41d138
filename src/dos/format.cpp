/*
 * Formats printf-style text into a buffer of fixed size. vformat reads one conversion at a time:
 * flags, width, precision and length first, then the argument, then the padded result. Output
 * passes through a sink that counts what no longer fits, which gives the full length to return.
 */
#include "format.h"

namespace kdos {

namespace {

struct sink {
  char* out;
  std::size_t capacity;
  std::size_t length = 0;
  void put(char c) {
    // Keeps the last byte for the NUL: with a capacity of 4, three characters are stored and the
    // rest only counted.
    if (length + 1 < capacity) out[length] = c;
    ++length;
  }
  void pad(char c, int n) {
    for (; n > 0; --n) put(c);
  }
};

// The digits of V in BASE (10 or 16), last digit first, into BUF; returns
// their count.
int digits_of(unsigned long long v, unsigned base, bool upper, char* buf) {
  const char* const set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  // Runs at least once, so that 0 gives one digit; 405 is stored as 5, 0, 4.
  do {
    buf[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  return n;
}

}  // namespace

int vformat(char* out, std::size_t capacity, const char* fmt, std::va_list ap) {
  sink s{out, capacity};
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      s.put(*p);
      continue;
    }
    // Looks ahead at p[1], so p stays on the last character used. In "%08d" the 0 is a flag and
    // the 8 the width.
    bool left = false, zero = false;
    for (;; ++p) {
      if (p[1] == '-')
        left = true;
      else if (p[1] == '0')
        zero = true;
      else
        break;
    }
    int width = 0;
    while (p[1] >= '0' && p[1] <= '9') width = width * 10 + (*++p - '0');
    // -1 means none given; "%.s" gives 0 and so an empty text.
    int precision = -1;
    if (p[1] == '.') {
      ++p;
      precision = 0;
      while (p[1] >= '0' && p[1] <= '9') precision = precision * 10 + (*++p - '0');
    }
    int longs = 0;
    while (p[1] == 'l') {
      ++longs;
      ++p;
    }
    const char conv = *++p;
    // The format ended inside a conversion; going on would step past its NUL.
    if (conv == '\0') break;
    char buf[24];
    const char* text = buf;
    int len = 0;
    bool negative = false;
    switch (conv) {
      case 'd':
      case 'i': {
        const long long v = longs >= 2 ? va_arg(ap, long long)
                            : longs == 1 ? va_arg(ap, long)
                                         : va_arg(ap, int);
        negative = v < 0;
        // Negated as unsigned, since the lowest long long has no positive counterpart.
        const unsigned long long mag =
            negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        len = digits_of(mag, 10, false, buf);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const unsigned long long v = longs >= 2 ? va_arg(ap, unsigned long long)
                                     : longs == 1 ? va_arg(ap, unsigned long)
                                                  : va_arg(ap, unsigned int);
        len = digits_of(v, conv == 'u' ? 10 : 16, conv == 'X', buf);
        break;
      }
      case 'c':
        buf[0] = static_cast<char>(va_arg(ap, int));
        len = 1;
        break;
      case 's': {
        text = va_arg(ap, const char*);
        if (!text) text = "(null)";
        while (text[len] && (precision < 0 || len < precision)) ++len;
        break;
      }
      default:  // %% and any conversion not known: the character itself
        buf[0] = conv;
        len = 1;
        break;
    }
    const bool number = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X';
    // The sign counts towards the width: -42 with "%05d" has a fill of 2 and gives -0042, the sign
    // before the zeros.
    const int shown = len + (negative ? 1 : 0);
    const int fill = width > shown ? width - shown : 0;
    if (!left && !(zero && number)) s.pad(' ', fill);
    if (negative) s.put('-');
    if (!left && zero && number) s.pad('0', fill);
    if (number)
      for (int i = len - 1; i >= 0; --i) s.put(buf[i]);
    else
      for (int i = 0; i < len; ++i) s.put(text[i]);
    if (left) s.pad(' ', fill);
  }
  if (capacity != 0) out[s.length < capacity ? s.length : capacity - 1] = '\0';
  return static_cast<int>(s.length);
}

}  // namespace kdos
