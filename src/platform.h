// Every service of the machine that Kestal uses. The rest of the program is
// portable C++ and reaches the system only through these functions; each
// system has its own platform_*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// ---- Console -------------------------------------------------------------
// Console text goes to the user's terminal, never through standard output.
// It is buffered; con_flush() writes it out. The other services flush it
// themselves before anything else reaches the screen.
void con_write(const char* text, std::size_t len);
void con_write(const std::string& text);
void con_highvideo();
void con_normvideo();
void con_clear_screen();
void con_flush();

// ---- Keyboard ------------------------------------------------------------
// Waits for one key and returns it: '\r' for Enter, '\b' for Backspace, 0
// for a key that gives no character (cursor and function keys), the byte
// otherwise. KEY_END when no key can ever come (end of input).
// ECHO receives what should be echoed for the key.
constexpr int KEY_END = -1;
int key_wait(std::string& echo);

// ---- Tone ----------------------------------------------------------------
// Sounds HZ for MS milliseconds and returns when it has ended.
void tone(int hz, int ms);

// ---- Date and environment ------------------------------------------------
void today(int& year, int& month, int& day);
// False when NAME is not set; an empty value is set.
bool get_env(const char* name, std::string& value);
// The current directory; empty when it cannot be had.
std::string current_dir();

// ---- Files ---------------------------------------------------------------
struct File;
// Opens an existing regular file for reading and writing; never creates,
// truncates or blocks. Null on failure.
File* file_open_rw(const std::string& path);
// Reads up to LEN bytes at OFFSET. Returns the count, 0 at the end, -1 on
// error.
long long file_read_at(File* f, void* buf, std::size_t len, std::int64_t offset);
// True when PATH still names the very file F (not replaced, not deleted).
bool file_is_at_path(File* f, const std::string& path);
// Writes all LEN bytes at OFFSET and makes them durable. False on any
// failure.
bool file_write_durable(File* f, const void* buf, std::size_t len,
                        std::int64_t offset);
void file_close(File* f);

// ---- Standard output and standard error ----------------------------------
// Standard output: unbuffered on a terminal, buffered otherwise.
void out_write(const char* text, std::size_t len);
void out_write(const std::string& text);
void out_flush();
// Writes "KESTAL.EXE: TEXT\n" on standard error.
void error_line(const std::string& text);
// The system's text for an error number; "Unknown error" for a negative or
// unknown number.
std::string error_text(int errnum);

// ---- Starting programs -----------------------------------------------------
// Starts a program file and waits for its end. WORD is looked up as given
// when it holds a directory part, else in the current directory and then
// along PATH. ARGS are the arguments after argument zero, which is WORD.
// Returns 0 when the program ran (whatever its status), else the error
// number of the reason.
int run_program_file(const std::string& word,
                     const std::vector<std::string>& args);
// Starts INTERPRETER -c COMMAND and waits. False when it cannot be started.
bool run_interpreter(const std::string& interpreter, const std::string& command);
// Default interpreter when none is configured.
const char* default_interpreter();
// Starts the editor PROGRAM (looked up along PATH unless it holds a directory
// part) with FILE as its only argument, and waits. Returns -1 when it could
// not be started (errno says why), otherwise its termination status,
// 0 only for a normal end with exit code 0. STATUS_TEXT describes a non-zero
// status ("exit status 1").
int run_editor(const std::string& program, const std::string& file,
               std::string& status_text);

// ---- Process -------------------------------------------------------------
// Flushes everything and ends the process with STATUS.
[[noreturn]] void exit_process(int status);

}  // namespace plat
