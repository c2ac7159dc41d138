// The run flags and the front end.
#pragma once

// 0 at start; the option scan only ever sets them to 1.
extern int boot;
extern int noprompt;
extern int ver;
// Set by a fatal failure just before it calls error_message.
extern int errorcode;

void check_options(int argc, char** argv);
void drive_process();
