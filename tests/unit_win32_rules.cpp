// The Windows layer's rules that need no Windows: the command line, the
// exception text, the error-number table and the paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "win32_rules.h"

namespace {

// Checks rules of the Windows layer that are plain functions of their arguments, so they run on
// any system. Quoting turns words into one command line, codes become a message or an errno value,
// and paths are examined and joined as text. The two append functions add to the line they are
// given, so each check starts from an empty one.
std::wstring quoted(const std::wstring& arg) {
  std::wstring line;
  win32::append_quoted(line, arg);
  return line;
}

// Quotes are added only for blanks, tabs, quote marks or an empty word. Backslashes are special
// only in front of a quote mark: the one in a\"b is doubled and the quote gets its own, which
// makes three.
TEST(Win32CommandLine, WordsQuotedAsTheRuntimeSplitsThem) {
  struct Case {
    std::wstring arg, line;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\b", L"a\\b"},                  // backslashes alone stay
      {L"dir\\ x\\", L"\"dir\\ x\\\\\""},  // doubled before the closing quote
      {L"a\\\"b", L"\"a\\\\\\\"b\""},      // doubled, then the quote escaped
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.arg), c.line);

  std::wstring line;
  win32::append_program_name(line, L"EDIT.COM");
  EXPECT_EQ(line, L"EDIT.COM");
  line.clear();
  // The program name follows other rules than the arguments: the quote mark inside it is dropped,
  // not escaped, and backslashes are not doubled.
  win32::append_program_name(line, L"C:\\My Tools\\a\"b.exe");
  EXPECT_EQ(line, L"\"C:\\My Tools\\ab.exe\"");
  line.clear();
  // An empty name still has to fill the first place, or the first argument would be taken for the
  // program.
  win32::append_program_name(line, L"");
  EXPECT_EQ(line, L"\"\"");
}

TEST(Win32Exceptions, TextAndCodes) {
  EXPECT_EQ(win32::exception_text(0xC0000005), "ended by exception 0xC0000005 (Access violation)");
  EXPECT_EQ(win32::exception_text(0xC000013A),
            "ended by exception 0xC000013A (Interrupted by Ctrl+C)");
  EXPECT_EQ(win32::exception_text(0xC0000409),
            "ended by exception 0xC0000409 (Stack buffer overrun)");
  // A code without a known description gives the number alone, with no brackets.
  EXPECT_EQ(win32::exception_text(0xC0001234), "ended by exception 0xC0001234");
  EXPECT_TRUE(win32::is_exception_code(0xC0000005));
  // The top hex digit decides: 0xCFFFFFFF is the highest code accepted, while codes beginning with
  // 8 or E are not.
  EXPECT_TRUE(win32::is_exception_code(0xCFFFFFFF));
  EXPECT_FALSE(win32::is_exception_code(0x80000003));
  EXPECT_FALSE(win32::is_exception_code(1));
  EXPECT_FALSE(win32::is_exception_code(0xE0000000));
}

// Several system codes share one errno value, so the way back is not unique. 0 and codes outside
// the table, such as 99999, give EINVAL.
TEST(Win32Errors, TableGivesTheRuntimesNumbers) {
  struct Case {
    unsigned long code;
    int error;
  } cases[] = {
      {2, ENOENT},    {3, ENOENT},   {267, ENOENT},   {206, ENAMETOOLONG}, {5, EACCES},
      {32, EACCES},   {303, EACCES}, {8, ENOMEM},     {1455, ENOMEM},      {193, ENOEXEC},
      {216, ENOEXEC}, {4, EMFILE},   {183, EEXIST},   {112, ENOSPC},       {39, ENOSPC},
      {109, EPIPE},   {232, EPIPE},  {31, EIO},       {1, ENOSYS},         {1921, ELOOP},
      {0, EINVAL},    {87, EINVAL},  {99999, EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::errno_of(c.code), c.error) << c.code;
}

TEST(Win32Paths, DirectoryPartsAndJoins) {
  EXPECT_TRUE(win32::has_dir_part("C:EDIT.COM"));
  EXPECT_TRUE(win32::has_dir_part("z:x"));
  EXPECT_TRUE(win32::has_dir_part("bin\\edit"));
  EXPECT_TRUE(win32::has_dir_part("bin/edit"));
  // Before the colon there must be a letter, so a digit does not make a drive.
  EXPECT_FALSE(win32::has_dir_part("1:x"));
  EXPECT_FALSE(win32::has_dir_part("EDIT.COM"));
  EXPECT_FALSE(win32::has_dir_part("C"));
  EXPECT_EQ(win32::join_path("C:\\DOS", "EDIT.COM"), "C:\\DOS\\EDIT.COM");
  EXPECT_EQ(win32::join_path("C:\\DOS\\", "EDIT.COM"), "C:\\DOS\\EDIT.COM");
  EXPECT_EQ(win32::join_path("C:/DOS/", "EDIT.COM"), "C:/DOS/EDIT.COM");
  // An empty folder also gets the separator, so the result points to the root of the current drive
  // and not to the current directory.
  EXPECT_EQ(win32::join_path("", "EDIT.COM"), "\\EDIT.COM");
}

}  // namespace
