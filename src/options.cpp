#include "options.h"

#include "names.h"

const option_row option_table[] = {
    {{"-boot", "-b"}, action_kind::none, &Options::boot,
     "the boot run: each due entry asked Y/N/R, started, dated"},
    {{"-noprompt", "-nop"}, action_kind::none, &Options::noprompt,
     "with -b: start the due commands without asking"},
    {{"-keepfail"}, action_kind::none, &Options::keepfail,
     "with -b or -notify: a command that fails keeps its date"},
    {{"-hold"}, action_kind::none, &Options::hold,
     "with -b: wait for a key when the run is over"},
    {{"-due", "-d"}, action_kind::due, nullptr,
     "what is due, a line per entry (status 0: something is)"},
    {{"-check"}, action_kind::check, nullptr,
     "the schedule's problems, PATH:LINE: text (status 0: none)"},
    {{"-notify"}, action_kind::notify, nullptr,
     "a desktop notification of what is due, with Run now"},
    {{"-list", "-l"}, action_kind::list, nullptr, "list the schedule page by page"},
    {{"-edit", "-e"}, action_kind::edit, nullptr, "open the schedule in the editor EDITOR names"},
    {{"-help", "-h", "-?", "?"}, action_kind::help, nullptr, "two pages of help, a key between"},
    {{"-ver", "-v"}, action_kind::version, nullptr, "the version banner"},
    {{"--help"}, action_kind::usage_text, nullptr, "this help, on standard output; more: man kestal"},
    {{"--version"}, action_kind::version_line, nullptr, "the version line, on standard output"},
};
const std::size_t option_count = sizeof option_table / sizeof option_table[0];

namespace {

// The row that spells ARG, or null.
const option_row* find_option(const char* arg) {
  for (const option_row& row : option_table)
    for (const char* word : row.words) {
      if (!word) break;
      if (same_word(arg, word)) return &row;
    }
  return nullptr;
}

}  // namespace

std::optional<fatal_error> check_options(int argc, char** argv, Options& options) {
  options = Options();
  if (argc - 1 == 0) return std::nullopt;  // the usage line
  for (int i = 1; i < argc; ++i) {
    const option_row* row = find_option(argv[i]);
    if (!row) return fatal_error{1};
    if (row->flag) {
      options.*(row->flag) = true;
      continue;
    }
    options.action = row->action;
    // -notify passes -keepfail on to the boot run it starts, and takes it
    // after its own word too; nothing else after it is looked at.
    if (options.action == action_kind::notify)
      for (int j = i + 1; j < argc; ++j) {
        const option_row* after = find_option(argv[j]);
        if (after && after->flag == &Options::keepfail) options.keepfail = true;
      }
    return std::nullopt;
  }
  if (options.noprompt && !options.boot) return fatal_error{6};
  if (options.keepfail && !options.boot) return fatal_error{10};
  if (options.hold && !options.boot) return fatal_error{11};
  // (Only with no words at all, not even the program's name, is there
  // neither: the run then does nothing.)
  options.action = options.boot ? action_kind::boot : action_kind::none;
  return std::nullopt;
}
