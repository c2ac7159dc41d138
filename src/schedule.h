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
// Writes C_CUR_DATE over the entry's date word at START_BYTES, but only when
// the word is 8 characters, the file at listfile is still the file that was
// opened, and its bytes there still are C_LAST_DATE; the write is made
// durable. False when nothing could be written.
bool upd_kestalfil(std::int64_t start_bytes, const std::string& c_last_date,
                   const std::string& c_cur_date);

[[noreturn]] void disp_list();
[[noreturn]] void edit_kestalfil();
