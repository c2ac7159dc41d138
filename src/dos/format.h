// The printf-style formatter of the DOS runtime: the few conversions the
// program's texts use (%d %i %u %x %X %c %s %%, with the flags '-' and '0',
// a width, a precision for %s, and the length modifiers l and ll). Pure,
// so that it is tested on every system.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kdos {

// Formats FMT with AP into OUT (CAPACITY bytes, always ended with a NUL
// when CAPACITY is not 0). Returns the length the whole text would have,
// as vsnprintf does.
int vformat(char* out, std::size_t capacity, const char* fmt, std::va_list ap);

}  // namespace kdos
