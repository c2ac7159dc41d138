// Questions about the schedule that start nothing and write nothing: what
// is due (-due) and what a boot run would stumble on (-check). Both write
// to standard output only and answer with their exit status.
#pragma once

#include "errors.h"
#include "schedule.h"

// One line per entry, in the order of its next due date: its line number,
// that date, how it stands and its command. Exit status 0 when an entry is
// due, 1 when none is, 2 when the schedule cannot be read.
action_result disp_due(schedule_file& sched);

// Every problem that would make a boot run fail or surprise, as
// "PATH:LINE: message", and notes as "PATH:LINE: note: message". Exit status
// 0 when there is no problem, 1 when there is one, 2 when the schedule
// cannot be read.
action_result check_kestalfil(schedule_file& sched);
