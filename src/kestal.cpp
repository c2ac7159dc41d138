// Kestal: runs the command lines of a schedule file on an aged schedule.
#include <cstdint>
#include <initializer_list>

#include "boot.h"
#include "calendar.h"
#include "console.h"
#include "errors.h"
#include "globals.h"
#include "query.h"
#include "schedule.h"

namespace {

bool is_any(const char* arg, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (same_word(arg, w)) return true;
  return false;
}

}  // namespace

void check_options(int argc, char** argv) {
  if (argc - 1 == 0) disp_command_line();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is_any(a, {"-boot", "-b"})) {
      boot = 1;
    } else if (is_any(a, {"-noprompt", "-nop"})) {
      noprompt = 1;
    } else if (is_any(a, {"-keepfail"})) {
      keepfail = 1;
    } else if (is_any(a, {"-due", "-d"})) {
      disp_due();
    } else if (is_any(a, {"-notify"})) {
      notify_due();
    } else if (is_any(a, {"-check"})) {
      check_kestalfil();
    } else if (is_any(a, {"-help", "-h", "-?", "?", "--help"})) {
      disp_help();
    } else if (is_any(a, {"-ver", "-v", "--version"})) {
      ver = 1;
      disp_ver();
    } else if (is_any(a, {"-list", "-l"})) {
      disp_list();
    } else if (is_any(a, {"-edit", "-e"})) {
      edit_kestalfil();
    } else {
      errorcode = 1;
      error_message();
    }
  }
  if (noprompt == 1 && boot == 0) {
    errorcode = 6;
    error_message();
  }
  if (keepfail == 1 && boot == 0) {
    errorcode = 10;
    error_message();
  }
}

void drive_process() {
  const std::int32_t cur_date = get_cur_date();
  const std::int64_t jul_date = conv_julian_date(cur_date);
  if (boot == 1) boot_process(jul_date);
}

int main(int argc, char** argv) {
  // Before anything is opened: no file may become a standard stream.
  plat::init_standard_streams();
  try {
    check_options(argc, argv);
    drive_process();
  } catch (...) {
    // Nothing in the program throws but the allocation of memory.
    errorcode = 9;
    error_message();
  }
  end_it();
}
