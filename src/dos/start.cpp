// The DOS program's start: the entry the MZ header names, the interrupt
// calls, and dos_start, which sets up the data segment, the heap and the
// words of the command line before main runs.
#include <cstdint>
#include <cstring>

#include "dos.h"
#include "runtime.h"

// The entry (CS:IP = code segment:0, SS:SP = data segment:FFF0h). DOS
// gives the PSP in DS and ES.
asm(R"(
    .section .text.dos_entry,"ax",@progbits
    .globl _start
_start:
    cli
    movw %es, %bx
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    sti
    cld
    movzwl %bx, %ebx
    pushl %ebx
    calll dos_start

    .macro DOSINT name, number
    .section .text.\name,"ax",@progbits
    .globl \name
\name:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %es
    movl 22(%esp), %ebp
    movw 12(%ebp), %ax
    testw %ax, %ax
    jnz 1f
    movw %ds, %ax
1:  movw %ax, %es
    movw 0(%ebp), %ax
    movw 2(%ebp), %bx
    movw 4(%ebp), %cx
    movw 6(%ebp), %dx
    movw 8(%ebp), %si
    movw 10(%ebp), %di
    pushl %ebp
    int $\number
    popl %ebp
    movw %ax, 0(%ebp)
    movw %bx, 2(%ebp)
    movw %cx, 4(%ebp)
    movw %dx, 6(%ebp)
    movw %si, 8(%ebp)
    movw %di, 10(%ebp)
    movw %es, 12(%ebp)
    pushfw
    popw 14(%ebp)
    popw %es
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl
    .endm

    DOSINT dos_int10, 0x10
    DOSINT dos_int16, 0x16
    DOSINT dos_int1a, 0x1a
    DOSINT dos_int21, 0x21
    DOSINT dos_int2f, 0x2f

    # Exec: DOS 2 kept neither SS nor SP, so both are kept here, in the
    # code segment, with the exec's carry and AX.
    .section .text.dos_exec,"ax",@progbits
    .globl dos_exec
dos_exec:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %ebp
    movw 0(%ebp), %ax
    movw 2(%ebp), %bx
    movw 6(%ebp), %dx
    movw %ss, %cs:exec_ss
    movw %sp, %cs:exec_sp
    int $0x21
    cli
    movw %cs:exec_ss, %ss
    movw %cs:exec_sp, %sp
    sti
    cld
    movzwl %sp, %esp
    pushfw
    popw %cx
    popw %es
    popw %ds
    movl 24(%esp), %ebp
    movw %ax, 0(%ebp)
    movw %cx, 14(%ebp)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
exec_ss: .word 0
exec_sp: .word 0
)");

extern "C" char __bss_start[], __bss_end[];
using init_fn = void (*)();
extern "C" init_fn __init_array_start[], __init_array_end[];

int main(int argc, char** argv);

namespace dos {

std::uint16_t psp;

std::uint16_t data_segment() {
  std::uint16_t s;
  asm("movw %%ds, %0" : "=r"(s));
  return s;
}

[[noreturn]] void terminate(int status) {
  regs r;
  r.ax = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
  int21(r);
  for (;;) {
  }
}

}  // namespace dos

namespace {
char line_text[256];
}  // namespace

namespace dos {
const char* program_path() { return line_text; }
}  // namespace dos

namespace {

// The words of the command line: argv[0] the program's path (DOS 3 puts it
// after the environment), then the command tail split at blanks and tabs.
char* words[64];

int split_command_line() {
  int argc = 0;
  std::size_t used = 0;
  // The program's path follows the environment's final empty string and
  // a count word.
  const std::uint16_t env = dos::peek16(dos::psp, 0x2C);
  std::uint16_t at = 0;
  if (env != 0) {
    while (at < 0x7FF0 && (dos::peek8(env, at) != 0 || dos::peek8(env, at + 1) != 0)) ++at;
    at += 4;
    words[argc++] = line_text;
    while (used < 127 && dos::peek8(env, at) != 0) line_text[used++] = dos::peek8(env, at++);
  } else {
    words[argc++] = line_text;
  }
  line_text[used++] = '\0';
  const std::uint8_t tail = dos::peek8(dos::psp, 0x80);
  bool in_word = false;
  for (std::uint16_t i = 0; i < tail && i < 127; ++i) {
    const char c = static_cast<char>(dos::peek8(dos::psp, 0x81 + i));
    if (c == '\r') break;
    if (c == ' ' || c == '\t') {
      if (in_word) line_text[used++] = '\0';
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (argc == 63) break;
      words[argc++] = line_text + used;
      in_word = true;
    }
    line_text[used++] = c;
  }
  line_text[used] = '\0';
  words[argc] = nullptr;
  return argc;
}

}  // namespace

extern "C" [[noreturn]] void dos_start(std::uint32_t psp) {
  std::memset(__bss_start, 0, static_cast<std::size_t>(__bss_end - __bss_start));
  dos::psp = static_cast<std::uint16_t>(psp);
  // The program keeps its code and its 64 KiB data segment, no more, so
  // that a program it starts gets the rest of memory.
  dos::regs r;
  r.ax = 0x4A00;
  r.es = dos::psp;
  r.bx = static_cast<std::uint16_t>(dos::data_segment() + 0x1000 - dos::psp);
  dos::int21(r);
  kdos::runtime_init(__bss_end);
  for (init_fn* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  const int argc = split_command_line();
  dos::terminate(main(argc, words));
}
