// The rules of the Windows platform layer that need no Windows: how a
// command line is put together, what an exception code and a Win32 error
// code mean, and how its paths are written. Portable, so that they are
// tested on every system; only platform_win32.cpp uses them in the program.
#pragma once

#include <string>

namespace win32 {

// ARG as one word of a command line, by the rules the C runtime uses to
// split it again: quoted when it is empty or holds a blank, a tab or a
// quote; a quote inside is escaped, and so are the backslashes before a
// quote or before the closing quote.
void append_quoted(std::wstring& line, const std::wstring& arg);
// The program's name at the head of a command line: the C runtime takes
// it up to the next blank, or between quotes with no escapes (a quote in
// the name is dropped).
void append_program_name(std::wstring& line, const std::wstring& name);

// How a program ended that an exception ended: "ended by exception
// 0xC0000005 (Access violation)".
std::string exception_text(unsigned long code);
// True when a process's exit code CODE is one of the system's exception
// codes (0xCxxxxxxx): the program did not end by itself.
inline bool is_exception_code(unsigned long code) { return (code & 0xF0000000ul) == 0xC0000000ul; }

// The C runtime's error number for a Win32 error code (EINVAL for a code
// the table does not have).
int errno_of(unsigned long code);

// Windows paths: a word with a directory part (a separator, or a drive
// letter such as "C:"), and a directory joined with a name.
bool has_dir_part(const std::string& word);
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace win32
