/*
 * Builds the text of a notification about due commands, and the argument list that opens a
 * terminal for a boot run. For the text, notify_body sorts the commands, and command_text cleans
 * each one through bus_text before cutting it. Nothing here writes output or keeps state between
 * calls.
 */
#include "notify.h"

#include <algorithm>

#include "utf8.h"

namespace {

// A command longer than this many characters is cut, with "..." after it.
constexpr std::size_t command_chars = 80;

// TEXT made bus-safe and cut after MAX characters.
std::string command_text(std::string_view text, std::size_t max) {
  const std::string clean = bus_text(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only first bytes count and the cut falls
    // between characters. With max 80, exactly 80 characters stay whole; the first byte of the
    // 81st ends the text.
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) return clean.substr(0, i) + "...";
  }
  return clean;
}

std::string escape_markup(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string notify_summary(std::size_t count) {
  return "Kestal: " + std::to_string(count) + (count == 1 ? " command due" : " commands due");
}

std::string bus_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = utf8_well_formed_length(text);
    // No well-formed character starts here: one byte is replaced by U+FFFD and the scan resumes at
    // the next.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[0]);
    // Line ends and tabs become blanks too, so a command cannot break the one-line entries of
    // notify_body.
    if (n == 1 && (c < 0x20 || c == 0x7F)) {
      out += ' ';
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      out += ' ';  // a C1 control character
    } else {
      out.append(text.data(), n);
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string notify_body(std::vector<due_command> due, bool markup) {
  // Longest overdue first; the stable sort keeps commands with equal days in the order given.
  std::stable_sort(due.begin(), due.end(), [](const due_command& a, const due_command& b) {
    return a.days_overdue > b.days_overdue;
  });
  std::string body;
  const std::size_t listed = std::min(due.size(), notify_listed);
  for (std::size_t i = 0; i < listed; ++i) {
    const std::int64_t d = due[i].days_overdue;
    const std::string when =
        d <= 0 ? "today" : std::to_string(d) + (d == 1 ? " day overdue" : " days overdue");
    const std::string command = command_text(due[i].command, command_chars);
    if (!body.empty()) body += '\n';
    // Escaping comes after the cut, so "&amp;" counts as one character and is never split.
    body += (markup ? escape_markup(command) : command) + " (" + when + ")";
  }
  if (due.size() > listed) body += "\nand " + std::to_string(due.size() - listed) + " more";
  return body;
}

std::vector<std::string> split_blanks(std::string_view value) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space_or_tab(value[i])) ++i;
    const std::size_t start = i;
    while (i < value.size() && !is_space_or_tab(value[i])) ++i;
    if (i > start) words.emplace_back(value.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> terminal_command(bool set, std::string_view value,
                                          const std::string& self, bool keepfail) {
  std::vector<std::string> argv;
  if (set) argv = split_blanks(value);
  // A value of blanks alone yields no words and gets the default, just like an unset one.
  if (argv.empty()) argv = {"x-terminal-emulator", "-e"};
  argv.push_back(self);
  argv.push_back("-b");
  // The terminal closes when the run ends: a key closes it instead.
  argv.push_back("-hold");
  if (keepfail) argv.push_back("-keepfail");
  return argv;
}
