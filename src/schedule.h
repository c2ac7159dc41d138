// The schedule file: its location, opening, the in-place date update, the
// listing and the editing.
#pragma once

#include <cstdint>
#include <string>

#include "errors.h"
#include "names.h"
#include "reader.h"

// ---- The file ------------------------------------------------------------
// The schedule of one run: where it is and, once opened, the open file. It
// closes the file when it goes out of scope.
struct schedule_file {
  std::string listfile;           // the schedule path
  std::string kspath;             // the directory it is built from
  plat::File* inpfile = nullptr;  // the open schedule file, or null

  schedule_file() = default;
  schedule_file(const schedule_file&) = delete;
  schedule_file& operator=(const schedule_file&) = delete;
  ~schedule_file() { close_kestalfil(); }

  // Sets kspath from KESTAL (or the current directory) and listfile in it.
  void get_kestalfil();
  // Opens listfile for reading and writing; false when it cannot.
  bool open_kestalfil();
  // Opens listfile for reading only; false when it cannot.
  bool open_kestalfil_read_only();
  void close_kestalfil();
  // Error 2 for listfile, ending the program with STATUS.
  fatal_error cannot_open(int status = 0) const { return fatal_error{2, status, listfile}; }

  // Writes C_CUR_DATE over the date word C_LAST_DATE of the entry LINE, but
  // only when the word is 8 characters, the file at listfile is still the
  // file that was opened, and the whole line in it is still exactly as it
  // was read; the write goes over the word's own bytes (after any CRs that
  // begin the line) and is made durable. False when nothing could be
  // written.
  bool upd_kestalfil(const sched_line& line, const std::string& c_last_date,
                     const std::string& c_cur_date);
  // False when the open schedule can be written by anyone but the user of
  // this run and root: by others, by an owner who is neither, or by a group
  // other than the user's own primary group.
  bool kestalfil_is_safe() const;
};

// -list: the schedule on the screen, a page at a time.
action_result disp_list(schedule_file& sched);
// -edit: the schedule in the user's editor.
action_result edit_kestalfil(schedule_file& sched);
