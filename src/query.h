// Questions about the schedule that write nothing: what is due (-due), what
// a boot run would stumble on (-check), and a desktop notification of what
// is due (-notify). They answer with their exit status.
#pragma once

#include "errors.h"
#include "schedule.h"

// One line per entry, in the order of its next due date: its line number,
// that date, how it stands and its command. Exit status 0 when an entry is
// due, 1 when none is, 2 when the schedule cannot be read whole (a read
// error: error 2) or the answer cannot be written (one line on standard
// error).
action_result disp_due(schedule_file& sched);

// Every problem that would make a boot run fail or surprise, as
// "PATH:LINE: message", and notes as "PATH:LINE: note: message". Exit status
// 0 when there is no problem, 1 when there is one, 2 as for disp_due. A
// problem of the whole file (one this user cannot write) is "PATH: message".
action_result check_kestalfil(schedule_file& sched);

// As -due, then one desktop notification naming the due entries, with the
// buttons "Run now" (a terminal with a boot run) and "Later" where the
// server has them. Exit status 0 when it was shown, 1 when nothing is due,
// 2 when the schedule cannot be read, 3 when no notification could be
// shown, 4 when the terminal could not be started; one line on standard
// error with 2, 3 and 4. Writes nothing to the schedule or the console.
// KEEPFAIL: the boot run of "Run now" gets -keepfail.
action_result notify_due(schedule_file& sched, bool keepfail);
