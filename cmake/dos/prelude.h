// Included before every source of the DOS build. libstdc++'s extern
// templates name instantiations that live in its compiled library, which
// the DOS program does not link: with them off, everything the program
// uses is instantiated from the headers.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
