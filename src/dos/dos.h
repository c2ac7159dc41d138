// The DOS program's reach into the machine: software interrupts with the
// registers in memory, far memory (another segment), I/O ports, and what
// the start-up code learnt. Used by the start-up code and platform_dos.cpp
// only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// The registers an interrupt takes and gives back. ES is taken as it is
// given (the data segment unless a call needs another); FLAGS comes back.
struct regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, flags = 0;
  bool carry() const { return (flags & 1) != 0; }
};

// The data segment (DS = ES = SS) and the program's PSP.
std::uint16_t data_segment();
extern std::uint16_t psp;
// The program's own path, as DOS put it after the environment.
const char* program_path();

// One interrupt each (ES taken from R; 0 in R.es means the data segment).
extern "C" void dos_int10(regs* r);
extern "C" void dos_int16(regs* r);
extern "C" void dos_int1a(regs* r);
extern "C" void dos_int21(regs* r);
extern "C" void dos_int2f(regs* r);
// DOS's exec (int 21h AX=4B00h), which may leave no register as it was.
extern "C" void dos_exec(regs* r);

inline void int21(regs& r) { dos_int21(&r); }

inline std::uint8_t peek8(std::uint16_t seg, std::uint16_t off) {
  std::uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(v)
               : "r"(seg), "r"(static_cast<std::uint32_t>(off))
               : "memory");
  return v;
}
inline std::uint16_t peek16(std::uint16_t seg, std::uint16_t off) {
  std::uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(v)
               : "r"(seg), "r"(static_cast<std::uint32_t>(off))
               : "memory");
  return v;
}
inline std::uint32_t peek32(std::uint16_t seg, std::uint16_t off) {
  std::uint32_t v;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
               : "=r"(v)
               : "r"(seg), "r"(static_cast<std::uint32_t>(off))
               : "memory");
  return v;
}
inline void poke8(std::uint16_t seg, std::uint16_t off, std::uint8_t v) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(seg), "r"(static_cast<std::uint32_t>(off)), "q"(v)
               : "memory");
}
inline std::uint8_t inb(std::uint16_t port) {
  std::uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void outb(std::uint16_t port, std::uint8_t v) {
  asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port));
}

// Ends the program with STATUS (int 21h AH=4Ch).
[[noreturn]] void terminate(int status);

}  // namespace dos
