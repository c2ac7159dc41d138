// How a start ended, in the program's terms, and the problems of a run
// (P01 to P05) as the screen reports them: one form for all of them.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform.h"

// True when a start ran and ended with exit code 0.
bool ended_well(const plat::StartResult& r);
// What the platform error line says of a start that did not end well: the
// reason it could not start, "exit status N", or how it ended abnormally.
std::string start_problem(const plat::StartResult& r);

// Reports problem ID ("P01" to "P05") with ARGS in its text: the alarm
// tone, then the text highlighted, with the line ends of its layout; then,
// for a problem that waits (P01, P03, P04), the key pause. BEFORE_PAUSE,
// where given, is done between the text and the pause (or after the text,
// for one that does not wait).
void report_problem(std::string_view id, std::initializer_list<std::string_view> args,
                    const std::function<void()>& before_pause = nullptr);
