#include "schedule.h"

#include <algorithm>
#include <cstring>

#include "console.h"
#include "errors.h"
#include "problems.h"

// ---- The file ------------------------------------------------------------------

void schedule_file::get_kestalfil() {
  if (!plat::get_env(env_var::kestal, kspath)) kspath = plat::current_dir();
  listfile = kspath + plat::dir_separator() + KS_FILE_NAME;
}

bool schedule_file::open_kestalfil() {
  inpfile = plat::file_open_rw(listfile);
  return inpfile != nullptr;
}

bool schedule_file::open_kestalfil_read_only() {
  inpfile = plat::file_open_read(listfile);
  return inpfile != nullptr;
}

void schedule_file::close_kestalfil() {
  plat::file_close(inpfile);
  inpfile = nullptr;
}

namespace {

// The bytes of a line compared at a time (a buffer on the stack): a build
// setting, small where the stack is.
#ifndef KESTAL_COMPARE_CHUNK
#define KESTAL_COMPARE_CHUNK (1 << 14)
#endif

// True when the file still holds LINE exactly as it was read: its bytes from
// its start to its next line, CRs dropped and the LF cut, are its text, and
// a line that ended the data without an LF still ends it. DATE_AT is then
// the offset of the text's first byte (after any CRs that begin the line).
bool line_unchanged(plat::File* inpfile, const sched_line& line, std::int64_t& date_at) {
  char buf[KESTAL_COMPARE_CHUNK];
  std::size_t t = 0;  // bytes of the text matched so far
  bool ended = false;  // an LF met
  date_at = -1;
  for (std::int64_t at = line.start; at < line.next;) {
    const std::int64_t want = std::min<std::int64_t>(line.next - at, sizeof buf);
    if (plat::file_read_at(inpfile, buf, static_cast<std::size_t>(want), at) != want) return false;
    for (std::int64_t i = 0; i < want; ++i) {
      const char c = buf[i];
      if (ended) return false;
      if (c == '\r') continue;
      if (date_at < 0) date_at = at + i;
      if (c == '\n') {
        ended = true;
        continue;
      }
      if (t == line.text.size() || line.text[t] != c) return false;
      ++t;
    }
    at += want;
  }
  if (t != line.text.size() || date_at < 0) return false;
  if (!ended) {
    // The line ended the data: nothing may follow it but a Ctrl-Z.
    char after;
    const long long n = plat::file_read_at(inpfile, &after, 1, line.next);
    if (n != 0 && !(n == 1 && after == 0x1a)) return false;
  }
  return true;
}

}  // namespace

bool schedule_file::upd_kestalfil(const sched_line& line, const std::string& c_last_date,
                                  const std::string& c_cur_date) {
  if (!inpfile || c_last_date.size() != 8 || c_cur_date.size() != 8) return false;
  if (!plat::file_is_at_path(inpfile, listfile)) return false;
  std::int64_t date_at;
  if (!line_unchanged(inpfile, line, date_at)) return false;
  // The date word's own 8 bytes: a CR among them makes it another word.
  char there[8];
  if (plat::file_read_at(inpfile, there, 8, date_at) != 8) return false;
  if (std::memcmp(there, c_last_date.data(), 8) != 0) return false;
  if (plat::file_write_durable(inpfile, c_cur_date.data(), 8, date_at)) return true;
  // A write that stopped part-way leaves a mix of two dates: put the old
  // word back.
  plat::file_write_durable(inpfile, c_last_date.data(), 8, date_at);
  return false;
}

bool schedule_file::kestalfil_is_safe() const {
  plat::FileOwnership who;
  if (!plat::file_ownership(inpfile, who)) return true;  // no owners to check here
  if (who.others_writable) return false;
  if (who.owner != who.caller && who.owner != 0) return false;
  if (who.group_writable && who.group != who.caller_group) return false;
  return true;
}

// ---- Listing -------------------------------------------------------------------

action_result disp_list(schedule_file& sched) {
  int j = 5;
  disp_ver();
  sched.get_kestalfil();
  if (!sched.open_kestalfil()) return sched.cannot_open();
  plat::out_write("\n\n*** Listing of file " + sched.listfile + " ***\n");
  line_reader reader(sched.inpfile);
  sched_line line;
  std::string out;
  while (reader.next_entry(line)) {
    out.assign("\n");
    out.append(line.text.data(), line.text.size());
    plat::out_write(out);
    if (++j >= 23) {
      // Into a pipe or a socket a pager reads the listing and owns the
      // terminal: its pauses are left out.
      if (!plat::out_is_pipe()) prompt_for_it('y');
      plat::out_write("\n");
      j = 3;
    }
  }
  plat::out_write("\n\n*** End of file " + sched.listfile + " ***");
  return 0;
}

// ---- Editing -------------------------------------------------------------------

action_result edit_kestalfil(schedule_file& sched) {
  std::string editor;
  if (!plat::get_env(env_var::editor, editor)) return fatal_error{5};
  sched.get_kestalfil();
  const plat::StartResult r = plat::start_editor(editor, sched.listfile);
  if (!ended_well(r)) {
    platform_error(start_problem(r));
    report_problem("P02", {editor, sched.listfile});
  }
  disp_ver();
  return 0;
}
