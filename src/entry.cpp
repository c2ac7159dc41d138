#include "entry.h"

#include "calendar.h"
#include "names.h"
#include "platform.h"
#include "platform_rules.h"
#include "reader.h"

std::int64_t next_run_day(const std::string_view (&words)[10]) {
  return saturating_add(conv_julian_date(word_number(words[0])), word_number(words[1]));
}

file_type file_kind(const std::string& word) {
  if (word.size() < 4 || word[word.size() - 4] != '.') return file_type::no_extension;
  const std::string_view ext = std::string_view(word).substr(word.size() - 3);
  if (same_word(ext, "exe") || same_word(ext, "com")) return file_type::program;
  if (same_word(ext, "bat") || same_word(ext, "btm")) return file_type::batch;
  return file_type::other;
}

std::string find_program(const std::string& word) {
  if (plat::has_dir_part(word)) return word;
  if (word.empty()) return std::string();
  if (plat::is_regular_file(word)) return plat::join_path(".", word);
  std::string path;
  if (!plat::get_env(env_var::path, path)) return std::string();
  for (const std::string& dir : plat::path_entries(path, plat::path_list_separator())) {
    const std::string candidate = plat::join_path(dir.empty() ? "." : dir, word);
    if (plat::is_regular_file(candidate)) return candidate;
  }
  return std::string();
}
