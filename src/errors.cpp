#include "errors.h"

#include <cstdio>
#include <string>

#include "console.h"
#include "kestal.h"
#include "platform.h"
#include "schedule.h"

void error_message() {
  std::string em;
  switch (errorcode) {
    case 1: em = "Invalid Option."; break;
    case 2: em = "Cannot Open File " + listfile + "."; break;
    case 4: em = "Must Have Extension On Executable Program File."; break;
    case 5: em = "Environment Variable EDITOR Not Set."; break;
    case 6: em = "Invalid Use Of -B and -NOP Options."; break;
    default: em = "Undefined Error."; break;
  }
  error_beep();
  char code[16];
  std::snprintf(code, sizeof code, "%03d", errorcode);
  con_write("\n\n\rKS ERROR " + std::string(code) + ": " + em + "\n\r");
  end_it();
}

void error_beep() { plat::tone(980, 250); }

void end_it() {
  close_kestalfil();
  con_write("\n");
  normvideo();
  plat::exit_process(0);
}
