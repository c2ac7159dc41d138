#include "problems.h"

#include "console.h"
#include "errors.h"

namespace {

// The layout of a problem on the screen: the line ends around its text,
// and whether a key pause follows.
struct problem_form {
  const char* id;
  const char* before;
  const char* after;
  bool pause;
};

constexpr problem_form forms[] = {
    {"P01", "\n\n\r", "\n\n\r", true},    // a program that cannot start
    {"P02", "\n\r\n\r", "\n\r\n\r", false},  // the editor that did not end well
    {"P03", "\n\r\n\r", "\n\r", true},    // an extension refused
    {"P04", "\n\n\r", "\n\r", true},      // a date not recorded
    {"P05", "\n\n\r", "\n\r", false},     // the log not written
};

}  // namespace

bool ended_well(const plat::StartResult& r) {
  return r.kind == plat::StartResult::exited && r.code == 0;
}

std::string start_problem(const plat::StartResult& r) {
  switch (r.kind) {
    case plat::StartResult::not_started: return r.text.empty() ? plat::error_text(r.error) : r.text;
    case plat::StartResult::exited: return "exit status " + std::to_string(r.code);
    case plat::StartResult::abnormal: return r.text;
  }
  return plat::error_text(-1);
}

void report_problem(std::string_view id, std::initializer_list<std::string_view> args,
                    const std::function<void()>& before_pause) {
  const problem_form* form = &forms[0];
  for (const problem_form& f : forms)
    if (id == f.id) form = &f;
  error_beep();
  con_high(form->before + message_text(id, args) + form->after);
  if (before_pause) before_pause();
  if (form->pause) prompt_for_it('y');
}
