// What the Windows and the DOS platform layers do alike: they write paths
// the same way (a backslash between the parts, a slash taken too, drive
// letters, ';' between the entries of a search list), find the editor as
// their command interpreters find a program, and have no -notify, so no
// terminal to start in a folder and no per-login lock.
#include <cerrno>

#include "platform.h"
#include "program_search.h"
#include "win32_rules.h"

namespace plat {

char dir_separator() { return '\\'; }

std::string join_path(const std::string& dir, const std::string& name) {
  return win32::join_path(dir, name);
}

bool has_dir_part(const std::string& word) { return win32::has_dir_part(word); }

char path_list_separator() { return ';'; }

StartResult start_editor(const std::string& program, const std::string& file) {
  for (const std::string& candidate : program_candidates(program, editor_search))
    if (is_regular_file(candidate)) return start_program(candidate, {program, file});
  StartResult r;
  r.error = ENOENT;
  return r;
}

StartResult start_in_dir(const std::vector<std::string>&, const std::string&) {
  StartResult r;
  r.error = ENOSYS;
  return r;
}

NotifyLock notify_lock(const std::string&) { return NotifyLock::unavailable; }
void notify_unlock() {}

}  // namespace plat
