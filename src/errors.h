// Every message the program prints, the fatal error that ends a run, the
// numbered error reports, the alarm tone and the single way out: the
// program's lowest layer after names.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// One message: its code ("001" to "011" for the numbered errors, "P01" to
// "P05" for the problems of a run, a word for the two other reports) and
// its text, where each "%s" stands for a value. "\n\r" and the blanks around
// it are layout.
struct message {
  const char* id;
  const char* text;
};
// Every message, in the order of its code.
extern const message messages[];
extern const std::size_t message_count;

// The codes of the two reports that carry no number of their own.
#define KS_MSG_KEPT "kept"            // -keepfail: a failed command keeps its date
#define KS_MSG_UNDEFINED "undefined"  // an error number the table does not have

// The text of message ID with each "%s" replaced by the next of ARGS; empty
// for an unknown ID.
std::string message_text(std::string_view id, std::initializer_list<std::string_view> args = {});

// A fatal error: it ends the run. It travels back to main, which alone
// reports it (error_message) and ends the program with STATUS.
struct fatal_error {
  explicit fatal_error(int code, int exit_status = 0, std::string path = std::string())
      : errorcode(code), status(exit_status), listfile(std::move(path)) {}
  int errorcode;         // the numbered error, 1 to 11
  int status;            // the exit status the program ends with
  std::string listfile;  // the schedule path, for the texts that name it
};

// How an action ends: with an exit status, or with a fatal error.
class action_result {
 public:
  action_result(int status) : status_(status) {}  // NOLINT: an exit status is a result
  action_result(fatal_error error) : status_(error.status), error_(std::move(error)) {}  // NOLINT
  int status() const { return status_; }
  // The fatal error that ended the action, or null.
  const fatal_error* error() const { return error_ ? &*error_ : nullptr; }

 private:
  int status_;
  std::optional<fatal_error> error_;
};

// Reports ERROR: the alarm tone, then its numbered text on the console.
void error_message(const fatal_error& error);
// The alarm tone: 980 Hz for 250 ms; returns when it has ended.
void error_beep();
// Writes "KESTAL.EXE: TEXT" as a line on standard error.
void platform_error(const std::string& text);
// Restores the console and exits with STATUS (0 on every path but the
// questions that -due, -check and -notify answer, and their error 2).
// CONSOLE false: a run that never wrote to the console (--help, --version,
// -notify) leaves it as it is. Called by main alone.
[[noreturn]] void end_it(int status = 0, bool console = true);
