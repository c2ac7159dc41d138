/*
 * Answers what one schedule entry needs known before it is started: its next due day, the kind of
 * its program word, and the file a program or interpreter word stands for. Both look-ups walk the
 * list from plat::program_candidates in its order and stop at the first file that passes their
 * test.
 */
#include "entry.h"

#include <cerrno>

#include "calendar.h"
#include "names.h"
#include "platform.h"
#include "program_search.h"
#include "reader.h"

std::int64_t next_run_day(const std::string_view (&words)[10]) {
  return saturating_add(conv_julian_date(word_number(words[0])), word_number(words[1]));
}

file_type file_kind(const std::string& word) {
  // The dot must stand exactly fourth from the end: "a.exe" has it at index 1, but "run.c" and
  // "a.html" count as no extension.
  if (word.size() < 4 || word[word.size() - 4] != '.') return file_type::no_extension;
  const std::string_view ext = std::string_view(word).substr(word.size() - 3);
  if (same_word(ext, "exe") || same_word(ext, "com")) return file_type::program;
  if (same_word(ext, "bat") || same_word(ext, "btm")) return file_type::batch;
  return file_type::other;
}

std::string find_program(const std::string& word) {
  // Taken as written; where nothing can start there, the start says why.
  if (plat::has_dir_part(word)) return word;
  for (const std::string& candidate : plat::program_candidates(word, plat::program_word_search))
    if (plat::is_regular_file(candidate)) return candidate;
  return std::string();
}

int interpreter_startable(const std::string& interpreter, std::string* found) {
  if (interpreter.empty()) return -1;
  const plat::search_rule& rule =
      plat::interpreter_along_path() ? plat::interpreter_search : plat::interpreter_as_named;
  // A file that may not be started is passed over, as the start does.
  int error = ENOENT;
  for (const std::string& candidate : plat::program_candidates(interpreter, rule)) {
    if (!plat::is_regular_file(candidate)) continue;
    // A later refusal replaces an earlier one; ENOENT stays when no candidate is a regular file.
    error = plat::startable(candidate);
    if (error == 0) {
      if (found) *found = candidate;
      return 0;
    }
  }
  return error;
}
