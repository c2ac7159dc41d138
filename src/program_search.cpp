/*
 * Builds the ordered list of file names to try for a program word, without touching the disk. The
 * four rules are constant data read by one routine, which takes the path syntax and the PATH value
 * as arguments and so depends on no system state. The short overload at the end fills in both from
 * the running system and calls it.
 */
#include "program_search.h"

#include "platform.h"
#include "platform_rules.h"

namespace plat {

namespace {

const char* const editor_extensions[] = {".COM", ".EXE", nullptr};

}  // namespace

const search_rule program_word_search = {search_rule::first::dot_joined, true, nullptr, true,
                                         nullptr};
const search_rule interpreter_search = {search_rule::first::nothing, true, kUnsetPathList, true,
                                        nullptr};
const search_rule interpreter_as_named = {search_rule::first::as_written, false, nullptr, false,
                                          nullptr};
const search_rule editor_search = {search_rule::first::as_written, true, nullptr, false,
                                   editor_extensions};

std::vector<std::string> program_candidates(const std::string& word, const search_rule& rule,
                                            const path_syntax& syntax,
                                            const std::string* path_value) {
  std::vector<std::string> candidates;
  if (word.empty()) return candidates;
  // The names: the word, and with each extension where it has none.
  std::vector<std::string> names = {word};
  if (rule.extensions) {
    const std::size_t last_part = word.find_last_of("\\/:");
    // The search starts after the last separator, so dots in directories do not count:
    // "../tools/ed" is searched from index 9 and gets the extensions, "ed.x" does not.
    if (word.find('.', last_part == std::string::npos ? 0 : last_part + 1) == std::string::npos)
      for (const char* const* ext = rule.extensions; *ext; ++ext) names.push_back(word + *ext);
  }
  const bool dir_part = syntax.has_dir_part(word);
  if (dir_part || rule.before_list == search_rule::first::as_written)
    candidates = names;
  else if (rule.before_list == search_rule::first::dot_joined)
    for (const std::string& name : names) candidates.push_back(syntax.join(".", name));
  if (dir_part || !rule.along_path) return candidates;
  const std::string* list = path_value;
  std::string unset;
  // The copy lives in a local declared outside the loop, so the pointer stays valid while the list
  // is walked.
  if (!list && rule.unset_list) list = &(unset = rule.unset_list);
  if (!list) return candidates;
  for (const std::string& dir : path_entries(*list, syntax.list_separator)) {
    if (dir.empty() && !rule.empty_entry_is_current_dir) continue;
    // All names are tried in one directory before the next: with "/a:/b", /a/ed.EXE comes before
    // /b/ed.
    for (const std::string& name : names)
      candidates.push_back(syntax.join(dir.empty() ? "." : dir, name));
  }
  return candidates;
}

path_syntax native_path_syntax() { return {path_list_separator(), has_dir_part, join_path}; }

std::vector<std::string> program_candidates(const std::string& word, const search_rule& rule) {
  std::string path;
  const bool set = get_env(env_var::path, path);
  // A PATH that is set but empty is passed as an empty string, not null, so the rule's substitute
  // list is not used.
  return program_candidates(word, rule, native_path_syntax(), set ? &path : nullptr);
}

}  // namespace plat
