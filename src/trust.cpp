#include "trust.h"

#include <cerrno>

// ---- Who may change a file -------------------------------------------------

const char* trust_fault_text(trust_fault fault) {
  switch (fault) {
    case trust_fault::none: return "";
    case trust_fault::other_owner: return "is owned by another user";
    case trust_fault::others_write: return "is writable by other users";
    case trust_fault::group_write: return "is writable by another group";
  }
  return "";
}

namespace {

bool owned_by_caller_or_root(const plat::FileOwnership& who) {
  return who.owner == who.caller || who.owner == 0;
}

}  // namespace

trust_fault file_fault(const plat::FileOwnership& who) {
  if (!owned_by_caller_or_root(who)) return trust_fault::other_owner;
  if (who.others_writable) return trust_fault::others_write;
  if (who.group_writable && who.group != who.caller_group) return trust_fault::group_write;
  return trust_fault::none;
}

trust_fault folder_fault(const plat::FileOwnership& who) {
  // The owner of a folder may rename or remove anything in it, sticky or not.
  if (!owned_by_caller_or_root(who)) return trust_fault::other_owner;
  if (who.sticky) return trust_fault::none;
  return file_fault(who);
}

trust_finding first_untrusted(const plat::FileOwnership& file,
                              const std::vector<held_path>& folders) {
  trust_finding found;
  found.fault = file_fault(file);
  if (found.fault != trust_fault::none) return found;
  // The file is the caller's or root's from here on, which a sticky folder
  // keeps others from replacing.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    found.fault = folder_fault(folders[i].who);
    if (found.fault != trust_fault::none) {
      found.at = static_cast<int>(i);
      return found;
    }
  }
  return found;
}

std::vector<std::string> folders_up(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty() || path[0] != '/') return out;
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // a trailing separator
  for (;;) {
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || end <= 1) break;
    std::size_t cut = slash;
    while (cut > 0 && path[cut - 1] == '/') --cut;  // "//" is one separator
    out.push_back(cut == 0 ? std::string("/") : path.substr(0, cut));
    if (cut == 0) break;
    end = cut;
  }
  return out;
}

// ---- What the system makes of a file ---------------------------------------

namespace {

unsigned read16(std::string_view b, std::size_t at, bool big_endian) {
  const unsigned lo = static_cast<unsigned char>(b[at]);
  const unsigned hi = static_cast<unsigned char>(b[at + 1]);
  return big_endian ? (lo << 8) | hi : (hi << 8) | lo;
}

}  // namespace

file_head read_head(std::string_view head, const plat::ExecFormats& formats) {
  file_head out;
  if (head.empty()) {
    out.kind = head_kind::empty;
    return out;
  }
  if (head.size() > kHeadBytes) head = head.substr(0, kHeadBytes);
  if (formats.scripts && head.size() >= 2 && head[0] == '#' && head[1] == '!') {
    out.kind = head_kind::script;
    std::size_t i = 2;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < head.size() && head[end] != ' ' && head[end] != '\t' && head[end] != '\n' &&
           head[end] != '\0')
      ++end;
    out.interpreter.assign(head.substr(i, end - i));
    return out;
  }
  if (formats.elf && head.size() >= 4 && head.substr(0, 4) == "\x7f" "ELF") {
    out.kind = head_kind::foreign_elf;
    // e_ident, then e_type and e_machine: 20 bytes in every class.
    if (head.size() < 20) return out;
    const auto cls = static_cast<std::uint8_t>(head[4]);
    const auto data = static_cast<std::uint8_t>(head[5]);
    if (cls != formats.elf_class || data != formats.elf_data) return out;
    const bool big = data == 2;
    const unsigned type = read16(head, 16, big);
    const unsigned machine = read16(head, 18, big);
    constexpr unsigned kExecutable = 2, kShared = 3;  // ET_EXEC, ET_DYN
    if ((type == kExecutable || type == kShared) && machine == formats.elf_machine)
      out.kind = head_kind::program;
    return out;
  }
  // Only a system whose binaries are known refuses everything else.
  out.kind = formats.elf ? head_kind::other : head_kind::unknown;
  return out;
}

// ---- The checks, with the platform's answers ---------------------------------

namespace {

// Why the file WHO describes, at its resolved path REAL, or a folder above
// it may be changed by someone other than the caller and root.
std::string chain_problem(const plat::FileOwnership& who, const std::string& real) {
  std::vector<held_path> folders;
  for (const std::string& dir : folders_up(real)) {
    held_path h{dir, {}};
    if (const int e = plat::path_ownership(dir, h.who)) return dir + ": " + plat::error_text(e);
    // The path had no links when it was resolved: one now means it changed.
    if (h.who.link || !h.who.folder) return dir + " changed while it was checked";
    folders.push_back(h);
  }
  const trust_finding found = first_untrusted(who, folders);
  if (found.fault == trust_fault::none) return std::string();
  const std::string& at = found.at < 0 ? real : folders[static_cast<std::size_t>(found.at)].path;
  return at + ' ' + trust_fault_text(found.fault);
}

}  // namespace

std::string program_trust_problem(plat::File* f, const std::string& path) {
  plat::FileOwnership who;
  if (!plat::file_ownership(f, who)) return std::string();  // no owners here
  std::string real = plat::file_real_path(f);
  if (real.empty()) real = plat::real_path(path);
  if (real.empty()) return path + ": cannot tell which folders hold it";
  return chain_problem(who, real);
}

std::string path_trust_problem(const std::string& path) {
  int error = 0;
  plat::File* f = plat::file_open_program(path, error);
  if (!f) return error == ENOSYS ? std::string() : path + ": " + plat::error_text(error);
  std::string why = program_trust_problem(f, path);
  plat::file_close(f);
  return why;
}

bool head_of(plat::File* f, file_head& head) {
  const plat::ExecFormats formats = plat::exec_formats();
  if (!formats.scripts && !formats.elf) return false;
  char bytes[kHeadBytes];
  const long long got = plat::file_read_at(f, bytes, sizeof bytes, 0);
  if (got < 0) return false;
  head = read_head(std::string_view(bytes, static_cast<std::size_t>(got)), formats);
  return true;
}

std::string start_trust_problem(plat::File* f, const std::string& path, file_head& head) {
  std::string why = program_trust_problem(f, path);
  if (!why.empty()) return why;
  if (!head_of(f, head)) {
    head = file_head{};
    return std::string();
  }
  // The kernel starts an interpreter named by its path as the file it is.
  if (head.kind == head_kind::script && !head.interpreter.empty() &&
      head.interpreter[0] == '/' && plat::is_regular_file(head.interpreter)) {
    why = path_trust_problem(head.interpreter);
    if (!why.empty()) return "interpreter " + head.interpreter + ": " + why;
  }
  return std::string();
}
