// The run flags and the front end.
#pragma once

#include <string_view>

// 0 at start; the option scan only ever sets them to 1.
extern int boot;
extern int noprompt;
extern int ver;
// Set by a fatal failure just before it calls error_message.
extern int errorcode;

void check_options(int argc, char** argv);
void drive_process();

// Whole-word comparison of options, extensions and answers: only the letters
// A to Z and a to z fold.
inline bool same_word(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}
