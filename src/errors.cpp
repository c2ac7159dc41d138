/*
 * Holds the message table and turns a code into finished text: find_text looks the row up, fill
 * puts the values in. error_message builds its text first, then sounds the tone and writes to the
 * console. It returns to its caller; end_it is the separate last step, which can put the console
 * back before the process exits.
 */
#include "errors.h"

#include <cstdio>

#include "platform.h"

// A number without a row, such as 3, is reported through the KS_MSG_UNDEFINED row. That row must
// stay, since error_message uses its look-up without a null test.
const message messages[] = {
    {"001", "KS ERROR 001: Invalid Option."},
    {"002", "KS ERROR 002: Cannot Open File %s."},
    {"004", "KS ERROR 004: Must Have Extension On Executable Program File."},
    {"005", "KS ERROR 005: Environment Variable EDITOR Not Set."},
    {"006", "KS ERROR 006: Invalid Use Of -B and -NOP Options."},
    {"007", "KS ERROR 007: Another Kestal Run Is Using %s."},
    {"008", "KS ERROR 008: Schedule File %s Is Writable By Other Users."},
    {"009", "KS ERROR 009: Not Enough Memory."},
    {"010", "KS ERROR 010: Invalid Use Of -B and -KEEPFAIL Options."},
    {"011", "KS ERROR 011: Invalid Use Of -B and -HOLD Options."},
    {"P01", "KS ERROR P01: Cannot Execute Program (%s)."},
    {"P02", "KS ERROR P02: Cannot Execute Program (%s %s)."},
    {"P03", "KS ERROR P03: File Extension <%s> on Program\n\r              <%s> is Invalid."},
    {"P04", "KS ERROR P04: Cannot Record Date For Program (%s)."},
    {"P05", "KS ERROR P05: Cannot Write Log File (%s)."},
    {KS_MSG_KEPT, "Program %s Ended With Status %s; Its Date Is Kept."},
    {KS_MSG_UNDEFINED, "KS ERROR %s: Undefined Error."},
};
const std::size_t message_count = sizeof messages / sizeof messages[0];

namespace {

// The text of the message with code ID, or null.
const char* find_text(std::string_view id) {
  for (const message& m : messages)
    if (id == m.id) return m.text;
  return nullptr;
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Places left over when the values run out become empty, and surplus values are dropped: "(%s
    // %s)" with the one value "a" gives "(a )". Inserted text is not scanned again, so a "%s"
    // inside a path stays as it is.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (arg != args.end()) out.append(arg->data(), arg->size()), ++arg;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string message_text(std::string_view id, std::initializer_list<std::string_view> args) {
  const char* text = find_text(id);
  return text ? fill(text, args) : std::string();
}

void error_message(const fatal_error& error) {
  char code[16];
  // Leading zeros make the number match the table's ids: 9 becomes "009".
  std::snprintf(code, sizeof code, "%03d", error.errorcode);
  const char* text = find_text(code);
  const std::string em = text ? fill(text, {error.listfile})
                              : fill(find_text(KS_MSG_UNDEFINED), {code});
  error_beep();
  plat::con_write("\n\n\r" + em + "\n\r");
}

void error_beep() { plat::tone(980, 250); }

void platform_error(const std::string& text) { plat::err_write("KESTAL.EXE: " + text + "\n"); }

void end_it(int status, bool console) {
  if (console) {
    plat::con_write("\n");
    plat::con_normvideo();
  }
  plat::exit_process(status);
}
