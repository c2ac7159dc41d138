// TEMPORARY STAND-IN, to be dropped at merge: the program's messages, copied
// here until src/errors.cpp has the table. See messages_standin.h.
#include "messages_standin.h"

// The ids skip 003, so a row's position does not give its number: 004 sits at index 2. P02, P03
// and the last row take two values, filled in the order of their %s. The header must come first,
// since its extern declaration is what makes this const array visible to other files.
const message messages[] = {
    {"001", "KS ERROR 001: Invalid Option."},
    {"002", "KS ERROR 002: Cannot Open File %s."},
    {"004", "KS ERROR 004: Must Have Extension On Executable Program File."},
    {"005", "KS ERROR 005: Environment Variable EDITOR Not Set."},
    {"006", "KS ERROR 006: Invalid Use Of -B and -NOP Options."},
    {"007", "KS ERROR 007: Another Kestal Run Is Using %s."},
    {"008", "KS ERROR 008: Schedule File %s Is Writable By Other Users."},
    {"009", "KS ERROR 009: Not Enough Memory."},
    {"010", "KS ERROR 010: Invalid Use Of -B and -KEEPFAIL Options."},
    {"P01", "KS ERROR P01: Cannot Execute Program (%s)."},
    {"P02", "KS ERROR P02: Cannot Execute Program (%s %s)."},
    {"P03", "KS ERROR P03: File Extension <%s> on Program\n\r              <%s> is Invalid."},
    {"P04", "KS ERROR P04: Cannot Record Date For Program (%s)."},
    {"P05", "KS ERROR P05: Cannot Write Log File (%s)."},
    {"", "Program %s Ended With Status %s; Its Date Is Kept."},
};
// Worked out from the array, so a new row needs no edit here.
const std::size_t message_count = sizeof messages / sizeof messages[0];
