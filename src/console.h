// Console text, intensity, the version banner, the key prompt and the
// fixed usage and help screens.
#pragma once

#include <string>

extern const char* const version_string;
// The banner's second line; it carries no line end of its own.
extern const char* const notice_line;

void highvideo();
void normvideo();
// TEXT highlighted, then back to normal.
void con_high(const std::string& text);

// The banner.
void disp_ver();
// What prompt_for_it returns when no key can ever come (end of input).
constexpr int KEY_END = -1;
// Waits for one key, echoes it and returns it ('\r' for Enter, '\b' for
// Backspace, 0 for a key without a character, the first byte of a
// character, KEY_END at the end of input). With 'y' it first asks for any
// key.
int prompt_for_it(char y);
// -hold: "Press any key to close..." and a key wait, so that a terminal
// opened for the run keeps its screen until the user has read it.
void hold_screen();

// The actions that only show a fixed screen; each returns exit status 0.
// No words: the banner and the usage line.
int disp_command_line();
// -help: the two help pages, a key between them.
int disp_help();
// -ver: the banner alone.
int show_version();
// The banner's first line, "Kestal vX - Boot-Up Program Scheduler.".
std::string version_line();
// --help's text: every option of the option table with its line, every
// variable of the environment list with what it does, where to read more.
std::string usage_text();
// --help and --version: their text on standard output.
int show_usage_text();
int show_version_line();
