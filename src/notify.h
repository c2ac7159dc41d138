// What -notify says and starts: the notification's summary and body, and the
// terminal command of "Run now". Pure text rules; the bus and the start are
// the platform's (platform_notify.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A due entry as the notification names it.
struct due_command {
  std::string command;        // its words joined by single blanks
  std::int64_t days_overdue;  // 0 when it is due today
};

// At most this many commands are named in the body; the rest are counted.
constexpr std::size_t notify_listed = 5;
// How long -notify waits for an answer before it counts as "Later".
constexpr std::int64_t notify_wait_ms = 10 * 60 * 1000;
// How long -notify stays connected after it gave up on a server that had
// not shown the notification in time, to take it away if its id comes.
constexpr std::int64_t notify_late_ms = 5 * 1000;
// The key and label of each button.
constexpr const char* notify_run_key = "run";
constexpr const char* notify_run_label = "Run now";
constexpr const char* notify_later_key = "later";
constexpr const char* notify_later_label = "Later";

// "Kestal: 1 command due", "Kestal: N commands due".
std::string notify_summary(std::size_t count);

// One line per due command, most overdue first: "COMMAND (today)" or
// "COMMAND (N days overdue)", at most notify_listed of them, then "and N
// more". MARKUP: the server reads the body as markup, so &, < and > are
// written as entities. Every text is valid UTF-8 without control characters
// (a message on the bus may hold nothing else); a long command is cut.
std::string notify_body(std::vector<due_command> due, bool markup);

// TEXT as valid UTF-8: each byte that is not part of a well-formed sequence
// becomes U+FFFD, each control character a blank.
std::string bus_text(std::string_view text);

// The words of VALUE, split at blanks and tabs (no quoting, no shell).
std::vector<std::string> split_blanks(std::string_view value);

// The command "Run now" starts: the words of KESTAL_TERMINAL (SET false:
// "x-terminal-emulator -e"; set but without a word: the same) followed by
// SELF, the program's own absolute path, -b and -hold, and -keepfail when
// KEEPFAIL.
std::vector<std::string> terminal_command(bool set, std::string_view value,
                                          const std::string& self, bool keepfail);
