// The schedule's fixed names and the word comparison: the program's lowest
// module, which includes nothing of the program but the platform.
#pragma once

#include <string_view>

// The environment variable naming the schedule's directory, and the
// schedule's name.
#define KS_ENV_NAME "KESTAL"
#define KS_FILE_NAME "KESTAL.FIL"

// Whole-word comparison of options, extensions and answers: only the letters
// A to Z and a to z fold.
bool same_word(std::string_view a, std::string_view b);
