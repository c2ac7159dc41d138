// The schedule file: its location, opening, the in-place date update, the
// listing and the editing.
#pragma once

#include <cstdint>
#include <string>

#include "globals.h"
#include "reader.h"

// ---- The file ------------------------------------------------------------
void get_kestalfil();
// Opens listfile for reading and writing; error 2 when it cannot.
void open_kestalfil();
void close_kestalfil();
// Writes C_CUR_DATE over the date word C_LAST_DATE of the entry LINE, but
// only when the word is 8 characters, the file at listfile is still the file
// that was opened, and the whole line in it is still exactly as it was read;
// the write goes over the word's own bytes (after any CRs that begin the
// line) and is made durable. False when nothing could be written.
bool upd_kestalfil(const sched_line& line, const std::string& c_last_date,
                   const std::string& c_cur_date);
// False when the open schedule can be written by anyone but the user of
// this run and root: by others, by an owner who is neither, or by a group
// other than the user's own primary group.
bool kestalfil_is_safe();

[[noreturn]] void disp_list();
[[noreturn]] void edit_kestalfil();
