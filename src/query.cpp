#include "query.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "calendar.h"
#include "console.h"
#include "entry.h"
#include "notify.h"
#include "platform_notify.h"
#include "platform_rules.h"
#include "problems.h"
#include "trust.h"

namespace {

// Opens the schedule for reading only; false when it cannot be read.
bool open_for_query(schedule_file& sched) {
  sched.get_kestalfil();
  return sched.open_kestalfil_read_only();
}

// TEXT with its control bytes shown as \xHH: an answer read on a terminal
// takes no orders from the schedule.
std::string shown(const std::string& text) { return plat::visible(text, plat::text_char_set()); }

// The command's words joined by single blanks.
std::string command_of(const std::string_view (&words)[10]) {
  std::string s;
  for (int i = 2; i < 10 && !words[i].empty(); ++i) {
    if (!s.empty()) s += ' ';
    s.append(words[i].data(), words[i].size());
  }
  return s;
}

std::int64_t today_day() { return conv_julian_date(get_cur_date()); }

// Calls VISIT(line, words, run_day) for each entry of the open schedule in
// file order, with its words and the day it is next due; false when a read
// error cut the pass short.
template <class Visit>
bool each_entry(schedule_file& sched, Visit visit) {
  line_reader reader(sched.inpfile);
  sched_line line;
  while (reader.next_entry(line)) {
    std::string_view words[10];
    split_word_views(line.text, words);
    visit(line, words, next_run_day(words));
  }
  return !reader.failed();
}

// STATUS, once the answer is out; 2, with one line on standard error, when
// it could not be written (a full disk, a closed pipe).
action_result answered(int status) {
  if (const int e = plat::out_error()) {
    platform_error("cannot write the answer on standard output: " + plat::error_text(e));
    return 2;
  }
  return status;
}

// ---- -due ------------------------------------------------------------------

struct due_row {
  std::int64_t run_day;
  std::string line;  // the output line, from the tab before the state on
  std::int64_t number;
};

}  // namespace

action_result disp_due(schedule_file& sched) {
  if (!open_for_query(sched)) return sched.cannot_open(2);
  const std::int64_t today = today_day();
  int y, m, d;
  const std::int64_t last_day = conv_julian_date(99991231);
  std::vector<due_row> rows;
  bool any_due = false;
  const bool whole = each_entry(sched, [&](const sched_line& line,
                                           const std::string_view (&words)[10], std::int64_t run) {
    std::string date = "-", state;
    if (date_of_day(run, y, m, d)) {
      char b[16];
      std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
      date = b;
    }
    if (run > last_day) {
      state = "never";
    } else if (run < today) {
      state = "overdue " + std::to_string(today - run);
    } else if (run == today) {
      state = "today";
    } else {
      state = "in " + std::to_string(run - today);
    }
    any_due = any_due || run <= today;
    rows.push_back(
        {run, date + '\t' + state + '\t' + shown(command_of(words)) + '\n', line.number});
  });
  // A read error: the rows are not the whole schedule.
  if (!whole) return sched.cannot_open(2);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const due_row& a, const due_row& b) { return a.run_day < b.run_day; });
  for (const due_row& r : rows) plat::out_write(std::to_string(r.number) + '\t' + r.line);
  return answered(any_due ? 0 : 1);
}

// ---- -check ----------------------------------------------------------------

namespace {

struct checker {
  const std::string& listfile;
  plat::File* inpfile;
  int problems = 0;
  int entries = 0;

  void say(std::int64_t number, const std::string& text, bool note = false) {
    problems += !note;
    plat::out_write(
        shown(listfile + ':' + std::to_string(number) + ": " + (note ? "note: " : "") + text) +
        '\n');
  }

  // A problem of the whole file.
  void say_file(const std::string& text) {
    ++problems;
    plat::out_write(shown(listfile + ": " + text) + '\n');
  }

  // A batch word is started through the interpreter, which must be there.
  void interpreter(std::int64_t n) {
    std::string comspec;
    const bool set = plat::get_env(env_var::comspec, comspec);
    const std::string interp = set ? comspec : plat::default_interpreter();
    std::string found;
    const int e = interpreter_startable(interp, &found);
    if (e == 0) {
      const std::string why = path_trust_problem(found);
      if (!why.empty())
        say(n, (set ? "COMSPEC names " : "the interpreter ") + found +
                   ", which a boot run would not start: " + why + " (P01)");
      return;
    }
    if (!set)
      say(n, "COMSPEC is not set and there is no interpreter for a batch file (P01)");
    else if (comspec.empty())
      say(n, "COMSPEC is empty: a batch file cannot be started (P01)");
    else
      say(n, "COMSPEC names " + comspec + ", which cannot be started: " + plat::error_text(e) +
                 " (P01)");
  }

  // The date goes over the word's own 8 bytes (after any CRs that begin the
  // line): a CR inside them leaves no such 8 bytes to write over.
  void date_bytes(const sched_line& line, const std::string& date) {
    char raw[64];
    const long long got = plat::file_read_at(inpfile, raw, sizeof raw, line.start);
    if (got <= 0) return;
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(got) && raw[at] == '\r') ++at;
    if (at + date.size() > static_cast<std::size_t>(got)) return;
    if (std::string_view(raw + at, date.size()) != date)
      say(line.number, "date word " + date +
                           " has a CR inside it: a boot run cannot record its date (P04)");
  }

  void program(std::int64_t n, const std::string& word) {
    if (word.empty()) {
      say(n, "no program word: a boot run would end here with error 4");
      return;
    }
    const file_type kind = file_kind(word);
    if (kind == file_type::no_extension) {
      say(n, "program " + word + " has no extension: a boot run would end here with error 4");
      return;
    }
    if (kind == file_type::other) {
      say(n, "program " + word + " has the extension <" + word.substr(word.size() - 3) +
                 ">, not .com, .exe, .bat or .btm: it would not start (P03)");
      return;
    }
    const std::string path = find_program(word);
    if (path.empty()) {
      say(n, "program " + word + " is not in the current directory or along PATH (P01)");
      return;
    }
    if (const int e = plat::startable(path)) {
      say(n, "program " + word + " cannot be started: " + plat::error_text(e) + " (P01)");
      return;
    }
    if (!started_as_it_is(n, word, path, kind)) return;
    if (kind == file_type::batch) interpreter(n);
  }

  // What the system makes of the file found at PATH for WORD: who may
  // change it, and whether its first bytes start (a program entry is
  // started by the kernel, a batch file read by the interpreter). False
  // after a problem.
  bool started_as_it_is(std::int64_t n, const std::string& word, const std::string& path,
                        file_type kind) {
    int error = 0;
    plat::File* f = plat::file_open_program(path, error);
    if (!f) {
      say(n, "program " + word + " cannot be started: " + plat::error_text(error) + " (P01)");
      return false;
    }
    file_head head;
    const std::string why = start_trust_problem(f, path, head);
    plat::file_close(f);
    if (!why.empty()) {
      say(n, "program " + word + " would not be started: " + why + " (P01)");
      return false;
    }
    const bool program = kind == file_type::program;
    // Through the interpreter the batch file is started first; where the
    // system refuses it, the interpreter reads it.
    const std::string fails =
        program ? ": it would not start (P01)"
                : ": the interpreter would fail, and a boot run would record the date all the same";
    switch (head.kind) {
      case head_kind::script:
        return script(n, word, head.interpreter, program, fails);
      case head_kind::empty:
        if (program) say(n, "program " + word + " is an empty file" + fails);
        return !program;
      case head_kind::foreign_elf:
        if (program) say(n, "program " + word + " is not a program for this machine" + fails);
        return !program;
      case head_kind::other:
        if (program)
          say(n, "program " + word + " is neither a #! script nor a program of this machine" +
                     fails);
        return !program;
      case head_kind::program:
      case head_kind::unknown:  // left to the start: the platform cannot tell
        return true;
    }
    return true;
  }

  bool script(std::int64_t n, const std::string& word, const std::string& interp, bool program,
              const std::string& fails) {
    if (interp.empty()) {
      // The interpreter reads a batch file whatever its first line says.
      if (program) say(n, "program " + word + " has a #! line that names no interpreter" + fails);
      return !program;
    }
    if (interp.back() == '\r') {
      say(n, "program " + word + ": its #! interpreter " + interp.substr(0, interp.size() - 1) +
                 " ends in a CR (the file has CR LF line ends), so it is not found" + fails);
      return false;
    }
    if (!plat::is_regular_file(interp)) {
      say(n, "program " + word + ": its #! interpreter " + interp + " is not found" + fails);
      return false;
    }
    if (const int e = plat::startable(interp)) {
      say(n, "program " + word + ": its #! interpreter " + interp + " cannot be started: " +
                 plat::error_text(e) + fails);
      return false;
    }
    return true;
  }

  void entry(const sched_line& line, std::int64_t today) {
    ++entries;
    std::string_view words[10];
    split_word_views(line.text, words);
    const std::string date(words[0]), interval(words[1]);
    if (!is_calendar_date(date.data(), date.size())) {
      say(line.number, "date word " + date + " is not a date (YYYYMMDD)");
    } else {
      date_bytes(line, date);
      if (conv_julian_date(word_number(date)) > today)
        say(line.number, "date " + date + " is in the future", true);
    }
    if (interval.empty() ||
        interval.find_first_not_of("0123456789") != std::string::npos) {
      say(line.number, interval.empty() ? "no interval word"
                                        : "interval word " + interval + " is not a number");
    } else if (word_number(interval) == 0) {
      say(line.number, "interval 0: the command is due at every boot", true);
    }
    program(line.number, std::string(words[2]));
  }
};

// A line that reads as a comment though it looks like an entry: blanks or
// tabs, then a digit.
bool looks_like_entry(std::string_view text) {
  const std::size_t i = text.find_first_not_of(" \t");
  return i != 0 && i != std::string_view::npos && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

action_result check_kestalfil(schedule_file& sched) {
  if (!open_for_query(sched)) return sched.cannot_open(2);
  checker c{sched.listfile, sched.inpfile};
  // The boot run opens it for reading and writing.
  if (const int e = plat::file_rw_error(sched.listfile))
    c.say_file("cannot be written (" + plat::error_text(e) + "): a boot run would end with error 2");
  if (!sched.kestalfil_is_safe())
    c.say(1, "the schedule can be written by other users: a boot run refuses it (error 8)");
  const std::int64_t today = today_day();
  line_reader reader(sched.inpfile);
  sched_line line;
  while (reader.next(line)) {
    if (is_entry(line.text))
      c.entry(line, today);
    else if (looks_like_entry(line.text))
      c.say(line.number, "a blank before the date: the line is read as a comment, not an entry");
  }
  // A read error: what was checked is not the whole schedule.
  if (reader.failed()) return sched.cannot_open(2);
  if (c.problems == 0) {
    plat::con_write(std::to_string(c.entries) + (c.entries == 1 ? " entry" : " entries") +
              " checked, no problems found.\n\r");
  }
  return answered(c.problems ? 1 : 0);
}

// ---- -notify ---------------------------------------------------------------

namespace {

// How -notify ends with STATUS: after WHY as one line on standard error.
int notify_fails(int status, const std::string& why) {
  platform_error("-notify: " + why);
  return status;
}

bool has(const std::vector<std::string>& words, const char* word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The due entries of the open schedule, as the notification names them;
// false when a read error left the list short.
bool due_commands(schedule_file& sched, std::vector<due_command>& due) {
  const std::int64_t today = today_day();
  return each_entry(sched, [&](const sched_line&, const std::string_view (&words)[10],
                               std::int64_t run) {
    if (run <= today) due.push_back({command_of(words), today - run});
  });
}

// "Run now": a terminal with a boot run, in the schedule's directory.
int run_now(const schedule_file& sched, bool keepfail) {
  const std::string self = plat::own_path();
  if (self.empty())
    return notify_fails(4, "cannot start a terminal: the program's own path is unknown");
  std::string prefix;
  const bool set = plat::get_env(env_var::terminal, prefix);
  const std::vector<std::string> argv = terminal_command(set, prefix, self, keepfail);
  const std::string dir = plat::absolute_dir(
      sched.kspath.empty() ? std::string(1, plat::dir_separator()) : sched.kspath);
  const plat::StartResult r = plat::start_in_dir(argv, dir);
  if (r.kind == plat::StartResult::not_started)
    return notify_fails(4, "cannot start the terminal " + argv[0] + " in " + dir + ": " +
                               plat::error_text(r.error));
  // A terminal that cannot open its window ends at once with a failure;
  // one that ran the boot run ends as the boot run does, with 0.
  if (!ended_well(r))
    return notify_fails(4, "the terminal " + argv[0] + " failed: " + start_problem(r));
  return 0;
}

}  // namespace

action_result notify_due(schedule_file& sched, bool keepfail) {
  if (!open_for_query(sched)) return notify_fails(2, "cannot open the schedule " + sched.listfile);
  std::vector<due_command> due;
  if (!due_commands(sched, due))
    return notify_fails(2, "cannot read the schedule " + sched.listfile);
  sched.close_kestalfil();
  if (due.empty()) return 1;
  // One notification at a time for the user's session: started at login
  // both by the desktop's autostart and by a timer that catches up, the
  // second finds the first's notification up (or its boot run going on)
  // and shows none.
  // A lock another user has put in its place is not used: they could hold
  // it for ever. The notification is shown all the same, never silenced.
  std::string runtime;
  if (plat::get_env(env_var::runtime_dir, runtime) && !runtime.empty()) {
    const std::string lock = plat::join_path(runtime, "kestal-notify.lock");
    switch (plat::notify_lock(lock)) {
      case plat::NotifyLock::busy: return 0;
      case plat::NotifyLock::not_ours:
        platform_error("-notify: ignoring the lock " + lock + ": it is owned by another user");
        break;
      case plat::NotifyLock::held:
      case plat::NotifyLock::unavailable: break;
    }
  }

  std::vector<std::string> caps;
  std::string why;
  plat::NotifyServer* server = plat::notify_connect(caps, why);
  if (!server) return notify_fails(3, why);
  const bool buttons = has(caps, "actions");
  std::vector<std::string> actions;
  if (buttons) actions = {notify_run_key, notify_run_label, notify_later_key, notify_later_label};
  std::uint32_t id = 0;
  if (!plat::notify_show(server, "Kestal", notify_summary(due.size()),
                         notify_body(due, has(caps, "body-markup")), actions, id, why)) {
    // Given up: a later -notify may show its own at once, and a reply that
    // comes late has its notification taken away.
    const int status = notify_fails(3, why);
    plat::notify_unlock();
    plat::notify_abandon(server, notify_late_ms);
    plat::notify_disconnect(server);
    return status;
  }
  if (!buttons) {
    plat::notify_disconnect(server);
    return 0;
  }
  std::string key;
  const plat::NotifyAnswer answer = plat::notify_wait(server, id, notify_wait_ms, key);
  // Answered or not, it is taken away: no button of it does anything now
  // (a server may keep a notification on the screen after its action).
  if (answer == plat::NotifyAnswer::timed_out || answer == plat::NotifyAnswer::action)
    plat::notify_close(server, id);
  plat::notify_disconnect(server);
  if (answer != plat::NotifyAnswer::action || key != notify_run_key) return 0;
  return run_now(sched, keepfail);
}
