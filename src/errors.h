// Every message the program prints, the numbered error reports, the alarm
// tone and the single way out: the program's lowest layer after globals.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform.h"

// One message: its code ("001" to "010" for the numbered errors, "P01" to
// "P05" for the problems of a run, "" for the other reports) and its text,
// where each "%s" stands for a value. "\n\r" and the blanks around it are
// layout.
struct message {
  const char* id;
  const char* text;
};
// Every message, in the order of its code.
extern const message messages[];
extern const std::size_t message_count;

// The text of message ID with each "%s" replaced by the next of ARGS.
std::string message_text(std::string_view id, std::initializer_list<std::string_view> args = {});

// Reports the error in errorcode and ends the program.
[[noreturn]] void error_message();
// The alarm tone: 980 Hz for 250 ms; returns when it has ended.
void error_beep();
// Writes "KESTAL.EXE: TEXT" as a line on standard error.
void platform_error(const std::string& text);
// True when a start ran and ended with exit code 0.
bool ended_well(const plat::StartResult& r);
// What the platform error line says of a start that did not end well: the
// reason it could not start, "exit status N", or how it ended abnormally.
std::string start_problem(const plat::StartResult& r);
// Closes the schedule file, restores the console and exits with STATUS
// (0 on every path but the questions that -due and -check answer).
[[noreturn]] void end_it(int status = 0);
