// The environment variables the program reads: one list. Every look-up
// names one of them (plat::get_env takes an env_var, never a name), and
// --help lists them all, so a new one cannot be read unlisted.
#pragma once

#include <cstddef>

enum class env_var {
  kestal,   // the schedule's directory
  editor,   // the editor of -edit
  path,     // where program words and the editor are looked for
  comspec,  // the interpreter of .bat and .btm entries
  term,     // "dumb": no escape sequences (POSIX terminals)
  log,      // the boot run's outcome log
  terminal,     // the terminal -notify's "Run now" starts
  runtime_dir,  // the session's runtime folder: -notify's lock
};

struct env_row {
  env_var var;
  const char* name;
};

// In the order of env_var, one row each.
inline constexpr env_row env_table[] = {
    {env_var::kestal, "KESTAL"},   {env_var::editor, "EDITOR"}, {env_var::path, "PATH"},
    {env_var::comspec, "COMSPEC"}, {env_var::term, "TERM"},     {env_var::log, "KESTAL_LOG"},
    {env_var::terminal, "KESTAL_TERMINAL"}, {env_var::runtime_dir, "XDG_RUNTIME_DIR"},
};
inline constexpr std::size_t env_count = sizeof env_table / sizeof env_table[0];

constexpr bool env_table_in_order() {
  for (std::size_t i = 0; i < env_count; ++i)
    if (static_cast<std::size_t>(env_table[i].var) != i) return false;
  return true;
}
static_assert(env_table_in_order(), "env_table: one row per env_var, in its order");

constexpr const char* env_name(env_var v) { return env_table[static_cast<std::size_t>(v)].name; }
