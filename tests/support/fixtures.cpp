// Scratch directories, recorder scripts and whole-file reads and writes.
#include "fixtures.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace kt {

namespace detail {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("kt harness: " + what);
}

std::string errno_text(int e) { return std::string(strerror(e)); }

}  // namespace detail

using detail::errno_text;
using detail::fail;

// ---------------------------------------------------------------- files

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read " + path + ": " + errno_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      fail("cannot read " + path + ": " + errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
// Goes on after a short write until all bytes are out. On failure it closes FD itself before it
// throws, so callers close it only after a normal return.
void write_all_fd(int fd, const std::string& bytes, const std::string& path) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      fail("cannot write " + path + ": " + errno_text(e));
    }
    off += static_cast<size_t>(n);
  }
}
}  // namespace

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path + ": " + errno_text(errno));
  write_all_fd(fd, bytes, path);
  ::close(fd);
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be made in the root.
  std::string dir = (base && *base) ? base : "/tmp";
  std::string tmpl = dir + "/kestal-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) fail("mkdtemp " + tmpl + ": " + errno_text(errno));
  // path_ holds the name with symbolic links resolved, so it can be compared with a path the
  // system reports; if that fails, the name as made is used.
  char* real = realpath(buf.data(), nullptr);
  path_ = real ? real : buf.data();
  free(real);
  // mkdtemp gives 0700; this lets other users enter and list the directory too.
  chmod(path_.c_str(), 0755);
}

namespace {
// Gives every directory of the tree owner rwx (before looking inside), so
// that a tree a test made read-only can be removed.
void make_removable(const std::string& p) {
  struct stat sb;
  // lstat does not follow a symbolic link, so a link to a directory outside the tree is left alone
  // and that directory keeps its mode.
  if (lstat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return;
  // Only the owner's bits are added: 0555 becomes 0755. This must come before the iterator, which
  // cannot list a directory without read permission.
  chmod(p.c_str(), (sb.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end;
       it.increment(ec))
    make_removable(it->path().string());
}
}  // namespace

TempDir::~TempDir() {
  if (path_.empty()) return;
  make_removable(path_);
  // The error code form reports failure without a filesystem exception, which must not leave a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

namespace {
// An absolute name is used as it is, so write, read and exists also reach files outside the
// directory; operator/ always joins.
std::string in_dir(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir + "/" + name;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace

std::string TempDir::write(const std::string& name, const std::string& bytes,
                           int mode) const {
  std::string full = in_dir(path_, name);
  std::filesystem::path parent = std::filesystem::path(full).parent_path();
  std::error_code ec;
  // An error here is not reported on its own; if the parent is missing, the open below fails and
  // names the file.
  std::filesystem::create_directories(parent, ec);
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + full + ": " + errno_text(errno));
  write_all_fd(fd, bytes, full);
  // Sets the mode exactly, for a file that already existed too; the mode given to open counts only
  // for a new file and is cut by the umask.
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    ::close(fd);
    fail("chmod " + full + ": " + errno_text(e));
  }
  ::close(fd);
  return full;
}

std::string TempDir::script(const std::string& name,
                            const std::string& body) const {
  return write(name, "#!/bin/sh\n" + body, 0755);
}

std::string TempDir::recorder(const std::string& name, const std::string& log,
                              int status) const {
  std::string logpath = in_dir(path_, log);
  // The script appends one block per run: its own path and each argument in brackets, then a bare
  // "--". An argument "--" is logged as "[--]", so it cannot be taken for the end of the block.
  std::string body =
      "{\n"
      "  printf '[%s]\\n' \"$0\"\n"
      "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
      "  printf '%s\\n' --\n"
      "} >> " + sh_quote(logpath) + "\n"
      "exit " + std::to_string(status) + "\n";
  return script(name, body);
}

std::string TempDir::read(const std::string& name) const {
  return read_file(in_dir(path_, name));
}

bool TempDir::exists(const std::string& name) const {
  struct stat sb;
  return lstat(in_dir(path_, name).c_str(), &sb) == 0;
}

// Reads back the blocks that recorder's scripts log, one list of arguments per run. The lines
// "[/tmp/x/job]", "[a b]", "[]" and "--" give one run with the arguments "a b" and "". A block
// without its closing "--" is not returned.
std::vector<std::vector<std::string>> recorded_runs(const TempDir& dir,
                                                    const std::string& log) {
  std::vector<std::vector<std::string>> runs;
  // The log is made by the first run, so a missing file means that nothing ran.
  if (!dir.exists(log)) return runs;
  const std::string text = dir.read(log);
  std::vector<std::string> cur;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line == "--") {
      runs.push_back(cur);
      cur.clear();
      first = true;
    } else if (first) {
      first = false;  // a script's argument zero is the path the system used
    } else {
      EXPECT_GE(line.size(), 2u) << "recorder line " << line;
      // Takes off the brackets; the length check keeps substr's count from wrapping around on a
      // shorter line, which is kept whole.
      cur.push_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : line);
    }
  }
  return runs;
}


}  // namespace kt
