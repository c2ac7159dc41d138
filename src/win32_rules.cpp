/*
 * Builds Windows command lines and paths and translates system codes, using only string work and a
 * fixed table, so no system call is made. The two append functions add one word each to the end of
 * a line the caller owns and put no blank between words; that is left to the caller. They quote by
 * different rules, so the program's name and its arguments must not swap functions. The other
 * functions depend only on their arguments.
 */
#include "win32_rules.h"

#include <cerrno>
#include <cstdio>

namespace win32 {

void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  // Backslashes are held back and counted, as their number in the output depends on what follows
  // the run.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more backslash escapes the quote: a\"b is written
    // as a\\\"b inside the quotes. Before any other character the run stays as it was.
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

void append_program_name(std::wstring& line, const std::wstring& name) {
  if (!name.empty() && name.find_first_of(L" \t\"") == std::wstring::npos) {
    line += name;
    return;
  }
  line.push_back(L'"');
  // Backslashes are copied unchanged even before the closing quote, as this word is read without
  // escapes.
  for (wchar_t c : name)
    if (c != L'"') line.push_back(c);
  line.push_back(L'"');
}

std::string exception_text(unsigned long code) {
  const char* name = nullptr;
  switch (code) {
    case 0xC0000005: name = "Access violation"; break;
    case 0xC000001D: name = "Illegal instruction"; break;
    case 0xC000008E: name = "Floating-point division by zero"; break;
    case 0xC0000094: name = "Integer division by zero"; break;
    case 0xC0000095: name = "Integer overflow"; break;
    case 0xC00000FD: name = "Stack overflow"; break;
    case 0xC0000135: name = "DLL not found"; break;
    case 0xC0000142: name = "DLL initialization failed"; break;
    case 0xC000013A: name = "Interrupted by Ctrl+C"; break;
    case 0xC0000409: name = "Stack buffer overrun"; break;
    case 0xC0000417: name = "Invalid parameter"; break;
    default: break;
  }
  char hex[16];
  // The mask keeps the number to eight digits where unsigned long has 64 bits, so the text with
  // its "0x" takes 11 bytes with the terminator and fits in hex.
  std::snprintf(hex, sizeof hex, "0x%08lX", code & 0xFFFFFFFFul);
  std::string text = std::string("ended by exception ") + hex;
  if (name) text += std::string(" (") + name + ")";
  return text;
}

namespace {

// Win32 error codes, by the names the system's headers give them.
struct code_errno {
  unsigned long code;
  int error;
};
// Many codes share one errno, but each code is listed once, so the order of the rows does not
// affect the result.
const code_errno errno_table[] = {
    {2, ENOENT},          // ERROR_FILE_NOT_FOUND
    {3, ENOENT},          // ERROR_PATH_NOT_FOUND
    {15, ENOENT},         // ERROR_INVALID_DRIVE
    {53, ENOENT},         // ERROR_BAD_NETPATH
    {67, ENOENT},         // ERROR_BAD_NET_NAME
    {161, ENOENT},        // ERROR_BAD_PATHNAME
    {123, ENOENT},        // ERROR_INVALID_NAME
    {267, ENOENT},        // ERROR_DIRECTORY
    {18, ENOENT},         // ERROR_NO_MORE_FILES
    {206, ENAMETOOLONG},  // ERROR_FILENAME_EXCED_RANGE
    {5, EACCES},          // ERROR_ACCESS_DENIED
    {32, EACCES},         // ERROR_SHARING_VIOLATION
    {33, EACCES},         // ERROR_LOCK_VIOLATION
    {65, EACCES},         // ERROR_NETWORK_ACCESS_DENIED
    {82, EACCES},         // ERROR_CANNOT_MAKE
    {83, EACCES},         // ERROR_FAIL_I24
    {108, EACCES},        // ERROR_DRIVE_LOCKED
    {16, EACCES},         // ERROR_CURRENT_DIRECTORY
    {19, EACCES},         // ERROR_WRITE_PROTECT
    {303, EACCES},        // ERROR_DELETE_PENDING
    {8, ENOMEM},          // ERROR_NOT_ENOUGH_MEMORY
    {14, ENOMEM},         // ERROR_OUTOFMEMORY
    {1816, ENOMEM},       // ERROR_NOT_ENOUGH_QUOTA
    {1455, ENOMEM},       // ERROR_COMMITMENT_LIMIT
    {193, ENOEXEC},       // ERROR_BAD_EXE_FORMAT
    {11, ENOEXEC},        // ERROR_BAD_FORMAT
    {192, ENOEXEC},       // ERROR_EXE_MARKED_INVALID
    {191, ENOEXEC},       // ERROR_INVALID_EXE_SIGNATURE
    {216, ENOEXEC},       // ERROR_EXE_MACHINE_TYPE_MISMATCH
    {190, ENOEXEC},       // ERROR_INVALID_MODULETYPE
    {182, ENOEXEC},       // ERROR_INVALID_ORDINAL
    {4, EMFILE},          // ERROR_TOO_MANY_OPEN_FILES
    {80, EEXIST},         // ERROR_FILE_EXISTS
    {183, EEXIST},        // ERROR_ALREADY_EXISTS
    {112, ENOSPC},        // ERROR_DISK_FULL
    {39, ENOSPC},         // ERROR_HANDLE_DISK_FULL
    {109, EPIPE},         // ERROR_BROKEN_PIPE
    {232, EPIPE},         // ERROR_NO_DATA
    {21, EIO},            // ERROR_NOT_READY
    {23, EIO},            // ERROR_CRC
    {27, EIO},            // ERROR_SECTOR_NOT_FOUND
    {30, EIO},            // ERROR_READ_FAULT
    {29, EIO},            // ERROR_WRITE_FAULT
    {31, EIO},            // ERROR_GEN_FAILURE
    {50, ENOSYS},         // ERROR_NOT_SUPPORTED
    {1, ENOSYS},          // ERROR_INVALID_FUNCTION
    {1921, ELOOP},        // ERROR_CANT_RESOLVE_FILENAME
};

}  // namespace

int errno_of(unsigned long code) {
  for (const code_errno& e : errno_table)
    if (e.code == code) return e.error;
  return EINVAL;
}

// A drive letter alone counts, so "C:REC.COM" has a directory part although it holds no separator,
// while "REC.COM" has none.
bool has_dir_part(const std::string& word) {
  if (word.find_first_of("\\/") != std::string::npos) return true;
  const char d = word.size() >= 2 ? word[0] : '\0';
  return word.size() >= 2 && word[1] == ':' && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'));
}

std::string join_path(const std::string& dir, const std::string& name) {
  // A separator already at the end is kept, so "C:\" and "A.COM" give "C:\A.COM" with no doubled
  // backslash. An empty DIR takes the other way and gives "\A.COM".
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + '\\' + name;
}

}  // namespace win32
