// The one look-up along a search list, under each caller's rule and with
// either platform's path syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_search.h"
#include "win32_rules.h"

namespace {

using V = std::vector<std::string>;

bool posix_dir_part(const std::string& w) { return w.find('/') != std::string::npos; }
std::string posix_join(const std::string& d, const std::string& n) {
  return !d.empty() && d.back() == '/' ? d + n : d + "/" + n;
}
const plat::path_syntax posix = {':', posix_dir_part, posix_join};
const plat::path_syntax windows = {';', win32::has_dir_part, win32::join_path};

V candidates(const std::string& word, const plat::search_rule& rule,
             const plat::path_syntax& syntax, const char* path) {
  const std::string value = path ? path : "";
  return plat::program_candidates(word, rule, syntax, path ? &value : nullptr);
}

TEST(ProgramSearch, EachCallersRuleForPathAndItsEmptyEntries) {
  struct Case {
    const char* what;
    const plat::search_rule& rule;
    const char* word;
    const char* path;  // null: PATH not set
    V expected;
  } cases[] = {
      // A program word: the current directory first; an empty entry is it
      // again; no PATH, no more.
      {"word", plat::program_word_search, "A.COM", "/p1::/p2/",
       {"./A.COM", "/p1/A.COM", "./A.COM", "/p2/A.COM"}},
      {"word, PATH unset", plat::program_word_search, "A.COM", nullptr, {"./A.COM"}},
      {"word, PATH empty", plat::program_word_search, "A.COM", "", {"./A.COM", "./A.COM"}},
      {"word with a directory", plat::program_word_search, "d/A.COM", "/p1", {"d/A.COM"}},
      // The interpreter: PATH only, the C library's list where it is unset.
      {"interpreter", plat::interpreter_search, "sh", ":/bin", {"./sh", "/bin/sh"}},
      {"interpreter, PATH unset", plat::interpreter_search, "sh", nullptr,
       {"/bin/sh", "/usr/bin/sh"}},
      {"interpreter with a directory", plat::interpreter_search, "/x/sh", "/bin", {"/x/sh"}},
      {"interpreter as named", plat::interpreter_as_named, "sh", "/bin", {"sh"}},
      {"empty word", plat::program_word_search, "", "/bin", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(candidates(c.word, c.rule, posix, c.path), c.expected) << c.what;
}

TEST(ProgramSearch, TheEditorAsTheInterpreterFindsIt) {
  struct Case {
    const char* word;
    const char* path;
    V expected;
  } cases[] = {
      // Here first, then PATH with empty entries passed over; a name
      // without an extension with .COM and .EXE.
      {"edit", "C:\\DOS;;D:\\T\\",
       {"edit", "edit.COM", "edit.EXE", "C:\\DOS\\edit", "C:\\DOS\\edit.COM",
        "C:\\DOS\\edit.EXE", "D:\\T\\edit", "D:\\T\\edit.COM", "D:\\T\\edit.EXE"}},
      {"edit.exe", "C:\\DOS", {"edit.exe", "C:\\DOS\\edit.exe"}},
      // With a directory part: there only; a dot in a directory is no
      // extension.
      {"C:\\v1.2\\edit", "C:\\DOS", {"C:\\v1.2\\edit", "C:\\v1.2\\edit.COM", "C:\\v1.2\\edit.EXE"}},
      {"C:edit", "C:\\DOS", {"C:edit", "C:edit.COM", "C:edit.EXE"}},
      {"edit.com", nullptr, {"edit.com"}},
      {"edit.com", "", {"edit.com"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(candidates(c.word, plat::editor_search, windows, c.path), c.expected) << c.word;
}

}  // namespace
