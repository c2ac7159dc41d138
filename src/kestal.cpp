// Kestal: runs the command lines of a schedule file on an aged schedule.
#include <cstdint>
#include <new>

#include "boot.h"
#include "calendar.h"
#include "console.h"
#include "errors.h"
#include "options.h"
#include "query.h"
#include "schedule.h"

// Runs the action OPTIONS ask for, on the schedule of this run.
action_result drive_process(const Options& options) {
  schedule_file sched;
  switch (options.action) {
    case action_kind::none: return 0;
    case action_kind::usage: return disp_command_line();
    case action_kind::help: return disp_help();
    case action_kind::version: return show_version();
    case action_kind::usage_text: return show_usage_text();
    case action_kind::version_line: return show_version_line();
    case action_kind::list: return disp_list(sched);
    case action_kind::edit: return edit_kestalfil(sched);
    case action_kind::due: return disp_due(sched);
    case action_kind::check: return check_kestalfil(sched);
    case action_kind::notify: return notify_due(sched, options.keepfail);
    case action_kind::boot: {
      const std::int32_t cur_date = get_cur_date();
      const std::int64_t jul_date = conv_julian_date(cur_date);
      return boot_process(options, sched, jul_date);
    }
  }
  return 0;
}

namespace {

// What the run ends with; the way out when memory runs out looks at both.
Options options;
bool console = true;

// Running out of memory is error 9. The options that answer a question
// say with status 2 that there is no answer.
[[noreturn]] void out_of_memory() {
  const bool question = options.action == action_kind::due ||
                        options.action == action_kind::check ||
                        options.action == action_kind::notify;
  const int status = question ? 2 : 0;
  error_message(fatal_error{9, status});
  end_it(status, console);
}

action_result read_options_and_act(int argc, char** argv) {
  if (auto error = check_options(argc, argv, options)) return *error;
  // -notify runs where no console may be open (a desktop's autostart,
  // a timer), and --help and --version write to standard output only:
  // they write nothing there, not even the closing line end.
  console = options.action != action_kind::notify &&
            options.action != action_kind::usage_text &&
            options.action != action_kind::version_line;
  return drive_process(options);
}

}  // namespace

// A build setting: with exceptions (1), main catches the failed allocation;
// without them (0, the DOS build) the allocator calls the new-handler,
// which ends the run from where memory ran out.
#ifndef KESTAL_CATCH_EXCEPTIONS
#define KESTAL_CATCH_EXCEPTIONS 1
#endif

int main(int argc, char** argv) {
  // Before anything is opened: no file may become a standard stream.
  plat::init_standard_streams();
#if KESTAL_CATCH_EXCEPTIONS
  action_result result = 0;
  try {
    result = read_options_and_act(argc, argv);
  } catch (const std::bad_alloc&) {
    // Running out of memory is the one failure caught; anything else
    // thrown is a fault and ends the program as such.
    out_of_memory();
  }
#else
  std::set_new_handler(out_of_memory);
  const action_result result = read_options_and_act(argc, argv);
#endif
  if (const fatal_error* error = result.error()) error_message(*error);
  // The boot run's last words stay on the screen until a key, also when an
  // error ended it.
  if (options.hold && options.action == action_kind::boot) hold_screen();
  end_it(result.status(), console);
}
