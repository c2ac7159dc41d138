// The boot run: each due entry of the schedule reported, asked about,
// started and its date recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform.h"
#include "reader.h"

void boot_process(std::int64_t jul_cur_date);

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

// One pass over the schedule read by READER: every entry is reported, and
// each due one asked about, started and recorded with the date C_CUR_DATE.
void boot_pass(line_reader& reader, std::int64_t jul_cur_date, const std::string& c_cur_date,
               const boot_steps& steps);

// The day number on which an entry with WORDS is next due: its date's day
// number plus its interval, saturating instead of overflowing.
std::int64_t next_run_day(const std::string_view (&words)[10]);

// What a program word's extension makes it: 1 program file (.exe, .com),
// 2 batch file (.bat, .btm), 0 another extension, -1 no extension of three
// characters. Says nothing.
int file_kind(const std::string& word);

// file_kind for the boot run: 1 or 2 as there; 0 refused, after message P03
// and a key pause; error 4 when the word has no extension.
int check_file_type(const std::string& process_name);

// Where a program or batch word is found: as given when it holds a
// directory part, else in the current directory and then along PATH. Empty
// when it is found nowhere.
std::string find_program(const std::string& word);

// Start and wait for the entry's command.
plat::StartResult run_program(const std::string& process_name, const std::string (&p_argv)[8]);
plat::StartResult run_batch(const std::string& process_name, const std::string (&p_argv)[8]);
