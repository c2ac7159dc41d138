#include "boot.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "calendar.h"
#include "console.h"
#include "names.h"
#include "problems.h"
#include "platform_rules.h"
#include "trust.h"

namespace {

// The command as shown, highlighted: the program word and the seven slots
// (words 3 to 10 of the entry), one blank between each. Slots are filled
// from the first on, so the empty ones at the end are blanks only. A
// command of usual size is put together first and written at once; a long
// one is written piece by piece, so that a long line is never copied whole.
void con_command(const std::string_view (&words)[10]) {
  constexpr std::size_t kShort = 4096;
  static std::string command;
  int filled = 3;
  std::size_t size = words[2].size();
  for (; filled < 10 && !words[filled].empty(); ++filled) size += 1 + words[filled].size();
  highvideo();
  if (size <= kShort) {
    command.assign(words[2].data(), words[2].size());
    for (int i = 3; i < filled; ++i) {
      command += ' ';
      command.append(words[i].data(), words[i].size());
    }
    command.append(static_cast<std::size_t>(10 - filled), ' ');
    plat::con_write(command);
  } else {
    plat::con_write(words[2].data(), words[2].size());
    for (int i = 3; i < filled; ++i) {
      plat::con_write(" ", 1);
      plat::con_write(words[i].data(), words[i].size());
    }
    plat::con_write("          ", static_cast<std::size_t>(10 - filled));
  }
  normvideo();
}

// A fixed piece of the report, written without building a string for it.
template <std::size_t N>
void con_text(const char (&text)[N]) {
  plat::con_write(text, N - 1);
}

// N in decimal.
void con_number(std::int64_t n) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  plat::con_write(digits, static_cast<std::size_t>(r.ptr - digits));
}

// ---- The outcome log ------------------------------------------------------------
// With KESTAL_LOG set, one line per due entry is appended to the file it
// names: when, where, what was decided, how it ended, and the command.

// True when the file F ends in a line cut short (a full disk cut it): its
// last byte is no line end.
bool ends_mid_line(plat::File* f) {
  const std::int64_t size = plat::file_size(f);
  char last = '\n';
  return size > 0 && plat::file_read_at(f, &last, 1, size - 1) == 1 && last != '\n';
}

// How long a line waits for the log's lock while another run appends.
constexpr int kLogLockMs = 1000;

// The lock of F, waited for up to MS milliseconds while another run holds
// it: locked, busy when it was still held then, failed where the file
// system has no locks.
plat::LockResult lock_within(plat::File* f, int ms) {
  const std::int64_t until = plat::monotonic_ms() + ms;
  for (;;) {
    const plat::LockResult r = plat::file_lock(f);
    if (r != plat::LockResult::busy || plat::monotonic_ms() >= until) return r;
    plat::pause_ms(1);
  }
}

struct outcome_log {
  std::string path;
  plat::File* file = nullptr;
  bool reported = false;  // P05 shown
  bool waited = false;    // the lock was held past kLogLockMs once: no more waits

  ~outcome_log() { close(); }

  void problem() {
    if (reported) return;
    reported = true;
    report_problem("P05", {path});
  }

  // Opens the log KESTAL_LOG names, unless it is the open schedule SCHED.
  void open(plat::File* sched) {
    if (!plat::get_env(env_var::log, path)) return;
    int error = 0;
    file = plat::file_open_append(path, error);
    // The schedule must never grow: it is no log.
    if (file && plat::same_file(file, sched)) {
      plat::file_close(file);
      file = nullptr;
    }
    if (!file) problem();
  }

  void close() {
    plat::file_close(file);
    file = nullptr;
  }

  void entry(const std::string& listfile, const sched_line& line, const sched_words& w,
             const char* decision, const std::string& outcome) {
    if (!file) return;
    int y, mo, d, h, mi, sec;
    plat::local_time(y, mo, d, h, mi, sec);
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, sec);
    std::string text = std::string(when) + '\t' + listfile + ':' + std::to_string(line.number) +
                       '\t' + decision + '\t' + outcome + '\t' + w.process_name;
    for (int i = 1; i <= 7 && !w.p_argv[i].empty(); ++i) text += ' ' + w.p_argv[i];
    // Whoever reads the log on a terminal gets the entry's control bytes
    // as text, never as orders to the terminal.
    text = plat::visible(text, plat::text_char_set());
    text += '\n';
    // A line cut short before is ended first, so that the file reads as
    // whole lines again. That is decided under the log's lock, which every
    // run holds for its append: a line another run is appending meanwhile
    // never looks cut. While another holds the lock too long, the line goes
    // on as it is.
    const plat::LockResult lock = lock_within(file, waited ? 0 : kLogLockMs);
    waited = waited || lock == plat::LockResult::busy;
    // Where no lock can be had at all, the rule goes on without it.
    if (lock != plat::LockResult::busy && ends_mid_line(file)) text.insert(text.begin(), '\n');
    int error = 0;
    const bool written = plat::file_append(file, text.data(), text.size(), error);
    if (lock == plat::LockResult::locked) plat::file_unlock(file);
    if (!written) problem();
  }
};

// How a started command ended, for the log, and what it took.
std::string ending_of(const plat::StartResult& r, std::int64_t ms) {
  const std::string took = ", " + std::to_string((ms + 500) / 1000) + " s";
  switch (r.kind) {
    case plat::StartResult::not_started: return "could not start: " + start_problem(r);
    case plat::StartResult::exited: return "exit status " + std::to_string(r.code) + took;
    case plat::StartResult::abnormal: return r.text + took;
  }
  return std::string();
}

// ---- The screen's steps -------------------------------------------------------

void report_entry(const sched_line&, const std::string_view (&words)[10], std::int64_t days_ago,
                  std::int64_t days_left) {
  con_text("\n\n\rProgram ");
  con_command(words);
  if (days_left > 0) {
    con_text("\n\r        is scheduled to run in ");
    highvideo();
    con_number(days_left);
    con_text(" days.");
    normvideo();
  } else if (days_ago == 0) {
    plat::con_write("\n\r        is scheduled to run today.\n\r");
  } else {
    plat::con_write("\n\r        was scheduled to run ");
    con_high(std::to_string(days_ago));
    plat::con_write(days_ago == 1 ? " day ago.\n\r" : " days ago.\n\r");
  }
}

// Y, N or R; end of input counts as N.
char ask_yes_no_reset() {
  plat::con_write("\n\rWould you like to run this program now? (");
  con_high("Y");
  plat::con_write("/");
  con_high("N");
  plat::con_write("/");
  con_high("R");
  plat::con_write(")  ");
  // A key typed before the question was there is no answer to it.
  plat::con_flush();
  plat::key_discard_typeahead();
  for (;;) {
    plat::con_write("\b \b");
    int c = prompt_for_it('n');
    if (c == KEY_END) return 'N';
    switch (c) {
      case 'y': case 'Y': return 'Y';
      case 'n': case 'N': return 'N';
      case 'r': case 'R': return 'R';
      default: break;
    }
  }
}

// The status a failed command ended with, as the screen says it.
std::string status_of(const plat::StartResult& r) {
  if (r.kind == plat::StartResult::exited) return std::to_string(r.code);
  const std::string prefix = "ended by ";
  return r.text.compare(0, prefix.size(), prefix) == 0 ? r.text.substr(prefix.size()) : r.text;
}

// The boot run on the screen: the steps of boot_pass, with the options of
// the run, its schedule and its log.
struct screen_run {
  const Options& options;
  const schedule_file& sched;
  outcome_log log;
  // What the started command ended with, between the log's entries.
  std::string pending_outcome;

  screen_run(const Options& o, const schedule_file& s) : options(o), sched(s) {}

  const char* decision_of(char answer) const {
    if (answer == 'R') return "reset";
    if (answer == 'N') return "skipped";
    return options.noprompt ? "started by -noprompt" : "started by Y";
  }

  void log_entry(const sched_line& line, const sched_words& w, const char* decision,
                 const std::string& outcome) {
    log.entry(sched.listfile, line, w, decision, outcome);
  }

  char ask_entry(const sched_line& line, const sched_words& w) {
    if (options.noprompt) {
      plat::con_write("Starting program " + w.process_name + " now...\n\r");
      return 'Y';
    }
    const char answer = ask_yes_no_reset();
    if (answer == 'N') log_entry(line, w, decision_of(answer), "date kept");
    return answer;
  }

  bool start_entry(const sched_line& line, const sched_words& w) {
    const file_type ftype = check_file_type(w.process_name);
    plat::con_write("\n\n\r");
    // A refused extension has been reported already; nothing was started.
    if (ftype == file_type::other) {
      log_entry(line, w, decision_of('Y'), "could not start: extension refused (P03)");
      return false;
    }
    const std::int64_t began = plat::monotonic_ms();
    const plat::StartResult r = ftype == file_type::program ? run_program(w.process_name, w.p_argv)
                                                            : run_batch(w.process_name, w.p_argv);
    pending_outcome = ending_of(r, plat::monotonic_ms() - began);
    if (r.kind == plat::StartResult::not_started) {
      platform_error(start_problem(r));
      report_problem("P01", {w.process_name},
                     [&] { log_entry(line, w, decision_of('Y'), pending_outcome); });
      return false;
    }
    if (options.keepfail && !ended_well(r)) {
      con_high("\n\n\r" + message_text(KS_MSG_KEPT, {w.process_name, status_of(r)}) + "\n\r");
      log_entry(line, w, decision_of('Y'), pending_outcome + "; date kept");
      return false;
    }
    return true;
  }

  void record_entry(const sched_line& line, char answer, const sched_words& w, bool written) {
    const char* not_recorded = "date not recorded (P04)";
    if (answer == 'R')
      log_entry(line, w, decision_of(answer), written ? "date reset" : not_recorded);
    else
      log_entry(line, w, decision_of(answer),
                written ? pending_outcome : pending_outcome + "; " + not_recorded);
    if (!written) {
      report_problem("P04", {w.process_name});
    } else if (answer == 'R') {
      plat::con_write("\n\r     Date Reset...");
    }
  }

  boot_steps steps() {
    return {report_entry,
            [this](const sched_line& line, const sched_words& w) { return ask_entry(line, w); },
            [this](const sched_line& line, const sched_words& w) { return start_entry(line, w); },
            [this](const sched_line& line, char answer, const sched_words& w, bool written) {
              record_entry(line, answer, w, written);
            },
            [this](const sched_line& line, const sched_words& w) {
              log_entry(line, w, decision_of('Y'), "ended the run with error 4 (no extension)");
            }};
  }
};

}  // namespace

std::optional<fatal_error> boot_pass(schedule_file& sched, line_reader& reader,
                                     std::int64_t jul_cur_date, const std::string& c_cur_date,
                                     const boot_steps& steps) {
  sched_line line;
  sched_words w;
  while (reader.next_entry(line)) {
    // Most entries are not due: they are reported from views into the line.
    std::string_view words[10];
    split_word_views(line.text, words);
    const std::int64_t jul_run_date = next_run_day(words);
    const std::int64_t days_ago = saturating_sub(jul_cur_date, jul_run_date);
    const std::int64_t days_left =
        jul_run_date > jul_cur_date ? saturating_sub(jul_run_date, jul_cur_date) : 0;
    steps.report(line, words, days_ago, days_left);
    if (days_left > 0) continue;

    // Due: the words as strings, to start the command and record its date.
    assign_words(words, w);
    const char answer = steps.ask(line, w);
    if (answer == 'N') continue;
    // A program word without an extension ends the run before anything starts.
    if (answer == 'Y' && file_kind(w.process_name) == file_type::no_extension) {
      if (steps.ends_run) steps.ends_run(line, w);
      return fatal_error{4, 0, sched.listfile};
    }
    if (answer == 'R' || steps.start(line, w))
      steps.recorded(line, answer, w, sched.upd_kestalfil(line, w.c_last_date, c_cur_date));
    // A started command may have changed the file: go on from it as it is.
    reader.resume_after_line(line.next);
  }
  return std::nullopt;
}

action_result boot_process(const Options& options, schedule_file& sched,
                           std::int64_t jul_cur_date) {
  disp_ver();
  sched.get_kestalfil();
  if (!sched.open_kestalfil()) return sched.cannot_open();
  // One boot run at a time; a second one must not wait at a boot.
  if (plat::file_lock(sched.inpfile) == plat::LockResult::busy)
    return fatal_error{7, 0, sched.listfile};
  // Whoever may change the schedule may run anything as this user.
  if (!sched.kestalfil_is_safe()) return fatal_error{8, 0, sched.listfile};
  const std::string c_cur_date = std::to_string(get_cur_date());
  screen_run run(options, sched);
  run.log.open(sched.inpfile);
  line_reader reader(sched.inpfile);
  if (auto error = boot_pass(sched, reader, jul_cur_date, c_cur_date, run.steps())) return *error;
  run.log.close();
  sched.close_kestalfil();
  con_high("\n\n\rKestal Processing Complete\n\r");
  return 0;
}

file_type check_file_type(const std::string& process_name) {
  const file_type kind = file_kind(process_name);
  if (kind != file_type::other) return kind;
  report_problem("P03", {process_name.substr(process_name.size() - 3), process_name});
  return kind;
}

namespace {

// The file a program or batch word names, if it can be started; otherwise
// R says why not.
std::string startable_file(const std::string& word, plat::StartResult& r) {
  const std::string path = find_program(word);
  r.error = path.empty() ? ENOENT : plat::startable(path);
  return r.error == 0 ? path : std::string();
}

// A start refused because someone else could change what it would run.
plat::StartResult refused(const std::string& why) {
  plat::StartResult r;
  r.error = EPERM;
  r.text = why;
  return r;
}

// The program or batch file found at PATH, opened and checked: who may
// change it (and the interpreter its #! line names); null, with R saying
// why, when it must not be started.
plat::File* checked_file(const std::string& path, file_head& head, plat::StartResult& r) {
  plat::File* f = plat::file_open_program(path, r.error);
  if (!f) return nullptr;
  const std::string why = start_trust_problem(f, path, head);
  if (why.empty()) return f;
  plat::file_close(f);
  r = refused(why);
  return nullptr;
}

}  // namespace

plat::StartResult run_program(const std::string& process_name, const std::string (&p_argv)[8]) {
  plat::StartResult r;
  const std::string path = startable_file(process_name, r);
  if (path.empty()) return r;
  file_head head;
  plat::File* f = checked_file(path, head, r);
  if (!f) return r;
  std::vector<std::string> argv{process_name};
  for (int i = 1; i <= 7 && !p_argv[i].empty(); ++i) argv.push_back(p_argv[i]);
  // A binary is started through the file that was checked. A #! script is
  // started by its path, which its interpreter is given and the script may
  // use to find its own folder; the folders checked keep it from being
  // swapped by anyone but the user and root.
  r = head.kind == head_kind::program ? plat::start_program_file(f, path, argv)
                                      : plat::start_program(path, argv);
  plat::file_close(f);
  return r;
}

plat::StartResult run_batch(const std::string& process_name, const std::string (&p_argv)[8]) {
  plat::StartResult r;
  const std::string path = startable_file(process_name, r);
  if (path.empty()) return r;
  // The interpreter opens the batch file by its name.
  file_head head;
  plat::File* f = checked_file(path, head, r);
  if (!f) return r;
  plat::file_close(f);
  // The interpreter is handed the file that was found, as one word.
  std::string cmdstr = plat::quote_for_interpreter(path);
  for (int i = 1; i <= 7; ++i) {
    cmdstr += ' ';
    cmdstr += p_argv[i];
  }
  std::string interpreter;
  if (!plat::get_env(env_var::comspec, interpreter)) interpreter = plat::default_interpreter();
  std::string found;
  if (interpreter_startable(interpreter, &found) == 0) {
    const std::string why = path_trust_problem(found);
    if (!why.empty()) return refused("interpreter " + found + ": " + why);
  }
  r = plat::start_interpreter(interpreter, cmdstr);
  // Whatever the batch itself does, the interpreter started it.
  if (r.kind == plat::StartResult::not_started) r.error = -1;
  return r;
}
