/*
 * Writes the program's fixed screens and takes its single-key answers. The interactive screens go
 * through the plat::con_ calls as lists of pieces, shown highlighted or normal under the banner of
 * disp_ver, and prompt_for_it is the one place here that waits for a key. The --help and --version
 * texts take another path: usage_text and version_line build a plain string that goes to
 * plat::out_write and is then flushed. usage_text draws its rows from option_table and env_table,
 * so its loops need no change for a new row, but a new variable needs its line in env_help.
 */
#include "console.h"

#include <algorithm>
#include <string_view>

#include "environment.h"
#include "names.h"
#include "options.h"
#include "platform.h"

const char* const version_string = "Kestal v" KESTAL_VERSION;

const char* const notice_line =
    "Runs the command lines of KESTAL.FIL on an aged schedule.";

void highvideo() { plat::con_highvideo(); }
void normvideo() { plat::con_normvideo(); }

// Ends in normal intensity whatever was set before, so a call inside a highlighted stretch also
// ends that stretch.
void con_high(const std::string& text) {
  highvideo();
  plat::con_write(text);
  normvideo();
}

// Leaves the cursor at the end of notice_line; what follows brings its own line end, as the first
// piece of the usage line and of both help pages does.
void disp_ver() {
  highvideo();
  plat::con_write("\n\r" + version_line() + "\n\r" + notice_line);
  normvideo();
}

// What the screen shows for KEY: a character as it is, Enter and
// Backspace as CR and BS (so that the question's "\b \b" erases what the
// key put there), any other key as one blank.
static const char* echo_of(const plat::Key& key) {
  switch (key.kind) {
    // The pointer reaches into KEY's own text and is good only while KEY lives; prompt_for_it
    // writes it out while it still holds the key.
    case plat::Key::character: return key.text.c_str();
    case plat::Key::enter: return "\r";
    case plat::Key::backspace: return "\b";
    case plat::Key::control:
    case plat::Key::no_char: return " ";
    case plat::Key::end: break;
  }
  return "";
}

int prompt_for_it(char y) {
  // Only 'y' brings the message; callers that have already shown their own wording pass 'n'.
  if (y == 'y') plat::con_write("\n\n\rPress any key to continue...");
  const plat::Key key = plat::key_wait();
  plat::con_write(echo_of(key));
  // Standard output went out before the wait (key_wait); the echo goes now.
  plat::con_flush();
  switch (key.kind) {
    case plat::Key::character:
    // Through unsigned char, so that a byte above 127 stays positive: 0xFF comes back as 255 and
    // cannot be taken for KEY_END, which is -1.
    case plat::Key::control: return static_cast<unsigned char>(key.text[0]);
    case plat::Key::enter: return '\r';
    case plat::Key::backspace: return '\b';
    case plat::Key::no_char: return 0;
    case plat::Key::end: break;
  }
  return KEY_END;
}

// The key's value is dropped, so the end of input ends the hold as well as a key does.
void hold_screen() {
  plat::con_write("\n\rPress any key to close...");
  prompt_for_it('n');
}

namespace {

// One piece of a fixed screen: highlighted or normal, and its text.
struct Piece {
  // True sends the text through con_high, which goes back to normal after it; no piece passes its
  // intensity on to the next.
  bool high;
  const char* text;
};

// N is deduced from the array, so pieces can be added to a screen without a count to keep in step.
template <std::size_t N>
void write_pieces(const Piece (&pieces)[N]) {
  for (const Piece& p : pieces) {
    if (p.high)
      con_high(p.text);
    else
      plat::con_write(p.text);
  }
}

// One spelling for the usage line and the second help page.
#define KS_HELP_OPTS "-help|-h|-?|?"

const Piece usage_line[] = {
    {true, "\n\n\rUsage: kestal "},
    {false, "["},
    {true, "-b|-boot "},
    {false, "["},
    {true, "-nop|-noprompt"},
    {false, "]] ["},
    {true, "-e|-edit"},
    {false, "] ["},
    {true, "-l|-list"},
    {false, "]\n\r              ["},
    {true, "-v|-ver"},
    {false, "] ["},
    {true, KS_HELP_OPTS},
    {false, "]\n\r"},
};

// The last piece carries its own request for a key, which is why disp_help waits with 'n'.
// KS_ENV_NAME and KS_FILE_NAME are joined to neighbouring literals here and below, so they must
// stay macros for string literals.
const Piece help_page_1[] = {
    {false, "\n\n\rPlacing "},
    {true, KS_ENV_NAME},
    {false, " in your autoexec.bat allows you to run any desired DOS\n\rprogram on an aged "
            "schedule during your boot-up process.  Simply edit\n\rthe "},
    {true, KS_FILE_NAME},
    {false, " file, placing the desired program command lines in the\n\rthe following "
            "format:\n\n\r"},
    {true, "          YYYYMMDD DYS COMMAND_LINE\n\n\r"},
    {false, "            for example:\n\n\r"},
    {true, "          19920101 14 CHKDSK.COM /F\n\n\r"},
    {false, "\rThe command above will run the DOS command "},
    {true, "CHKDSK /F"},
    {false, " every "},
    {true, "14 days"},
    {false, " starting\n\rfrom "},
    {true, "January 1, 1992.  " KS_ENV_NAME},
    {false, " will ignore the DOS command if it has been\n\rless than DYS days since the "
            "last time "},
    {true, KS_ENV_NAME},
    {false, " ran the DOS command.  An\n\roption is available to keep "},
    {true, KS_ENV_NAME},
    {false, " from prompting you as to whether or not\n\ryou want to run the DOS command.  "
            "If you do not run the DOS command, "},
    {true, KS_ENV_NAME "\n\r"},
    {false, "will prompt you everytime you boot-up to run the DOS command until you do\n\rrun "
            "the DOS command.  "},
    {true, KS_ENV_NAME},
    {false, " needs the environment variable <"},
    {true, KS_ENV_NAME},
    {false, "> to be\n\rset to the path of the "},
    {true, KS_FILE_NAME},
    {false, " file.\n\n\rpress any key to continue..."},
};

const Piece help_page_2[] = {
    {false, "\n\n\rThe following "},
    {true, KS_ENV_NAME},
    {false, " command-line options are available.\n\n\r["},
    {true, "-boot|-b"},
    {false, "] tells "},
    {true, KS_ENV_NAME},
    {false, " to attempt to run the DOS commands in "},
    {true, KS_FILE_NAME ".\n\r"},
    {false, "Optionally specifing the ["},
    {true, "-noprompt|-nop"},
    {false, "] option tells "},
    {true, KS_ENV_NAME},
    {false, " to not ask\n\rif you want to run the scheduled DOS command.\n\n\rThe following "
            "commands are mutually exclusive of each other and cannot\n\rbe used with the ["},
    {true, "-boot|-b"},
    {false, "] and/or ["},
    {true, "-noprompt|-nop"},
    {false, "] options:\n\n\r["},
    {true, "-edit|-e"},
    {false, "] edits the "},
    {true, KS_FILE_NAME},
    {false, " file using your favorite editor.\n\n\r["},
    {true, "-list|-l"},
    {false, "] lists the "},
    {true, KS_FILE_NAME},
    {false, " file on the screen.\n\n\r["},
    {true, "-ver|-v"},
    {false, "] displays the version of "},
    {true, KS_ENV_NAME},
    {false, " you are using.\n\n\r["},
    {true, KS_HELP_OPTS},
    {false, "] displays this help screen.\n\n\r"},
};

}  // namespace

int disp_command_line() {
  disp_ver();
  write_pieces(usage_line);
  return 0;
}

// The first page has to be read before the screen is cleared, hence the wait between them. Which
// key came is not looked at: the end of input also leads on to the second page.
int disp_help() {
  disp_ver();
  write_pieces(help_page_1);
  prompt_for_it('n');
  plat::con_clear_screen();
  disp_ver();
  write_pieces(help_page_2);
  return 0;
}

int show_version() {
  disp_ver();
  // The banner has no line end of its own, and here no piece follows to supply one.
  plat::con_write("\n\r");
  return 0;
}

// Without a line end, since disp_ver puts a second line after it and show_version_line adds a
// plain newline.
std::string version_line() { return std::string(version_string) + " - Boot-Up Program Scheduler."; }

namespace {

// What a variable of the environment list does, as --help says it.
std::string env_help(env_var var) {
  switch (var) {
    case env_var::kestal: return "the schedule's directory (unset: the current directory)";
    case env_var::editor: return "the editor of -e: one program name, no options";
    case env_var::path: return "where commands are looked for, after the current directory";
    case env_var::comspec: {
      // An empty answer means there is no interpreter to fall back on; the line then says so in
      // place of a path.
      const std::string fallback = plat::default_interpreter();
      return "the interpreter of .bat and .btm entries (unset: " +
             (fallback.empty() ? std::string("none, P01") : fallback) + ")";
    }
    case env_var::term: return "dumb: no highlighting, no screen clearing (POSIX terminals)";
    case env_var::log: return "a file that gets a line per due entry of every boot run";
    case env_var::terminal: return "-notify's Run now: a command prefix, x-terminal-emulator -e";
    case env_var::runtime_dir: return "-notify's lock; the bus, or DBUS_SESSION_BUS_ADDRESS";
  }
  return "";
}

// Only ever lengthens: text already as wide as WIDTH or wider comes back whole, with no blank
// after it.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

std::string usage_text() {
  std::string text =
      "Usage: kestal -b [-nop] [-keepfail] [-hold] | -due|-check|-notify|-l|-e|-h|-v\n"
      "Runs what is due in " KS_FILE_NAME ". Options (any case; the first non-flag decides):\n";
  for (std::size_t i = 0; i < option_count; ++i) {
    const option_row& row = option_table[i];
    std::string words;
    // A row may use fewer words than its array holds; the first null ends them. The words -b and
    // -boot would give "-b, -boot", 9 characters, which padded fills up with 9 blanks to 18.
    for (const char* w : row.words) {
      if (!w) break;
      words += (words.empty() ? "" : ", ") + std::string(w);
    }
    // The -notify row stays in the list on a system without a desktop, but its help is replaced by
    // what the option does there.
    const bool lacking = row.action == action_kind::notify && !plat::has_desktop();
    text += "  " + padded(words, 18) +
            (lacking ? "not on this system: one line on standard error, status 3" : row.help) +
            "\n";
  }
  // One screen of 24 lines: the exit status heads the environment's list.
  text += "Exit status 0; -due, -check and -notify answer with theirs. Environment:\n";
  // Two passes over the same table: the first finds the longest name, the second writes the rows.
  // Both must skip the same variables, or a name that is not shown would widen the column. The
  // extra 1 in the second pass keeps a blank after the longest name.
  std::size_t width = 0;
  for (const env_row& row : env_table)
    if (plat::env_read_here(row.var)) width = std::max(width, std::string_view(row.name).size());
  for (const env_row& row : env_table)
    if (plat::env_read_here(row.var))
      text += "  " + padded(row.name, width + 1) + env_help(row.var) + "\n";
  return text;
}

// Goes to standard output without banner or highlighting, and is flushed before the status is
// returned.
int show_usage_text() {
  plat::out_write(usage_text());
  plat::out_flush();
  return 0;
}

int show_version_line() {
  plat::out_write(version_line() + "\n");
  plat::out_flush();
  return 0;
}
