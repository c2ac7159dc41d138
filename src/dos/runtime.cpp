#include "runtime.h"

#include <cstdarg>
#include <cstdint>
#include <new>

#include "format.h"
#include "heap.h"

namespace {

kdos::heap the_heap;

// Memory held back from the start and given back when the heap runs out,
// so that the way out (the message, the console put back) has some.
constexpr std::size_t kReserve = 1024;
void* reserve = nullptr;

std::new_handler handler = nullptr;

// Out of memory, or a failure the library would have thrown for: the
// reserve is given back and the program's handler (set by main) ends the
// run; without one the program ends at once.
[[noreturn]] void out_of_memory() {
  if (reserve) {
    the_heap.release(reserve);
    reserve = nullptr;
  }
  // Taken away before it runs: should the way out itself run out of
  // memory, the program ends at once instead of going round again.
  const std::new_handler h = handler;
  handler = nullptr;
  if (h) h();
  asm volatile("movw $0x4cff, %%ax\n\tint $0x21" : : : "eax");
  __builtin_unreachable();
}

}  // namespace

namespace kdos {

void runtime_init(void* heap_begin) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(heap_begin);
  const std::uintptr_t end = 0x10000u - 16 - KESTAL_DOS_STACK;
  the_heap.init(heap_begin, end > begin ? end - begin : 0);
  reserve = the_heap.allocate(kReserve);
}

}  // namespace kdos

// ---- The heap's operators --------------------------------------------------------

void* operator new(std::size_t n) {
  for (;;) {
    if (void* p = the_heap.allocate(n)) return p;
    out_of_memory();
  }
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return the_heap.allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return the_heap.allocate(n); }
void operator delete(void* p) noexcept { the_heap.release(p); }
void operator delete[](void* p) noexcept { the_heap.release(p); }
void operator delete(void* p, std::size_t) noexcept { the_heap.release(p); }
void operator delete[](void* p, std::size_t) noexcept { the_heap.release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { the_heap.release(p); }

namespace std {
const nothrow_t nothrow{};
new_handler set_new_handler(new_handler h) noexcept {
  const new_handler old = handler;
  handler = h;
  return old;
}
new_handler get_new_handler() noexcept { return handler; }

// What the library would throw: there are no exceptions here, and main
// reports every one of them as running out of memory.
[[noreturn]] void __throw_bad_alloc() { out_of_memory(); }
[[noreturn]] void __throw_bad_array_new_length() { out_of_memory(); }
[[noreturn]] void __throw_length_error(const char*) { out_of_memory(); }
[[noreturn]] void __throw_logic_error(const char*) { out_of_memory(); }
[[noreturn]] void __throw_out_of_range(const char*) { out_of_memory(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { out_of_memory(); }
[[noreturn]] void __throw_invalid_argument(const char*) { out_of_memory(); }
[[noreturn]] void __throw_bad_function_call() { out_of_memory(); }
[[noreturn]] void __throw_bad_optional_access() { out_of_memory(); }
}  // namespace std

// ---- The C library's part ----------------------------------------------------------

extern "C" {

int errno_value;
int* __errno_location() { return &errno_value; }

// Static objects are never destroyed: the program ends through DOS.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

void* memcpy(void* dst, const void* src, std::size_t n) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  while (n--) *d++ = *s++;
  return dst;
}
void* memmove(void* dst, const void* src, std::size_t n) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}
void* memset(void* dst, int c, std::size_t n) {
  char* d = static_cast<char*>(dst);
  while (n--) *d++ = static_cast<char>(c);
  return dst;
}
int memcmp(const void* a, const void* b, std::size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}
void* memchr(const void* s, int c, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(s);
  for (; n; --n, ++p)
    if (*p == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p);
  return nullptr;
}
std::size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return static_cast<std::size_t>(p - s);
}
std::size_t strnlen(const char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n && s[i]) ++i;
  return i;
}
int strcmp(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

// The wide forms the string headers name (std::wstring is not used).
std::size_t wcslen(const wchar_t* s) {
  const wchar_t* p = s;
  while (*p) ++p;
  return static_cast<std::size_t>(p - s);
}
wchar_t* wmemcpy(wchar_t* d, const wchar_t* s, std::size_t n) {
  return static_cast<wchar_t*>(memcpy(d, s, n * sizeof(wchar_t)));
}
wchar_t* wmemmove(wchar_t* d, const wchar_t* s, std::size_t n) {
  return static_cast<wchar_t*>(memmove(d, s, n * sizeof(wchar_t)));
}
wchar_t* wmemset(wchar_t* d, wchar_t c, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) d[i] = c;
  return d;
}
const wchar_t* wmemchr(const wchar_t* s, wchar_t c, std::size_t n) {
  for (; n; --n, ++s)
    if (*s == c) return s;
  return nullptr;
}
int wmemcmp(const wchar_t* a, const wchar_t* b, std::size_t n) {
  for (; n; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

int vsnprintf(char* out, std::size_t n, const char* fmt, va_list ap) {
  return kdos::vformat(out, n, fmt, ap);
}
int snprintf(char* out, std::size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = kdos::vformat(out, n, fmt, ap);
  va_end(ap);
  return r;
}

// The 64-bit division the compiler calls on i386: shift and subtract.
static std::uint64_t udivmod(std::uint64_t n, std::uint64_t d, std::uint64_t* rem) {
  std::uint64_t q = 0, r = 0;
  if (d != 0) {
    for (int i = 63; i >= 0; --i) {
      r = (r << 1) | ((n >> i) & 1);
      if (r >= d) {
        r -= d;
        q |= std::uint64_t{1} << i;
      }
    }
  }
  if (rem) *rem = r;
  return q;
}
std::uint64_t __lshrdi3(std::uint64_t v, int n) {
  const std::uint32_t lo = static_cast<std::uint32_t>(v), hi = static_cast<std::uint32_t>(v >> 32);
  if (n >= 32) return hi >> (n - 32);
  if (n == 0) return v;
  return (static_cast<std::uint64_t>(hi >> n) << 32) | ((lo >> n) | (hi << (32 - n)));
}
std::uint64_t __ashldi3(std::uint64_t v, int n) {
  const std::uint32_t lo = static_cast<std::uint32_t>(v), hi = static_cast<std::uint32_t>(v >> 32);
  if (n >= 32) return static_cast<std::uint64_t>(lo << (n - 32)) << 32;
  if (n == 0) return v;
  return (static_cast<std::uint64_t>((hi << n) | (lo >> (32 - n))) << 32) | (lo << n);
}
std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return udivmod(n, d, nullptr); }
std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t r;
  udivmod(n, d, &r);
  return r;
}
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
  const bool neg = (n < 0) != (d < 0);
  const std::uint64_t q = udivmod(n < 0 ? 0 - static_cast<std::uint64_t>(n) : n,
                                  d < 0 ? 0 - static_cast<std::uint64_t>(d) : d, nullptr);
  return static_cast<std::int64_t>(neg ? 0 - q : q);
}
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  std::uint64_t r;
  udivmod(n < 0 ? 0 - static_cast<std::uint64_t>(n) : n,
          d < 0 ? 0 - static_cast<std::uint64_t>(d) : d, &r);
  return static_cast<std::int64_t>(n < 0 ? 0 - r : r);
}

}  // extern "C"
