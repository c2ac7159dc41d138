// The runtime of the DOS program: what the C++ headers and the compiler
// need at link time (memory and string functions, the formatter, the
// 64-bit helpers, the heap with operator new and delete, errno and the
// library's failure hooks).
#pragma once

#include <cstddef>

#ifndef KESTAL_DOS_STACK
#define KESTAL_DOS_STACK 8192
#endif

namespace kdos {

// Sets up the heap from HEAP_BEGIN to the stack's reserve.
void runtime_init(void* heap_begin);

}  // namespace kdos
