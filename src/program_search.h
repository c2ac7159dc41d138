// The one look-up of a program along a search list (PATH): which files to
// try, in order. It asks nothing of the system; the caller tries each file
// ("is it a regular file", "may it be started") and stops where it likes.
//
// The callers' rules differ, and each is one search_rule below:
//
//   rule                 before the list    the list  PATH unset      empty entry  names tried
//   program_word         ./WORD             PATH      nothing more    "."          WORD
//   interpreter          -                  PATH      kUnsetPathList  "."          WORD
//   interpreter_as_named WORD (as written)  -         -               -            WORD
//   editor               WORD (as written)  PATH      nothing more    passed over  WORD, WORD.COM,
//                                                                                  WORD.EXE
//
// A word with a directory part is tried only as written (with its names).
// Portable, so that the rules of every platform are tested on every system.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The search list where PATH is not set, as the C library's own look-up of
// a program (posix_spawnp) takes it.
constexpr const char kUnsetPathList[] = "/bin:/usr/bin";

// How the system writes paths and search lists: the platform's own, or
// another's in a test.
struct path_syntax {
  char list_separator;                                            // ':' or ';'
  bool (*has_dir_part)(const std::string& word);                  // a separator, a drive
  std::string (*join)(const std::string& dir, const std::string& name);
};

struct search_rule {
  // What is tried before the list, for a word without a directory part.
  enum class first { nothing, dot_joined, as_written };
  first before_list;
  // Whether the list (PATH) is gone along at all.
  bool along_path;
  // Where PATH is not set: the list to go by instead; null for none.
  const char* unset_list;
  // An empty entry of the list: the current directory ("."), or passed over.
  bool empty_entry_is_current_dir;
  // Tried after the word itself where its last part has no dot; null, or a
  // list that ends in null.
  const char* const* extensions;
};

// A program word of the schedule (the boot run's start, -check): the
// current directory first, then PATH as it is.
extern const search_rule program_word_search;
// The command interpreter of a batch entry (-check), where the platform's
// start looks it up along PATH: as the C library's own look-up does.
extern const search_rule interpreter_search;
// The command interpreter where the platform's start takes it as named,
// with no look-up (CreateProcess).
extern const search_rule interpreter_as_named;
// The editor of -edit where the command interpreter finds it (Windows):
// the current directory first, then PATH; a name without an extension with
// .COM and .EXE too.
extern const search_rule editor_search;

// The files to try for WORD, in order, under RULE. PATH_VALUE is the value
// of PATH, or null where it is not set. Empty for an empty WORD.
std::vector<std::string> program_candidates(const std::string& word, const search_rule& rule,
                                            const path_syntax& syntax,
                                            const std::string* path_value);
// The same on this system: its own path syntax and its PATH.
path_syntax native_path_syntax();
std::vector<std::string> program_candidates(const std::string& word, const search_rule& rule);

}  // namespace plat
