// Faults from outside the program, one row each: a schedule that is not
// where or what it should be, a schedule changed under a running command, a
// date write that fails, a command that cannot be started, and files no
// editor would make. Every row ends with a clear message, exit status 0, and
// no byte of any file lost, added or misplaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "screen.h"
#include "term.h"

namespace {

using namespace std::chrono_literals;
using namespace kt;

const char* const kToday = "2024-03-15";
const std::string kTodayWord = "20240315";

// A schedule with one due entry (X.COM, at byte 17) between a comment and an
// entry that is not due.
const std::string kSched = "# boot-time jobs\n19920101 1 X.COM\n29991231 1 LATER.COM\n";
constexpr std::size_t kEntryAt = 17;
const std::string kP04 = kt::message("P04", {"X.COM"});

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command quietly; true when it succeeded.
bool shell(const std::string& cmd) {
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// The device mounted on DIR, from /proc/self/mounts ("" when none).
std::string mounted_device(const std::string& dir) {
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string dev, where;
    words >> dev >> where;
    if (where == dir) return dev;
  }
  return "";
}

// What one row builds before the program starts, and what it expects of the
// files afterwards.
struct Scene {
  explicit Scene(kt::TempDir& d) : dir(d) {}
  kt::TempDir& dir;
  kt::Options opt;
  // Path -> its bytes after the run; nullopt: it must not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  std::optional<std::string> stderr_text;  // exact standard error
  std::function<void(Scene&)> check;       // further checks after the run
  std::vector<std::function<void()>> cleanup;

  std::string path(const std::string& name) const { return dir / name; }
  void expect(const std::string& name, const std::string& bytes) {
    files.emplace_back(path(name), bytes);
  }
  void expect_gone(const std::string& name) { files.emplace_back(path(name), std::nullopt); }
  // NAME must keep the bytes it has now.
  void keep(const std::string& name) { expect(name, kt::read_file(path(name))); }
  // The due entry's program: a script that does BODY and ends with status 0.
  void command(const std::string& body) { dir.script("X.COM", body + "\nexit 0\n"); }
  void hard_link(const std::string& from, const std::string& to) {
    ASSERT_EQ(::link(path(from).c_str(), path(to).c_str()), 0);
  }
  // Mounts a file system on DIR/mnt (HOW: mount's arguments before the mount
  // point), which becomes KESTAL's directory. "" when mounted, else why not.
  std::string mount(const std::string& how) {
    if (geteuid() != 0) return "mounting needs root";
    ::mkdir(path("mnt").c_str(), 0755);
    if (!shell("mount " + how + " " + quoted(path("mnt"))))
      return "mount " + how + " is not permitted here";
    const std::string mnt = path("mnt");
    cleanup.push_back([mnt] {
      if (!shell("umount " + quoted(mnt))) shell("umount -l " + quoted(mnt));
    });
    opt.env["KESTAL"] = mnt;
    return "";
  }
};

// Unmounts what a row mounted before its directory goes.
struct Cleanup {
  Scene& r;
  ~Cleanup() {
    for (auto it = r.cleanup.rbegin(); it != r.cleanup.rend(); ++it) (*it)();
  }
};

// A key pause: wait until the screen shows WAIT and the program waits for a
// key, then type SEND.
struct Step {
  std::string wait;
  std::string send;
};

struct Fault {
  const char* name;
  std::function<std::string(Scene&)> setup;  // "" or the reason to skip
  std::vector<std::string> args;
  std::vector<Step> keys;
  std::vector<std::string> shown;      // in this order; "{dir}" = the scratch dir
  std::vector<std::string> bold;       // each shown highlighted
  std::vector<std::string> not_shown;  // anywhere
  // Look for the texts in the bytes written, not on the screen: the file's
  // own bytes reach the terminal as they are and may be anything.
  bool in_raw = false;
};

std::string subst(std::string s, const std::string& dir) {
  for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

// The screen as one text: a full row runs on into the next, as a long line
// wraps.
std::string flat(const kt::Term& t, int cols) {
  std::string s;
  for (const std::string& row : t.rows()) {
    s += row;
    if (static_cast<int>(row.size()) < cols) s += '\n';
  }
  return s;
}

bool highlighted(const kt::Term& t, const std::string& text, int rows) {
  for (int r = 0; r < rows; ++r)
    for (const std::string& run : t.bold_runs(r))
      if (run.find(text) != std::string::npos) return true;
  return false;
}

// 64 KiB of random bytes from a fixed seed, without Ctrl-Z (which would end
// the data early); about half the lines start with an 8-digit date word
// from the last century, so many of them are due.
std::string garbage() {
  std::mt19937 rng(20240315);
  std::string g;
  while (g.size() < 64 * 1024) {
    if (rng() % 2) {
      g += "19";
      for (int i = 0; i < 6; ++i) g += static_cast<char>('0' + rng() % 10);
      g += ' ';
    }
    for (int n = static_cast<int>(rng() % 300); n > 0; --n) {
      char c = static_cast<char>(rng() % 256);
      g += c == 0x1a ? '\0' : c;
    }
    g += '\n';
  }
  return g;
}

bool word_byte(char c) {
  return c != ' ' && c != '\t' && c != '\v' && c != '\f' && c != '\r' && c != '\n';
}

// BEFORE and AFTER differ only in date words rewritten to today's date:
// 8-byte windows at line starts that held a word of 8 characters starting
// with a digit. Returns the number of windows rewritten.
int date_rewrites(const std::string& before, const std::string& after) {
  EXPECT_EQ(after.size(), before.size());
  int windows = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size();) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    std::size_t s = before.rfind('\n', i);
    s = s == std::string::npos ? 0 : s + 1;
    EXPECT_LT(i, s + 8) << "byte " << i << " changed outside a date word";
    if (i >= s + 8 || s + 8 > before.size()) return windows;
    EXPECT_TRUE(before[s] >= '0' && before[s] <= '9') << "line at " << s;
    for (std::size_t k = s; k < s + 8; ++k)
      EXPECT_TRUE(word_byte(before[k])) << "date word at " << s << " was not 8 characters";
    EXPECT_EQ(after.substr(s, 8), kTodayWord) << "at " << s;
    ++windows;
    i = s + 8;
  }
  return windows;
}

// The schedule changed by the running command: the run ends normally, the
// P04 report and pause come where the date could not be recorded.
const std::vector<std::string> kP04Shown = {"Starting program X.COM now...", kP04, kPause,
                                            "Program LATER.COM", kComplete};
const std::vector<std::string> kP04ShownEnd = {"Starting program X.COM now...", kP04, kPause,
                                               kComplete};
const std::vector<Step> kOnePause = {{kPause, " "}};
const std::vector<std::string> kRecorded = {"Starting program X.COM now...",
                                            "Program LATER.COM", kComplete};

std::vector<std::string> p01_shown(const std::string& word) {
  return {"Starting program " + word + " now...",
          kt::message("P01", {word}), kPause, kComplete};
}

std::string error2(const std::string& path) {
  return kt::message("002", {path});
}

const std::vector<std::string> kNoRun = {"scheduled to run", kComplete};
const std::vector<std::string> kNoP04 = {"KS ERROR", "Date Reset"};

std::vector<Fault> faults() {
  std::vector<Fault> f;

  // ---- The schedule is not where it should be -----------------------------
  // A path longer than a screen line is reported whole.
  f.push_back({"KestalNamesAMissingDirectory",
               [](Scene& r) {
                 r.opt.env["KESTAL"] = r.path("missing/" + std::string(100, 'd'));
                 r.expect_gone("missing");
                 return "";
               },
               {"-b"}, {},
               {kBanner, error2("{dir}/missing/" + std::string(100, 'd') + "/KESTAL.FIL")}, {},
               kNoRun});
  f.push_back({"KestalNamesARegularFile",
               [](Scene& r) {
                 r.dir.write("plain", kSched);
                 r.opt.env["KESTAL"] = r.path("plain");
                 r.keep("plain");
                 return "";
               },
               {"-b"}, {}, {kBanner, error2("{dir}/plain/KESTAL.FIL")}, {}, kNoRun});
  f.push_back({"KestalNamesADirectoryWithoutPermission",
               [](Scene& r) {
                 r.dir.write("locked/KESTAL.FIL", kSched, 0666);
                 r.keep("locked/KESTAL.FIL");
                 ::chmod(r.path("locked").c_str(), 0);
                 r.opt.env["KESTAL"] = r.path("locked");
                 r.opt.unprivileged = true;
                 return "";
               },
               {"-b"}, {}, {kBanner, error2("{dir}/locked/KESTAL.FIL")}, {}, kNoRun});

  // ---- The schedule path is not a regular file -------------------------------
  f.push_back({"ScheduleIsADirectory",
               [](Scene& r) {
                 ::mkdir(r.path("KESTAL.FIL").c_str(), 0755);
                 r.dir.write("KESTAL.FIL/inside", kSched);
                 r.keep("KESTAL.FIL/inside");
                 return "";
               },
               {"-b"}, {}, {kBanner, error2("{dir}/KESTAL.FIL")}, {}, kNoRun});
  f.push_back({"ScheduleIsAFifo",
               [](Scene& r) {
                 EXPECT_EQ(::mkfifo(r.path("KESTAL.FIL").c_str(), 0666), 0);
                 return "";
               },
               {"-b"}, {}, {kBanner, error2("{dir}/KESTAL.FIL")}, {}, kNoRun});
  f.push_back({"ScheduleIsADanglingSymlink",
               [](Scene& r) {
                 EXPECT_EQ(::symlink("nowhere/KESTAL.FIL", r.path("KESTAL.FIL").c_str()), 0);
                 r.expect_gone("nowhere");
                 return "";
               },
               {"-b"}, {}, {kBanner, error2("{dir}/KESTAL.FIL")}, {}, kNoRun});
  // Read as a schedule, it would be an endless line of NUL bytes.
  f.push_back({"ScheduleIsALinkToADevice",
               [](Scene& r) {
                 EXPECT_EQ(::symlink("/dev/zero", r.path("KESTAL.FIL").c_str()), 0);
                 return "";
               },
               {"-b"}, {}, {kBanner, error2("{dir}/KESTAL.FIL")}, {}, kNoRun});

  // ---- The schedule changes while the started command runs ----------------
  f.push_back({"ScheduleDeletedWhileTheCommandRuns",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", kSched);
                 r.hard_link("KESTAL.FIL", "opened.lnk");  // the file the run opened
                 r.command("rm -f \"$KESTAL/KESTAL.FIL\"");
                 r.expect_gone("KESTAL.FIL");
                 r.expect("opened.lnk", kSched);
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04Shown, {kP04}, {"KS ERROR P01"}});
  f.push_back({"ScheduleTruncatedToNothing",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", kSched);
                 r.command(": > \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", "");
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04ShownEnd, {kP04}, {"KS ERROR P01"}});
  // Half of the file is left; the cut goes through the entry's date word.
  f.push_back({"ScheduleTruncatedToHalf",
               [](Scene& r) {
                 const std::string sched = "# 1234567890\n19920101 1 X.COM\n";
                 r.dir.write("KESTAL.FIL", sched);
                 r.command("truncate -s " + std::to_string(sched.size() / 2) +
                           " \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", sched.substr(0, sched.size() / 2));
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04ShownEnd, {kP04}, {"KS ERROR P01"}});
  // What is left still holds the entry: the date is written, nothing grows.
  f.push_back({"ScheduleTruncatedBehindTheEntry",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", kSched);
                 const std::size_t cut = kSched.find("2999");
                 r.command("truncate -s " + std::to_string(cut) + " \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", dated(kSched.substr(0, cut), kEntryAt, kTodayWord));
                 return "";
               },
               {"-b", "-nop"}, {}, {"Starting program X.COM now...", kComplete}, {},
               kNoP04});
  // The user edited the entry's date while the command ran (same file).
  f.push_back({"ScheduleRewrittenInPlaceWithAnotherDate",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", kSched);
                 std::string edited = kSched;
                 edited.replace(kEntryAt, 8, "20240301");
                 r.dir.write("edited", edited);
                 r.command("cat \"$KESTAL/edited\" > \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", edited);
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04Shown, {kP04}, {"KS ERROR P01"}});
  // The user added a line above the entry while the command ran: the old
  // offsets now fall inside lines, and no piece of a line may be taken for
  // an entry (here "01 1 X.COM", which would start X.COM a second time).
  f.push_back({"ScheduleEditedAboveTheEntry",
               [](Scene& r) {
                 const std::string sched = "19920101 1 X.COM\n29991231 1 LATER.COM\n";
                 const std::string edited = "# inserted\n" + sched;
                 r.dir.write("KESTAL.FIL", sched);
                 r.dir.write("edited", edited);
                 r.command("echo ran >> \"$KESTAL/ran.log\"\n"
                           "[ -e \"$KESTAL/edited\" ] || exit 0\n"
                           "cat \"$KESTAL/edited\" > \"$KESTAL/KESTAL.FIL\"\n"
                           "rm \"$KESTAL/edited\"");
                 r.expect("KESTAL.FIL", edited);
                 r.expect("ran.log", "ran\n");
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04ShownEnd, {kP04}, {"KS ERROR P01"}});
  // The same bytes written back into the same file: still the entry's date
  // word, so the date is recorded.
  f.push_back({"ScheduleRewrittenInPlaceWithTheSameBytes",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", kSched);
                 r.dir.write("copy", kSched);
                 r.command("cat \"$KESTAL/copy\" > \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", dated(kSched, kEntryAt, kTodayWord));
                 return "";
               },
               {"-b", "-nop"}, {}, kRecorded, {}, kNoP04});
  // The command rewrote a later entry (its program word): the rest of the
  // run reads the file as it is now, so the new word is started and dated.
  f.push_back({"LaterEntryRewrittenWhileTheCommandRuns",
               [](Scene& r) {
                 const std::string sched = kSched + "19920101 1 OLD.COM\n";
                 std::string edited = sched;
                 edited.replace(edited.find("OLD.COM"), 7, "NEW.COM");
                 r.dir.write("KESTAL.FIL", sched);
                 r.dir.write("edited", edited);
                 r.dir.recorder("OLD.COM", "old.log");
                 r.dir.recorder("NEW.COM", "new.log");
                 r.command("cat \"$KESTAL/edited\" > \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", dated(dated(edited, kEntryAt, kTodayWord),
                                              edited.find("19920101 1 NEW"), kTodayWord));
                 r.expect_gone("old.log");
                 r.check = [](Scene& s) {
                   EXPECT_EQ(recorded_runs(s.dir, "new.log"),
                             (std::vector<std::vector<std::string>>{{}}));
                 };
                 return "";
               },
               {"-b", "-nop"}, {},
               {"Starting program X.COM now...", "Program LATER.COM", "Program NEW.COM",
                "Starting program NEW.COM now...", kComplete},
               {}, {"OLD.COM", "KS ERROR"}});
  // A new file moved over the path, byte for byte what the old one held:
  // neither the new file nor the one the run opened gets the date.
  f.push_back({"ScheduleReplacedByRename",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", kSched);
                 r.hard_link("KESTAL.FIL", "opened.lnk");
                 r.dir.write("new.fil", kSched);
                 r.command("mv \"$KESTAL/new.fil\" \"$KESTAL/KESTAL.FIL\"");
                 r.expect("KESTAL.FIL", kSched);
                 r.expect("opened.lnk", kSched);
                 r.expect_gone("new.fil");
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04Shown, {kP04}, {"KS ERROR P01"}});

  // ---- The date write fails -------------------------------------------------
  // A file system error turns the file system read-only under the open
  // file (errors=remount-ro): reading still works, writing does not.
  f.push_back({"FileSystemTurnsReadOnlyWhileTheCommandRuns",
               [](Scene& r) -> std::string {
                 if (geteuid() != 0) return "needs root for a loop mount";
                 const std::string img = r.path("ext4.img");
                 if (!shell("truncate -s 8M " + quoted(img) + " && mkfs.ext4 -q -F " + quoted(img)))
                   return "cannot make an ext4 image (mkfs.ext4)";
                 std::string why = r.mount("-o loop,errors=remount-ro " + quoted(img));
                 if (!why.empty()) return why;
                 std::string dev = mounted_device(r.path("mnt"));
                 std::string trigger =
                     "/sys/fs/ext4/" + dev.substr(dev.rfind('/') + 1) + "/trigger_fs_error";
                 if (dev.empty() || ::access(trigger.c_str(), W_OK) != 0)
                   return "no " + trigger + " to raise a file system error";
                 r.dir.write("mnt/KESTAL.FIL", kSched);
                 r.keep("mnt/KESTAL.FIL");
                 r.command("echo injected > " + trigger);
                 r.check = [](Scene& s) {
                   const int fd = ::open(s.path("mnt/probe").c_str(), O_WRONLY | O_CREAT, 0644);
                   const int err = errno;
                   if (fd >= 0) ::close(fd);
                   EXPECT_EQ(fd < 0 ? err : 0, EROFS) << "the fault did not happen";
                 };
                 return "";
               },
               {"-b", "-nop"}, kOnePause, kP04Shown, {kP04}, {"KS ERROR P01"}});
  // A file size limit (ulimit -f in the calling shell) refuses writes
  // beyond it, though they would not make the file any bigger: at 0 the
  // whole date, at 20 all but the first 3 bytes of the date word at 17.
  auto size_limit = [](const char* name, std::size_t limit) {
    return Fault{name,
                 [limit](Scene& r) {
                   r.dir.write("KESTAL.FIL", kSched);
                   r.keep("KESTAL.FIL");
                   r.command(":");
                   // No faked date: libfaketime, preloaded, writes files of
                   // its own in /dev/shm at start-up, which the limit may
                   // refuse (SIGXFSZ) before the program runs. Nothing here
                   // depends on the date, as none is ever written.
                   r.opt.today.clear();
                   r.opt.program = "prlimit";
                   r.opt.args = {"--fsize=" + std::to_string(limit), kt::kestal_bin(), "-b",
                                 "-nop"};
                   return "";
                 },
                 {}, kOnePause, kP04Shown, {kP04}, {"KS ERROR P01"}};
  };
  f.push_back(size_limit("FileSizeLimitRefusesTheWrite", 0));
  f.push_back(size_limit("FileSizeLimitCutsTheWriteShort", kEntryAt + 3));
  // A full file system: writing over existing bytes needs no new block, so
  // the date is still recorded.
  f.push_back({"FullFileSystemStillTakesTheDate",
               [](Scene& r) -> std::string {
                 std::string why = r.mount("-t tmpfs -o size=256k tmpfs");
                 if (!why.empty()) return why;
                 r.dir.write("mnt/KESTAL.FIL", kSched);
                 r.expect("mnt/KESTAL.FIL", dated(kSched, kEntryAt, kTodayWord));
                 r.command("dd if=/dev/zero of=\"$KESTAL/fill\" bs=4096 2>/dev/null");
                 r.check = [](Scene& s) {
                   struct statvfs sv;
                   ASSERT_EQ(::statvfs(s.path("mnt").c_str(), &sv), 0);
                   EXPECT_EQ(sv.f_bfree, 0u) << "the file system did not fill up";
                 };
                 return "";
               },
               {"-b", "-nop"}, {}, kRecorded, {}, kNoP04});

  // ---- The started program cannot be started ---------------------------------
  auto p01 = [](const char* name, const std::string& word,
                std::function<void(Scene&)> make, const std::string& why) {
    return Fault{name,
                 [word, make, why](Scene& r) {
                   const std::string sched = "19920101 1 " + word + "\n";
                   r.dir.write("KESTAL.FIL", sched);
                   r.expect("KESTAL.FIL", sched);
                   make(r);
                   r.opt.stderr_file = r.path("stderr.txt");
                   r.stderr_text = "KESTAL.EXE: " + why + "\n";
                   return "";
                 },
                 {"-b", "-nop"},
                 kOnePause,
                 p01_shown(word),
                 {kt::message("P01", {word})},
                 {"Date Reset", "P04"}};
  };
  f.push_back(p01("ProgramNotExecutable", "X.COM",
                  [](Scene& r) { r.dir.write("X.COM", "#!/bin/sh\nexit 0\n", 0644); },
                  "Permission denied"));
  f.push_back(p01("ProgramIsADirectoryNamedByPath", "./X.COM",
                  [](Scene& r) { ::mkdir(r.path("X.COM").c_str(), 0755); }, "Permission denied"));
  // The look-up passes over a directory of that name.
  f.push_back(p01("ProgramIsADirectoryFoundByName", "X.COM",
                  [](Scene& r) { ::mkdir(r.path("X.COM").c_str(), 0755); },
                  "No such file or directory"));
  f.push_back(p01("ProgramScriptWithAMissingInterpreter", "X.COM",
                  [](Scene& r) { r.dir.write("X.COM", "#!/nonexistent/sh\nexit 0\n", 0755); },
                  "No such file or directory"));
  f.push_back(p01("ProgramInAFormatThisSystemCannotRun", "X.COM",
                  [](Scene& r) {
                    r.dir.write("X.COM", std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff", 14) +
                                             std::string(200, '\xcd'), 0755);
                  },
                  "Exec format error"));

  // ---- Files no editor would make ---------------------------------------------
  // A due entry of 5 MB (answered N, CR LF line ends) before a due entry
  // answered R: the date lands on the second entry's own date word.
  f.push_back({"LineOfFiveMegabytes",
               [](Scene& r) {
                 const std::string big =
                     "19920101 1 BIG.COM " + std::string(5 << 20, 'A') + " END\r\n";
                 const std::string sched = big + "20240314 1 X.COM\r\n# end\r\n";
                 r.dir.write("KESTAL.FIL", sched);
                 r.expect("KESTAL.FIL", dated(sched, big.size(), kTodayWord));
                 r.opt.rows = 25;
                 return "";
               },
               {"-b"},
               {{"days ago.", "n"}, {"is scheduled to run today.", "r"}},
               {"Program X.COM", "is scheduled to run today.", "Date Reset...", kComplete},
               {kComplete},
               {"KS ERROR"}});
  f.push_back({"BinaryGarbageAnsweredByEndOfInput",
               [](Scene& r) {
                 r.dir.write("KESTAL.FIL", garbage());
                 r.keep("KESTAL.FIL");
                 r.opt.stdin_file = "/dev/null";
                 return "";
               },
               {"-b"}, {}, {kBanner, kComplete}, {}, {}, true});
  f.push_back({"BinaryGarbageAnsweredR",
               [](Scene& r) {
                 const std::string g = garbage();
                 r.dir.write("KESTAL.FIL", g);
                 r.dir.write("keys", std::string(100000, 'r'));
                 r.opt.stdin_file = r.path("keys");
                 r.check = [g](Scene& s) {
                   EXPECT_GT(date_rewrites(g, kt::read_file(s.path("KESTAL.FIL"))), 10)
                       << "too few dates written for the test to mean much";
                 };
                 return "";
               },
               {"-b"}, {}, {kBanner, "Date Reset...", kComplete}, {}, {}, true});
  return f;
}

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, EndsWithAClearMessageAndLosesNothing) {
  const Fault& f = GetParam();
  kt::TempDir dir;
  Scene r(dir);
  Cleanup unmount{r};
  r.opt.today = kToday;
  r.opt.cwd = dir.path();
  r.opt.env["KESTAL"] = dir.path();
  r.opt.args = f.args;
  const std::string skip = f.setup(r);
  if (HasFatalFailure()) return;
  if (!skip.empty()) GTEST_SKIP() << skip;

  {
    kt::Term t(r.opt);
    for (const Step& k : f.keys) {
      ASSERT_TRUE(t.wait_for(k.wait, 20s))
          << "waiting for \"" << k.wait << "\" (ended by signal " << t.term_signal()
          << "):\n" << t.text();
      ASSERT_TRUE(t.wait_raw()) << "no key wait at \"" << k.wait << "\":\n" << t.text();
      t.settle(100ms);
      ASSERT_TRUE(t.running()) << t.text();
      EXPECT_EQ(t.text().find(kComplete), std::string::npos) << "did not pause:\n" << t.text();
      t.send(k.send);
    }
    ASSERT_TRUE(t.wait_exit(f.keys.empty() ? 5s : 10s)) << "still running:\n" << t.text();
    EXPECT_EQ(t.term_signal(), 0);
    EXPECT_EQ(t.exit_code(), 0);

    const std::string seen = f.in_raw ? t.raw() : flat(t, r.opt.cols);
    std::size_t at = 0;
    for (const std::string& s : f.shown) {
      const std::string want = subst(s, dir.path());
      const std::size_t found = seen.find(want, at);
      EXPECT_NE(found, std::string::npos) << "\"" << want << "\" not shown (in order):\n"
                                          << t.text();
      if (found != std::string::npos) at = found + want.size();
    }
    for (const std::string& s : f.not_shown) {
      EXPECT_EQ(seen.find(subst(s, dir.path())), std::string::npos)
          << "\"" << s << "\" shown:\n" << t.text();
    }
    for (const std::string& s : f.bold) {
      EXPECT_TRUE(highlighted(t, s, r.opt.rows)) << "\"" << s << "\" not highlighted:\n"
                                                 << t.text();
    }
  }

  for (const auto& [path, bytes] : r.files) {
    struct stat st;
    const bool there = ::lstat(path.c_str(), &st) == 0;
    if (!bytes) {
      EXPECT_FALSE(there) << path << " exists";
      continue;
    }
    ASSERT_TRUE(there) << path << " is gone";
    const std::string now = kt::read_file(path);
    EXPECT_EQ(now.size(), bytes->size()) << path;
    EXPECT_TRUE(now == *bytes) << path << " holds other bytes"
                               << (now.size() < 200 ? ":\n" + now : std::string());
  }
  if (r.stderr_text) {
    EXPECT_EQ(kt::read_file(r.opt.stderr_file), *r.stderr_text);
  }
  if (r.check) r.check(r);
}

INSTANTIATE_TEST_SUITE_P(All, Faults, ::testing::ValuesIn(faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
