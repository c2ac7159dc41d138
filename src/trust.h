// Whether a found program may be started, and what the system makes of it:
// no one but the user and root may be able to change a file a boot run
// starts (nor a folder that holds it), and a file's first bytes say how the
// kernel would start it. The rules are pure and portable; the platform only
// says who owns a file or folder and which machine it runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// ---- Who may change a file -------------------------------------------------

// Why someone other than the caller and root could change a file or folder.
enum class trust_fault {
  none,
  other_owner,  // owned by a user who is neither the caller nor root
  others_write, // writable by every user
  group_write   // writable by a group other than the caller's primary group
};

// "is owned by another user", ...; empty for none.
const char* trust_fault_text(trust_fault fault);

// The fault of the file WHO describes, by the schedule's rule.
trust_fault file_fault(const plat::FileOwnership& who);
// The fault of a folder WHO describes, on the way from a trusted file up to
// /: its owner must be the caller or root, and a folder others (or another
// group) may write is fine only when it is sticky, as no one else may then
// rename or remove the caller's or root's entries in it.
trust_fault folder_fault(const plat::FileOwnership& who);

// A file or folder by its path, and who may change it.
struct held_path {
  std::string path;
  plat::FileOwnership who;
};
// The first of FILE and then FOLDERS (the file's own folder first, up to /)
// that another user could change. AT is -1 for the file, else the index in
// FOLDERS; FAULT is none when every one of them is safe.
struct trust_finding {
  int at = -1;
  trust_fault fault = trust_fault::none;
};
trust_finding first_untrusted(const plat::FileOwnership& file,
                              const std::vector<held_path>& folders);

// The folders that hold the absolute path PATH, from its own up to the
// root: "/a/b/c" gives "/a/b", "/a", "/". Empty for a path that is not
// absolute.
std::vector<std::string> folders_up(const std::string& path);

// ---- What the system makes of a file ---------------------------------------

// How the first bytes of a file make the kernel start it.
enum class head_kind {
  unknown,      // not read (a file this user may start but not read)
  empty,        // no bytes at all
  script,       // a #! line: the kernel starts its interpreter
  program,      // an ELF program of this machine
  foreign_elf,  // an ELF file this machine does not start (another machine,
                // another class, an object file)
  other         // anything else: the kernel refuses it (plain text, ...)
};
struct file_head {
  head_kind kind = head_kind::unknown;
  // For a script: the interpreter as the kernel reads it, up to the first
  // blank, tab or line end (so a CR of a CR LF line end stays in it); empty
  // when the #! line names none.
  std::string interpreter;
};
// How many first bytes the kernel reads for the #! line.
constexpr std::size_t kHeadBytes = 256;
// The kind of a file whose first bytes are HEAD (up to kHeadBytes), on a
// system that runs the formats FORMATS.
file_head read_head(std::string_view head, const plat::ExecFormats& formats);

// ---- The checks, with the platform's answers ---------------------------------

// Why the program opened as F (found at PATH) must not be started, as the
// platform's error line says it ("/tmp/PLANT.COM is owned by another
// user"); empty when it may, and always where files have no owners.
std::string program_trust_problem(plat::File* f, const std::string& path);
// The same for the file at PATH that is started by its name (an
// interpreter).
std::string path_trust_problem(const std::string& path);
// The first bytes of the open file F, as read_head takes them; false where
// they cannot be read (a file this user may start but not read).
bool head_of(plat::File* f, file_head& head);
// Why a boot run would not start the program opened as F, found at PATH:
// the program itself, or the interpreter its #! line names by an absolute
// path. Empty when it may be started; HEAD is what its first bytes say.
std::string start_trust_problem(plat::File* f, const std::string& path, file_head& head);
