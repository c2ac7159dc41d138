// TEMPORARY STAND-IN, to be dropped at merge: declares the program's table
// of messages until src/errors.h has it. tests/CMakeLists.txt uses this file
// only while src/errors.h does not declare message_count.
#pragma once

#include <cstddef>

struct message {
  const char* id;    // "001".."010", "P01".."P05", "" for un-numbered reports
  const char* text;  // a value goes where "%s" stands; "\n\r" is layout
};
extern const message messages[];
extern const std::size_t message_count;
