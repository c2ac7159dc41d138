#include "query.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "calendar.h"
#include "console.h"
#include "entry.h"

namespace {

// Opens the schedule for reading only; false when it cannot be read.
bool open_for_query(schedule_file& sched) {
  sched.get_kestalfil();
  return sched.open_kestalfil_read_only();
}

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
  line_reader reader(sched.inpfile);
  sched_line line;
  while (reader.next_entry(line)) {
    std::string_view words[10];
    split_word_views(line.text, words);
    const std::int64_t run = next_run_day(words);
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
    rows.push_back({run, date + '\t' + state + '\t' + command_of(words) + '\n', line.number});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const due_row& a, const due_row& b) { return a.run_day < b.run_day; });
  for (const due_row& r : rows) plat::out_write(std::to_string(r.number) + '\t' + r.line);
  return any_due ? 0 : 1;
}

// ---- -check ----------------------------------------------------------------

namespace {

struct checker {
  const std::string& listfile;
  int problems = 0;
  int entries = 0;

  void say(std::int64_t number, const std::string& text, bool note = false) {
    problems += !note;
    plat::out_write(listfile + ':' + std::to_string(number) + ": " + (note ? "note: " : "") +
                    text + '\n');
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
    if (const int e = plat::startable(path))
      say(n, "program " + word + " cannot be started: " + plat::error_text(e) + " (P01)");
  }

  void entry(const sched_line& line, std::int64_t today) {
    ++entries;
    std::string_view words[10];
    split_word_views(line.text, words);
    const std::string date(words[0]), interval(words[1]);
    if (!is_calendar_date(date.data(), date.size())) {
      say(line.number, "date word " + date + " is not a date (YYYYMMDD)");
    } else if (conv_julian_date(word_number(date)) > today) {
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
  checker c{sched.listfile};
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
  if (c.problems == 0) {
    con_write(std::to_string(c.entries) + (c.entries == 1 ? " entry" : " entries") +
              " checked, no problems found.\n\r");
  }
  return c.problems ? 1 : 0;
}
