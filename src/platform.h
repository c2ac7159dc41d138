// Every service of the machine that Kestal uses. The rest of the program is
// portable C++ and reaches the system only through these functions; each
// system has its own platform_*.cpp (CMake picks one).
//
// These are mechanisms, not the program's rules: how a program word is
// looked up, how a key is echoed, what the program's messages say and when a
// file counts as unsafe are decided by the portable code.
//
// Conventions for an implementer:
// - Error numbers are those of the C runtime's errno (ENOENT, EACCES, ...,
//   as <cerrno> names them on every platform). A service that fails says so
//   in its result, never by leaving errno behind; error_text() turns a
//   number into the text the user sees.
// - Text given to the console and to standard output or error is UTF-8
//   bytes; the program's own texts are ASCII. "\n" and "\r" are written as
//   they are; the console's own rules for them apply.
// - Paths are byte strings as the system takes them (UTF-8 on Windows).
// - Nothing here throws except std::bad_alloc where memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "environment.h"

namespace plat {

// ---- Process start-up ----------------------------------------------------
// Called first of all in main: each of the standard streams (0, 1 and 2 on
// POSIX; the standard handles on Windows) that is closed is opened on the
// null device, so that no file the program opens later can take its place.
void init_standard_streams();

// ---- Console -------------------------------------------------------------
// Console text goes to the user's terminal (the controlling terminal on
// POSIX, the console screen buffer on Windows), never through standard
// output. With no terminal it goes to standard error, without escapes or
// attributes and with CR and backspace dropped; where standard error leads
// nowhere the text is dropped. It is buffered; con_flush() writes it out.
// The other services flush it themselves before anything else reaches the
// screen (standard output, standard error, a key wait, the tone, a start).
void con_write(const char* text, std::size_t len);
void con_write(const std::string& text);
// Highlighted text from here on (bold, or the intensity attribute).
void con_highvideo();
// Normal text from here on.
void con_normvideo();
// Clears the screen and puts the cursor at its top left.
void con_clear_screen();
void con_flush();

// ---- Keyboard ------------------------------------------------------------
// One key as the user pressed it. The platform does not echo it; the caller
// decides what to show.
struct Key {
  enum Kind {
    character,   // a character; TEXT holds its bytes (one, or a UTF-8 sequence)
    control,     // a control byte other than Enter and Backspace; TEXT holds it
    enter,       // Enter (CR or LF, whatever the terminal sends)
    backspace,   // Backspace (BS or DEL)
    no_char,     // a key with no character: cursor, function key, Alt+key, Esc
    end          // no key can ever come: end of input, or an input error
  };
  Kind kind = end;
  std::string text;
};
// Waits for one key without Enter and without the system's echo. On a
// terminal the terminal's modes are put back afterwards, but only where the
// terminal is still in the modes the wait set (another program reading the
// same terminal may have changed them meanwhile), and only the settings the
// wait changed. The interrupt key keeps its default effect, and a signal
// that ends the program during the wait puts the modes back first. Input
// that is no terminal: one byte is one key; at its end every later wait
// returns end at once.
Key key_wait();
// Throws away keys typed but not yet read, where the input is a terminal;
// piped input is left as it is.
void key_discard_typeahead();

// ---- Tone ----------------------------------------------------------------
// Sounds HZ for MS milliseconds where the console can, and returns when MS
// milliseconds have passed in any case (measured on a monotonic clock).
void tone(int hz, int ms);

// ---- Date, time and environment --------------------------------------------
// Today's local date.
void today(int& year, int& month, int& day);
// The local date and time now.
void local_time(int& year, int& month, int& day, int& hour, int& minute, int& second);
// Milliseconds on a monotonic clock, from an arbitrary start.
std::int64_t monotonic_ms();
// Returns when MS milliseconds have passed on that clock.
void pause_ms(int ms);
// False when VAR is not set; an empty value is set.
bool get_env(env_var var, std::string& value);
// The current directory (with its drive on Windows); empty when it cannot
// be had.
std::string current_dir();

// ---- What this system has ------------------------------------------------
// False for a variable the program never reads on this system (TERM and
// -notify's own on DOS), which --help leaves out.
bool env_read_here(env_var var);
// False where -notify can never reach a desktop (DOS), as --help says.
bool has_desktop();

// ---- Text ------------------------------------------------------------------
// The character set of the text this system's terminals show, which says
// which bytes are control bytes there: UTF-8 (and the ISO sets) have the C1
// controls 0x80-0x9F beside C0 and DEL; code page 437 has letters there.
enum class char_set { utf8, cp437 };
char_set text_char_set();

// ---- Paths -----------------------------------------------------------------
// The separator put between a directory and a name ('/' or '\\').
char dir_separator();
// DIR and NAME joined with one separator (none added when DIR ends in one).
std::string join_path(const std::string& dir, const std::string& name);
// True when WORD names a directory part (a separator; on Windows also a
// drive letter such as "C:"), so that it is not looked up along PATH.
bool has_dir_part(const std::string& word);
// The separator of the entries of PATH (':' or ';').
char path_list_separator();
// True when PATH names an existing regular file (following links).
bool is_regular_file(const std::string& path);
// 0 when the file at PATH may be started as a program by this user, else
// the error number of the reason (EACCES without execute permission, where
// the platform needs one).
int startable(const std::string& path);
// WORD quoted so that the command interpreter takes it as one word, its
// characters as they are ('...' for a POSIX shell, "..." for cmd).
std::string quote_for_interpreter(const std::string& word);
// The running program's own absolute path; empty when it cannot be had.
std::string own_path();
// DIR made absolute against the current directory (the current directory
// itself for an empty DIR); DIR as it is when that cannot be done.
std::string absolute_dir(const std::string& dir);

// ---- Files -----------------------------------------------------------------
struct File;
// Opens an existing regular file; never creates, truncates or blocks (a
// FIFO or device is refused at once). The handle is not inherited by started
// programs. On Windows others may still read, write, delete and rename the
// file. Null on failure.
File* file_open_rw(const std::string& path);
File* file_open_read(const std::string& path);
// Why file_open_rw(PATH) would fail: 0 when it would not, else the error
// number (EACCES for a file this user may not write, EROFS on a read-only
// mount, EINVAL for no regular file).
int file_rw_error(const std::string& path);
// Reads up to LEN bytes at OFFSET. Returns the count, 0 at the end, -1 on
// error.
long long file_read_at(File* f, void* buf, std::size_t len, std::int64_t offset);
// True when PATH still names the very file F (not replaced, not deleted).
bool file_is_at_path(File* f, const std::string& path);
// True when A and B are the same file (device and file number, or volume
// serial number and file index).
bool same_file(File* a, File* b);
// Writes all LEN bytes at OFFSET and makes them durable (fdatasync,
// FlushFileBuffers). A file size limit makes it fail, never ends the
// program. False on any failure.
bool file_write_durable(File* f, const void* buf, std::size_t len,
                        std::int64_t offset);
// Takes an exclusive lock for this open file, without waiting: locked, or
// busy when another open file holds it. Only other lockers are kept out:
// readers and writers of the file are not (on Windows the lock is on one
// byte far past any file's end). Failed where the file system has no locks.
// The lock ends when F is closed.
enum class LockResult { locked, busy, failed };
LockResult file_lock(File* f);
// Lets go of the lock file_lock took on F.
void file_unlock(File* f);
// Takes the same exclusive lock on the file PATH, held until notify_unlock
// or the end of the process: the file is created for its owner alone when
// it is missing, never opened through a final symbolic link, and not
// inherited by started programs. What is at PATH is used only when it is
// the caller's own: another user could hold a lock on a file of theirs
// for as long as they like.
enum class NotifyLock {
  held,         // this process holds it now
  busy,         // another process holds it
  unavailable,  // no lock can be had there (as on a platform without them)
  not_ours      // PATH is another user's file or folder: it is not used
};
NotifyLock notify_lock(const std::string& path);
// Lets go of the lock notify_lock took, if it took one.
void notify_unlock();
// Who may write the open file F, for the check that no one but its user
// may change what a boot run starts. False where the platform has no such
// owners (Windows): the check does not apply there.
struct FileOwnership {
  std::uint32_t owner = 0;          // the file's owner (numeric user id)
  std::uint32_t group = 0;          // the file's group (numeric group id)
  bool group_writable = false;
  bool others_writable = false;
  std::uint32_t caller = 0;         // the effective user id of this process
  std::uint32_t caller_group = 0;   // its effective (primary) group id
  bool sticky = false;              // a folder whose entries only their owners may rename
  bool folder = false;
  bool link = false;                // a symbolic link (path_ownership only)
};
bool file_ownership(File* f, FileOwnership& who);
// Who may change the file or folder at PATH itself (a final symbolic link is
// not followed: LINK says it is one). 0, else the error number; ENOSYS
// where the platform has no owners.
int path_ownership(const std::string& path, FileOwnership& who);
// The absolute path PATH names with every symbolic link resolved; empty
// when it cannot be had.
std::string real_path(const std::string& path);
// Opens the program file at PATH (links followed) to check it and then start
// that very file: for reading where this user may read it, else only to
// refer to it (file_read_at then fails). Not inherited. Null on failure,
// with ERROR set.
File* file_open_program(const std::string& path, int& error);
// The absolute path of the open file F with every link resolved; empty
// where it cannot be had.
std::string file_real_path(File* f);
// What the system starts as a program: #! scripts, and ELF files of one
// class, byte order and machine (those of the program itself).
struct ExecFormats {
  bool scripts = false;
  bool elf = false;
  std::uint8_t elf_class = 0;    // EI_CLASS: 1 for 32-bit, 2 for 64-bit
  std::uint8_t elf_data = 0;     // EI_DATA: 1 little-endian, 2 big-endian
  std::uint16_t elf_machine = 0; // e_machine
};
ExecFormats exec_formats();
// Opens PATH for appending only (every write goes to the end), creating it
// with access for its owner only when it is missing; never through a final
// symbolic link, never blocking (a FIFO without a reader), only a regular
// file; not inherited. Null on failure, with ERROR set.
File* file_open_append(const std::string& path, int& error);
// Appends LEN bytes in one write. A pipe without a reader or a file size
// limit makes it fail, never ends the program. False on failure, with
// ERROR set.
bool file_append(File* f, const char* text, std::size_t len, int& error);
// The size of the open file F in bytes; -1 when it cannot be had.
std::int64_t file_size(File* f);
void file_close(File* f);

// ---- Standard output and standard error ----------------------------------
// Standard output: unbuffered on a terminal, buffered otherwise. A line
// end goes out as the platform's text files end their lines: LF on POSIX,
// CR LF on Windows where the stream is a file or a pipe.
void out_write(const char* text, std::size_t len);
void out_write(const std::string& text);
void out_flush();
// Flushes standard output: the error number of the first write to it that
// failed (a full disk, a pipe without a reader: neither ends the program),
// 0 when every write went out.
int out_error();
// True when standard output is a pipe or a socket (a pager may read it).
bool out_is_pipe();
// Writes TEXT on standard error as it is, after the console and standard
// output have been flushed.
void err_write(const std::string& text);
// The system's text for an error number of the C runtime (the platform may
// supply the text of a number its runtime has none for); "Unknown error"
// for a negative or unknown number.
std::string error_text(int errnum);

// ---- Starting programs -----------------------------------------------------
// How a start ended.
struct StartResult {
  enum Kind {
    not_started,  // could not be started; ERROR holds the reason (TEXT says
                  // it instead where the program refused the start)
    exited,       // ran and ended with exit code CODE
    abnormal      // ran and ended abnormally (a signal, an exception); TEXT says
                  // how, beginning "ended by " ("ended by signal 9 (Killed)")
  };
  Kind kind = not_started;
  int error = 0;
  int code = 0;
  std::string text;
};
// Each start flushes the console and standard output first, lets the
// interrupt and quit keys reach the started program alone (the run goes on
// when it ends), waits for its end, and then puts the terminal's modes back
// as they were before the start (a program may leave the terminal raw).
//
// Starts the program file at PATH (found by the caller) with ARGV: ARGV[0]
// is argument zero, the word as written.
StartResult start_program(const std::string& path, const std::vector<std::string>& argv);
// The same for the program opened as F (file_open_program) at PATH: that
// very file is started where the platform can (on Linux through its
// descriptor), else the file at PATH.
StartResult start_program_file(File* f, const std::string& path,
                               const std::vector<std::string>& argv);
// Starts the command interpreter INTERPRETER with COMMAND: "INTERPRETER -c
// COMMAND" on POSIX, "INTERPRETER /C COMMAND" on Windows. An empty
// INTERPRETER cannot be started (error -1, "Unknown error").
StartResult start_interpreter(const std::string& interpreter, const std::string& command);
// The interpreter to use when COMSPEC is not set; empty where there is none.
std::string default_interpreter();
// True when start_interpreter looks an interpreter named without a
// directory part up along PATH (posix_spawnp); false when it takes it as
// named (CreateProcess).
bool interpreter_along_path();
// Starts the editor PROGRAM, looked up as the platform's shell looks up a
// command (as given with a directory part, else along PATH; on Windows
// with .COM and .EXE tried), with FILE as its only argument.
StartResult start_editor(const std::string& program, const std::string& file);
// Starts ARGV (ARGV[0] looked up along PATH when it has no directory part,
// and from the current directory when it has one) in the directory DIR,
// with the environment variable KESTAL set to DIR. Where the platform
// cannot do this yet: not started, with ENOSYS.
StartResult start_in_dir(const std::vector<std::string>& argv, const std::string& dir);

// ---- Process -------------------------------------------------------------
// Flushes everything, puts the terminal back and ends the process with
// STATUS.
[[noreturn]] void exit_process(int status);

}  // namespace plat
