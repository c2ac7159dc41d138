#include "boot.h"

#include <cerrno>
#include <charconv>
#include <vector>

#include "calendar.h"
#include "console.h"
#include "errors.h"
#include "kestal.h"
#include "platform.h"
#include "schedule.h"

namespace {

// 64-bit day arithmetic that saturates instead of overflowing.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The command as shown: the program word and the seven slots (words 3 to 10
// of the entry), one blank between each. Slots are filled from the first on,
// so the empty ones at the end are blanks only. S is reused from entry to
// entry.
void command_text(const std::string_view (&words)[10], std::string& s) {
  s.assign(words[2].data(), words[2].size());
  int i = 3;
  for (; i < 10 && !words[i].empty(); ++i) {
    s += ' ';
    s.append(words[i].data(), words[i].size());
  }
  s.append(static_cast<std::size_t>(10 - i), ' ');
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

// Y, N or R; end of input counts as N.
char ask_yes_no_reset() {
  con_write("\n\rWould you like to run this program now? (");
  con_high("Y");
  con_write("/");
  con_high("N");
  con_write("/");
  con_high("R");
  con_write(")  ");
  for (;;) {
    con_write("\b \b");
    int c = prompt_for_it('n');
    if (c == plat::KEY_END) return 'N';
    switch (c) {
      case 'y': case 'Y': return 'Y';
      case 'n': case 'N': return 'N';
      case 'r': case 'R': return 'R';
      default: break;
    }
  }
}

void cannot_record(const std::string& process_name) {
  error_beep();
  con_high("\n\n\rKS ERROR P04: Cannot Record Date For Program (" + process_name + ").\n\r");
  prompt_for_it('y');
}

}  // namespace

int check_file_type(const std::string& process_name) {
  if (process_name.size() < 4 || process_name[process_name.size() - 4] != '.') {
    errorcode = 4;
    error_message();
  }
  const std::string ftype = process_name.substr(process_name.size() - 3);
  if (same_word(ftype, "exe") || same_word(ftype, "com")) return 1;
  if (same_word(ftype, "bat") || same_word(ftype, "btm")) return 2;
  highvideo();
  error_beep();
  con_write("\n\r\n\rKS ERROR P03: File Extension <" + ftype + "> on Program\n\r              <" +
            process_name + "> is Invalid.\n\r");
  normvideo();
  prompt_for_it('y');
  return 0;
}

void run_program(const std::string& process_name, const std::string (&p_argv)[8]) {
  std::vector<std::string> args;
  for (int i = 1; i <= 7 && !p_argv[i].empty(); ++i) args.push_back(p_argv[i]);
  errno = plat::run_program_file(process_name, args);
}

void run_batch(const std::string& process_name, const std::string (&p_argv)[8]) {
  std::string cmdstr = process_name;
  for (int i = 1; i <= 7; ++i) {
    cmdstr += ' ';
    cmdstr += p_argv[i];
  }
  std::string interpreter;
  if (!plat::get_env("COMSPEC", interpreter)) interpreter = plat::default_interpreter();
  errno = plat::run_interpreter(interpreter, cmdstr) ? 0 : -1;
}

void boot_process(std::int64_t jul_cur_date) {
  disp_ver();
  get_kestalfil();
  open_kestalfil();
  const std::string c_cur_date = std::to_string(get_cur_date());

  line_reader reader(inpfile);
  sched_line line;
  sched_words w;
  std::string command;
  while (reader.next(line)) {
    if (!is_entry(line.text)) continue;
    // Most entries are not due: they are reported from views into the line.
    std::string_view words[10];
    split_word_views(line.text, words);
    const std::int64_t last_date = word_number(words[0]);
    const std::int64_t num_days = word_number(words[1]);
    const std::int64_t jul_run_date = sat_add(conv_julian_date(last_date), num_days);
    const std::int64_t days = sat_sub(jul_cur_date, jul_run_date);

    con_text("\n\n\rProgram ");
    command_text(words, command);
    con_high(command);
    if (jul_run_date > jul_cur_date) {
      con_text("\n\r        is scheduled to run in ");
      highvideo();
      con_number(sat_sub(jul_run_date, jul_cur_date));
      con_text(" days.");
      normvideo();
      continue;
    }

    // Due: the words as strings, to start the command and record its date.
    assign_words(words, w);
    if (days == 0) {
      con_write("\n\r        is scheduled to run today.\n\r");
    } else {
      con_write("\n\r        was scheduled to run ");
      con_high(std::to_string(days));
      con_write(days == 1 ? " day ago.\n\r" : " days ago.\n\r");
    }
    char c;
    if (noprompt == 1) {
      con_write("Starting program " + w.process_name + " now...\n\r");
      c = 'Y';
    } else {
      c = ask_yes_no_reset();
    }
    errno = 0;
    if (c == 'R') {
      if (upd_kestalfil(line.start, w.c_last_date, c_cur_date))
        con_write("\n\r     Date Reset...");
      else
        cannot_record(w.process_name);
      reader.resume_after_line(line.next);
    } else if (c == 'Y') {
      const int ftype = check_file_type(w.process_name);
      con_write("\n\n\r");
      // A refused extension has been reported already; nothing was started.
      if (ftype != 0) {
        if (ftype == 1)
          run_program(w.process_name, w.p_argv);
        else
          run_batch(w.process_name, w.p_argv);
        if (errno != 0) {
          plat::error_line(plat::error_text(errno));
          error_beep();
          con_high("\n\n\rKS ERROR P01: Cannot Execute Program (" + w.process_name + ").\n\n\r");
          prompt_for_it('y');
        } else if (!upd_kestalfil(line.start, w.c_last_date, c_cur_date)) {
          cannot_record(w.process_name);
        }
      }
      reader.resume_after_line(line.next);
    }
  }
  close_kestalfil();
  con_high("\n\n\rKestal Processing Complete\n\r");
}
