// The command line: the option words, the options value they make, and the
// scan that reads them.
#pragma once

#include <cstddef>
#include <optional>

#include "errors.h"

// What a run does: one action each.
enum class action_kind {
  none,     // nothing (an option row that only sets a flag)
  usage,    // no words at all: the usage line
  boot,     // -boot: the boot run
  list,     // -list
  edit,     // -edit
  help,     // -help: the two pages
  version,  // -ver: the banner
  usage_text,    // --help: the conventional help on standard output
  version_line,  // --version: the version line on standard output
  due,      // -due
  check,    // -check
  notify    // -notify
};

// What the command line asks for.
struct Options {
  action_kind action = action_kind::usage;
  bool noprompt = false;  // -noprompt: every due command starts unasked
  bool keepfail = false;  // -keepfail: a command that fails keeps its date (-notify: in
                          // the boot run it starts)
  bool hold = false;      // -hold: a key closes the finished boot run
  bool boot = false;      // -boot given
};

// One option: its spellings, either the action it asks for or the flag of
// Options it sets, and its line in --help.
struct option_row {
  const char* words[6];  // the spellings, as --help lists them; null after the last
  action_kind action;    // action_kind::none for a flag
  bool Options::*flag;   // null for an action
  const char* help;      // what it does, in a few words
};
// Every option word the scan accepts.
extern const option_row option_table[];
extern const std::size_t option_count;

// Scans the words of the command line into OPTIONS, from the first on: a
// flag is noted, and the first action word ends the scan with its action
// (whatever follows it, and whatever flags came before it; after -notify,
// a -keepfail is still taken). A word that is no option is error 1;
// without an action word, -noprompt without -boot is error 6, -keepfail
// without -boot error 10 and -hold without -boot error 11. No words at all
// ask for the usage line.
std::optional<fatal_error> check_options(int argc, char** argv, Options& options);
