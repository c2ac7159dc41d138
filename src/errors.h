// Numbered error reports, the alarm tone and the single way out.
#pragma once

// Reports the error in errorcode and ends the program.
[[noreturn]] void error_message();
// The alarm tone: 980 Hz for 250 ms; returns when it has ended.
void error_beep();
// Closes the schedule file, restores the console and exits with status 0.
[[noreturn]] void end_it();
