// The boot run: each due entry of the schedule reported, asked about,
// started and its date recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "entry.h"
#include "errors.h"
#include "options.h"
#include "platform.h"
#include "reader.h"
#include "schedule.h"

// -boot: opens the schedule, takes its lock, checks who may write it and
// makes one pass over it on the screen. Errors 2, 7 and 8 before the pass,
// error 4 in it.
action_result boot_process(const Options& options, schedule_file& sched,
                           std::int64_t jul_cur_date);

// The steps of the boot run for one entry. boot_process takes the screen's
// own; a test can give its own.
struct boot_steps {
  // Shows the entry's command (WORDS) and how it stands: due DAYS_AGO days
  // ago (0 today), or, when DAYS_LEFT > 0, not due for that many days.
  std::function<void(const sched_line& line, const std::string_view (&words)[10],
                     std::int64_t days_ago, std::int64_t days_left)> report;
  // Y, N or R for a due entry.
  std::function<char(const sched_line& line, const sched_words& w)> ask;
  // Starts the entry's command after Y; true when it counts as run.
  std::function<bool(const sched_line& line, const sched_words& w)> start;
  // After R, or a start that counted as run: whether the date was written.
  std::function<void(const sched_line& line, char answer, const sched_words& w, bool written)>
      recorded;
};

// One pass over the open schedule SCHED read by READER: every entry is
// reported, and each due one asked about, started and recorded with the
// date C_CUR_DATE. Ends early with error 4 when a command to be started has
// no extension.
std::optional<fatal_error> boot_pass(schedule_file& sched, line_reader& reader,
                                     std::int64_t jul_cur_date, const std::string& c_cur_date,
                                     const boot_steps& steps);

// file_kind for the boot run, of a word that has an extension: another
// extension than those of programs and batch files is refused, after
// message P03 and a key pause.
file_type check_file_type(const std::string& process_name);

// Start and wait for the entry's command.
plat::StartResult run_program(const std::string& process_name, const std::string (&p_argv)[8]);
plat::StartResult run_batch(const std::string& process_name, const std::string (&p_argv)[8]);
