// The run flags, the error code, the schedule's names and paths, and the
// word comparison: the program's lowest module, which every other includes
// and which includes nothing of the program but the platform.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

// 0 at start; the option scan only ever sets them to 1.
extern int boot;
extern int noprompt;
extern int ver;
// Set by a fatal failure just before it calls error_message.
extern int errorcode;

// The environment variable naming the schedule's directory, and the
// schedule's name.
#define KS_ENV_NAME "KESTAL"
#define KS_FILE_NAME "KESTAL.FIL"

extern std::string listfile;  // the schedule path
extern std::string kspath;    // the directory it is built from
extern plat::File* inpfile;   // the open schedule file, or null

// Whole-word comparison of options, extensions and answers: only the letters
// A to Z and a to z fold.
bool same_word(std::string_view a, std::string_view b);
