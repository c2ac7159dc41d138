// UTF-8 as the program meets it: keys read byte by byte, console text cut
// at a buffer's end, and text for the session bus, which must be
// well-formed. Portable, and tested on every system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many continuation bytes follow the lead byte LEAD: 1 to 3, or 0 for
// an ASCII byte and a byte that leads no sequence. Lenient: it says how
// many bytes a key sends, not whether they are well-formed.
int utf8_continuations(unsigned char lead);

// The length of the well-formed UTF-8 sequence at the start of S (1 to 4),
// or 0 where there is none: no overlong form, no surrogate, nothing past
// U+10FFFF, no cut sequence.
std::size_t utf8_well_formed_length(std::string_view s);

// Appends code point CP as UTF-8.
void append_utf8(std::string& s, unsigned long cp);

// The length of the longest start of TEXT (LEN bytes) that ends on a
// character boundary of UTF-8: a last character still incomplete is left
// out.
std::size_t whole_characters(const char* text, std::size_t len);
