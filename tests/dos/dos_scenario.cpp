// KESTAL.EXE as a DOS user meets it: called from the boot batch file
// (DOSBox's [autoexec]) and answered at the keyboard; a generated schedule
// whose bytes after -b -nop are the Linux build's after the same run on the
// same day; and the package, unpacked onto drive C: and run from there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "detached.h"
#include "dosbox.h"
#include "launch.h"
#include "schedule_model.h"
#include "screen.h"

namespace {

using kd::Case;
using kd::Dos;

TEST(DosScenario, CalledAtBootFromAutoexecAndAnsweredByKeys) {
  KD_REQUIRE_DOS();
  Dos dos;
  const std::string file =
      "; what runs at boot\r\n"
      "19920101 14 CHKDSK.COM /F\r\n"
      "19920119 14 LATER.COM\r\n"
      "19920110 7 BACKUP.BAT C: D:\r\n";
  Case& c = dos.add("C:\\KESTAL.EXE -B");
  c.from_autoexec = true;
  c.clear_screen = false;  // whatever DOSBox showed at start stays above
  c.files["KESTAL.FIL"] = file;
  c.files["CHKDSK.COM"] = kd::rec_com();
  c.files["BACKUP.BAT"] = "@echo off\r\nC:\\REC.COM %1 %2\r\n";
  c.env["KESTAL"] = "C:\\C1";
  c.today = "19920120";
  c.keys = {kd::key('y'), kd::key('r')};
  // A later command of the boot batch still runs.
  Case& after = dos.add("KESTAL -v");
  dos.run();

  ASSERT_EQ(c.waits.size(), 2u);
  const kd::Screen& first = c.waits[0];
  const int q = kd::row_of(first, "Would you like to run this program now?");
  ASSERT_GE(q, 3) << first.all();
  EXPECT_EQ(first.marked(q - 3), "Program {CHKDSK.COM /F      }");
  EXPECT_EQ(first.marked(q - 2), "        was scheduled to run {5} days ago.");
  EXPECT_EQ(first.marked(q), "Would you like to run this program now? ({Y}/{N}/{R})");
  EXPECT_GE(kd::row_of(c.waits[1], "Program BACKUP.BAT C: D:"), 0) << c.waits[1].all();
  EXPECT_GE(kd::row_of(c.screen, "     Date Reset..."), 0) << c.screen.all();
  EXPECT_GE(kd::row_of(c.screen, kt::kComplete), 0) << c.screen.all();
  EXPECT_EQ(c.file("KESTAL.FIL"), kt::dated(kt::dated(file, 21, "19920120"), 21 + 27 + 23, "19920120"));
  EXPECT_EQ(c.runs().size(), 1u) << "CHKDSK.COM ran; BACKUP.BAT was only reset";
  EXPECT_TRUE(after.ran);
  EXPECT_EQ(after.exit_code, 0);
}

// The same generated schedule under both builds on the same day: CR LF and
// LF lines, comments, blank lines, trailing blanks and tabs, entries due
// and not due with intervals of 0 to 400 days, program and batch entries,
// a last line without its line end. ROUGH adds what crosses the DOS build's
// small read buffers: comments of a few kilobytes, entries with hundreds of
// trailing blanks, a NUL byte and a stray CR in comments, and a Ctrl-Z
// after which nothing counts. DUE: the entries the run will date.
std::string generated(std::size_t& due, bool rough) {
  std::mt19937 rng(rough ? 2727 : 27);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> comments = {"; a comment", " 19920101 0 REC.COM leading blank",
                                             "\t19920101 0 REC.COM leading tab", "REM not an entry",
                                             "", "#"};
  const std::time_t now = std::time(nullptr);
  std::string file;
  due = 0;
  bool ended = false;  // by the Ctrl-Z
  for (int i = 0; i < 150; ++i) {
    const std::string end = pick(2) ? "\r\n" : "\n";
    if (rough && i == 140) {
      file += "\x1a";
      ended = true;
    }
    if (rough && pick(8) == 0) {
      std::string comment = "; " + std::string(static_cast<std::size_t>(pick(3000)), 'x');
      if (pick(2)) comment[comment.size() / 2] = '\0';
      if (pick(2)) comment[comment.size() / 3] = '\r';
      file += comment + end;
      continue;
    }
    if (pick(4) == 0) {
      file += comments[pick(static_cast<int>(comments.size()))] + end;
      continue;
    }
    const int ago = pick(801);
    const int interval = pick(401);
    std::time_t then = now - static_cast<std::time_t>(ago) * 86400;
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&then));
    const std::string gap = pick(3) ? " " : pick(2) ? "  " : "\t";
    std::string line = std::string(date) + gap + std::to_string(interval) + gap +
                       (pick(3) ? "REC.COM" : "SUB.BAT");
    for (int a = pick(4); a > 0; --a) line += " arg" + std::to_string(a);
    if (pick(4) == 0) line += pick(2) ? "   " : " \t";
    if (rough && pick(4) == 0) line += std::string(static_cast<std::size_t>(200 + pick(400)), ' ');
    due += !ended && ago >= interval && ago > 0;  // due, and not dated today already
    file += line + (i == 149 ? "" : end);
  }
  return file;
}

TEST(DosScenario, GeneratedScheduleMatchesTheLinuxBuild) {
  KD_REQUIRE_DOS();
  const std::string day = kd::today_word();
  std::size_t due[2] = {0, 0};
  const std::string files[2] = {generated(due[0], false), generated(due[1], true)};

  Dos dos;
  std::vector<Case*> cases;
  for (const std::string& file : files) {
    Case& c = dos.add("KESTAL -b -nop");
    c.files["KESTAL.FIL"] = file;
    c.files["SUB.BAT"] = "@echo off\r\nC:\\REC.COM %1 %2 %3\r\n";
    c.today = day;
    cases.push_back(&c);
  }
  dos.run();

  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n ? "with long lines, NUL, stray CR and Ctrl-Z" : "plain");
    const std::string& file = files[n];
    const Case& c = *cases[n];
    ASSERT_TRUE(c.ran);
    kt::TempDir linux;
    linux.write("KESTAL.FIL", file);
    linux.recorder("REC.COM", "runs.log");
    linux.script("SUB.BAT", "exit 0\n");
    kt::Options o;
    o.args = {"-b", "-nop"};
    o.cwd = linux.path();
    o.env["PATH"] = linux.path() + ":/usr/bin:/bin";
    const kt::Detached r = kt::run_detached(o, "", std::chrono::seconds(60));
    ASSERT_FALSE(r.timed_out);
    if (kt::today_word() != day) GTEST_SKIP() << "the day changed during the test";

    const std::string dos_bytes = c.file("KESTAL.FIL");
    EXPECT_EQ(dos_bytes, linux.read("KESTAL.FIL"));
    // Every due entry got today's date, and nothing else changed.
    std::size_t dated = 0;
    for (const model::Line& l : model::lines(file))
      if (l.entry()) dated += dos_bytes.compare(l.start, 8, day) == 0 && file.compare(l.start, 8, day) != 0;
    EXPECT_EQ(dated, due[n]) << "entries dated";
    EXPECT_EQ(dos_bytes.size(), file.size());
    EXPECT_GT(due[n], 20u) << "a schedule with too few due entries proves little";
  }
}

// The package: KESTAL.ZIP in the FreeDOS layout, unpacked onto C: and its
// BIN\KESTAL.EXE run from there on the sample schedule.
TEST(DosScenario, PackageUnpackedOntoDriveC) {
  KD_REQUIRE_DOS();
  if (kd::kestal_zip().empty())
    GTEST_SKIP() << "no package to test: configure with -DKESTAL_DOS_ZIP=.../KESTAL.ZIP";
  if (!std::ifstream(kd::kestal_zip()).good())
    GTEST_SKIP() << "KESTAL_DOS_ZIP names no readable file (is the package built?): " << kd::kestal_zip();
  kt::TempDir unpacked;
  const std::string unzip = "unzip -q -o '" + kd::kestal_zip() + "' -d '" + unpacked.path() + "'";
  ASSERT_EQ(std::system(unzip.c_str()), 0) << unzip;
  // Its names: 8.3, upper case, every one deflated or stored.
  FILE* p = popen(("unzip -Z1 '" + kd::kestal_zip() + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string n = line;
    while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
    names.push_back(n);
  }
  pclose(p);
  std::string fil;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    if (n.back() == '/') continue;
    std::size_t start = 0;
    for (std::size_t slash; (slash = n.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string part = n.substr(start, slash - start);
      EXPECT_LE(part.size(), 8u);
    }
    const std::string base = n.substr(start);
    const std::size_t dot = base.find('.');
    EXPECT_LE(dot == std::string::npos ? base.size() : dot, 8u);
    if (dot != std::string::npos) {
      EXPECT_LE(base.size() - dot - 1, 3u);
    }
    for (char ch : n) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << "a lower-case name";
    if (base == "KESTAL.FIL") fil = n;
  }
  ASSERT_TRUE(unpacked.exists("APPINFO/KESTAL.LSM"));
  ASSERT_TRUE(unpacked.exists("BIN/KESTAL.EXE"));
  EXPECT_EQ(unpacked.read("BIN/KESTAL.EXE"), kt::read_file(kd::kestal_exe()));
  const std::string lsm = unpacked.read("APPINFO/KESTAL.LSM");
  EXPECT_EQ(lsm.rfind("Begin3\r\n", 0), 0u) << lsm;
  // "Version:", blanks, the version, the line end.
  const std::size_t v = lsm.find("\r\nVersion:");
  ASSERT_NE(v, std::string::npos) << lsm;
  const std::size_t value = lsm.find_first_not_of(' ', v + 10);
  EXPECT_EQ(lsm.substr(value, lsm.find("\r\n", value) - value), KESTAL_VERSION) << lsm;
  EXPECT_NE(lsm.find("\r\nEnd"), std::string::npos) << lsm;
  ASSERT_FALSE(fil.empty()) << "no sample KESTAL.FIL";
  bool manual = false;
  for (const std::string& n : names) {
    if (n.rfind("DOC/KESTAL/", 0) != 0 || n.back() == '/') continue;
    const std::string text = unpacked.read(n);
    manual = manual || text.find("KESTAL.FIL") != std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << n << ": a bare LF at " << i;
      }
  }
  EXPECT_TRUE(manual) << "no manual in DOC\\KESTAL";

  Dos dos;
  for (const std::string& n : names)
    if (n.back() != '/') dos.root_files[n] = unpacked.read(n);
  Case& ver = dos.add("C:\\BIN\\KESTAL.EXE -v");
  Case& list = dos.add("C:\\BIN\\KESTAL.EXE -l");
  std::string fil_dir = "C:\\" + fil.substr(0, fil.rfind('/'));
  for (char& ch : fil_dir) ch = ch == '/' ? '\\' : ch;
  list.env["KESTAL"] = fil.find('/') == std::string::npos ? "C:" : fil_dir;
  list.redirect_stdout = true;
  list.keys = std::vector<std::uint16_t>(4, kd::kEnter);
  dos.run();
  kd::expect_screen(ver.screen, kt::kBannerRows);
  // The listing shows the sample's entries as written.
  const std::string sample = unpacked.read(fil);
  for (const model::Line& l : model::lines(sample))
    if (l.entry()) {
      EXPECT_NE(list.out.find("\r\n" + l.text), std::string::npos) << l.text << "\n" << list.out;
    }
  EXPECT_NE(list.out.find("*** End of file " + list.env["KESTAL"] + "\\KESTAL.FIL ***"), std::string::npos)
      << list.out;
}

}  // namespace
