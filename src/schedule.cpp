#include "schedule.h"

#include <cstring>

#include "console.h"
#include "errors.h"

// ---- The file ------------------------------------------------------------------

void get_kestalfil() {
  listfile.clear();
  if (!plat::get_env(KS_ENV_NAME, kspath)) kspath = plat::current_dir();
  listfile = kspath + plat::dir_separator() + KS_FILE_NAME;
}

void open_kestalfil() {
  inpfile = plat::file_open_rw(listfile);
  if (!inpfile) {
    errorcode = 2;
    error_message();
  }
}

void close_kestalfil() {
  plat::file_close(inpfile);
  inpfile = nullptr;
}

bool upd_kestalfil(std::int64_t start_bytes, const std::string& c_last_date,
                   const std::string& c_cur_date) {
  if (!inpfile || c_last_date.size() != 8 || c_cur_date.size() != 8) return false;
  if (!plat::file_is_at_path(inpfile, listfile)) return false;
  char there[8];
  if (plat::file_read_at(inpfile, there, 8, start_bytes) != 8) return false;
  if (std::memcmp(there, c_last_date.data(), 8) != 0) return false;
  if (plat::file_write_durable(inpfile, c_cur_date.data(), 8, start_bytes)) return true;
  // A write that stopped part-way leaves a mix of two dates: put the old
  // word back.
  plat::file_write_durable(inpfile, c_last_date.data(), 8, start_bytes);
  return false;
}

// ---- Listing -------------------------------------------------------------------

void disp_list() {
  int j = 5;
  disp_ver();
  get_kestalfil();
  open_kestalfil();
  plat::out_write("\n\n*** Listing of file " + listfile + " ***\n");
  line_reader reader(inpfile);
  sched_line line;
  std::string out;
  while (reader.next(line)) {
    if (!is_entry(line.text)) continue;
    out.assign("\n");
    out.append(line.text.data(), line.text.size());
    plat::out_write(out);
    if (++j >= 23) {
      prompt_for_it('y');
      plat::out_write("\n");
      j = 3;
    }
  }
  plat::out_write("\n\n*** End of file " + listfile + " ***");
  end_it();
}

// ---- Editing -------------------------------------------------------------------

void edit_kestalfil() {
  std::string editor;
  if (!plat::get_env("EDITOR", editor)) {
    errorcode = 5;
    error_message();
  }
  get_kestalfil();
  const plat::StartResult r = plat::start_editor(editor, listfile);
  if (!ended_well(r)) {
    platform_error(start_problem(r));
    error_beep();
    con_high("\n\r\n\r" + message_text("P02", {editor, listfile}) + "\n\r\n\r");
  }
  disp_ver();
  end_it();
}
