// kestal -list: the banner and the pauses on the console, the listing on
// standard output; into a pager (a FIFO, a real less) without pauses.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "screen.h"
#include "term.h"

namespace {

using namespace std::chrono_literals;
using namespace kt;

const char kPauseRaw[] = "\n\n\rPress any key to continue...";

// What a bare LF becomes on the pty (ONLCR).
std::string onlcr(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string heading(const std::string& path) {
  return "\n\n*** Listing of file " + path + " ***\n";
}
std::string closing(const std::string& path) {
  return "\n\n*** End of file " + path + " ***";
}

kt::Options list_options(const kt::TempDir& dir) {
  kt::Options o;
  o.args = {"-list"};
  o.env["KESTAL"] = dir.path();
  o.cwd = dir.path();
  o.cols = 160;
  return o;
}

// Pumps until the program has shown its K-th pause and waits for a key.
bool wait_pause(kt::Term& t, std::size_t k) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (count(t.raw(), onlcr(kPauseRaw)) >= k) return t.wait_raw();
    if (!t.running() || std::chrono::steady_clock::now() > deadline) return false;
    t.wait_for("\x01(never shown)", 20ms);
  }
}

// A schedule of comments and entries, and the listing it gives.
const std::string kFile =
    "; Kestal schedule\r\n"
    "19920101 14 CHKDSK.COM /F\r\n"
    "\r\n"
    " 19920101 1 BLANK.COM\r\n"
    "\t19920101 1 TAB.COM\r\n"
    "REM 19920101 1 LETTER.COM\r\n"
    "\xe9" "19920101 1 HIGH.COM\r\n"
    "19921399 0\tTAB\tSEPARATED.BAT 1 2 3 4 5 6 7 8 9 10\r\n"
    "2\r\n"
    "19930101 7 UNIX.BAT\n"
    "# comment\n"
    "00000000 3 LAST.EXE\r\n"
    "\x1a"
    "19940101 1 AFTERZ.COM\r\n";
const std::vector<std::string> kShown = {
    "19920101 14 CHKDSK.COM /F",
    "19921399 0\tTAB\tSEPARATED.BAT 1 2 3 4 5 6 7 8 9 10",
    "2",
    "19930101 7 UNIX.BAT",
    "00000000 3 LAST.EXE",
};

std::string expected_stdout(const std::string& path, const std::vector<std::string>& shown,
                            const std::set<std::size_t>& pause_after = {}) {
  std::string s = heading(path);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    s += "\n" + shown[i];
    if (pause_after.count(i + 1)) s += "\n";
  }
  return s + closing(path);
}

TEST(List, ToAFileAndOnTheTerminal_NoFakeTime) {
  kt::TempDir dir;
  const std::string path = dir.write("KESTAL.FIL", kFile);
  const std::string want = expected_stdout(path, kShown);

  {  // Standard output redirected: the file gets the listing byte for byte,
     // the screen only the banner.
    kt::Options o = list_options(dir);
    o.stdout_file = dir / "out.txt";
    kt::Term t(o);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(kt::read_file(o.stdout_file), want);
    expect_screen(t, kBannerRows);
    EXPECT_EQ(count(t.raw(), "Press any key"), 0u);
  }
  {  // On the terminal: the same bytes, in one piece between the banner and
     // the line feed of the end.
    kt::Term t(list_options(dir));
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 0);
    const std::string& raw = t.raw();
    const std::size_t at = raw.find(onlcr(want));
    ASSERT_NE(at, std::string::npos) << raw;
    EXPECT_LT(raw.find(kNotice), at);

    // The listing is in normal intensity, a tab taken to the next tab stop;
    // nothing after Ctrl-Z; the shell gets column 1.
    const std::vector<std::string> rows = with_banner({
        "",
        "*** Listing of file " + path + " ***",
        "",
        "19920101 14 CHKDSK.COM /F",
        "19921399 0      TAB     SEPARATED.BAT 1 2 3 4 5 6 7 8 9 10",
        "2",
        "19930101 7 UNIX.BAT",
        "00000000 3 LAST.EXE",
        "",
        "*** End of file " + path + " ***",
    });
    expect_screen(t, rows);
    EXPECT_EQ(t.cursor_row(), static_cast<int>(rows.size()));
    EXPECT_EQ(t.cursor_col(), 0);
  }
}

TEST(List, EmptyFileAndCommentsOnly_NoFakeTime) {
  for (const char* bytes : {"", "; one\r\n\r\n two\r\n"}) {
    kt::TempDir dir;
    const std::string path = dir.write("KESTAL.FIL", bytes);
    kt::Options o = list_options(dir);
    o.stdout_file = dir / "out.txt";
    kt::Term t(o);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(kt::read_file(o.stdout_file), heading(path) + closing(path));
  }
}

TEST(List, LongLineIsOneEntry_NoFakeTime) {
  kt::TempDir dir;
  const std::string longline = "19920101 1 LONG.COM " + std::string(130, 'a') + "Z";
  ASSERT_GT(longline.size(), 97u);
  std::string bytes;
  std::vector<std::string> shown;
  // 17 short entries and the long one: the 18th entry brings the pause.
  for (int i = 1; i <= 17; ++i) {
    shown.push_back("19920101 1 P" + std::to_string(i) + ".COM");
    bytes += shown.back() + "\r\n";
  }
  shown.push_back(longline);
  bytes += longline + "\r\n" + "19920101 1 NEXT.COM\r\n";
  shown.push_back("19920101 1 NEXT.COM");
  const std::string path = dir.write("KESTAL.FIL", bytes);

  kt::Options o = list_options(dir);
  o.cols = 80;
  o.stdout_file = dir / "out.txt";
  kt::Term t(o);
  ASSERT_TRUE(wait_pause(t, 1));
  t.send("x");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(count(t.raw(), onlcr(kPauseRaw)), 1u);
  EXPECT_EQ(kt::read_file(o.stdout_file), expected_stdout(path, shown, {18}));
}

struct PauseCase {
  int entries;
  std::vector<int> pauses;  // after which entries
};

// N entries P01..PN with comment lines between them, which never count.
std::string paged_file(int n, std::vector<std::string>& shown) {
  const char* comments[] = {"; c\r\n", "\r\n", " 19920101 1 NO.COM\r\n", "\t1\r\n", "x\n"};
  std::string bytes = "; head\r\n";
  shown.clear();
  for (int i = 1; i <= n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "19920101 %d P%02d.COM /A", i, i);
    shown.push_back(name);
    bytes += shown.back() + "\r\n";
    if (i % 4 == 0) bytes += comments[(i / 4) % 5];
    if (i % 7 == 0) bytes += comments[(i / 7) % 5];
  }
  return bytes;
}

TEST(List, PausesOnTheTerminal_NoFakeTime) {
  const PauseCase cases[] = {{17, {}}, {18, {18}}, {19, {18}}, {38, {18, 38}}, {39, {18, 38}}};
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    kt::TempDir dir;
    std::vector<std::string> shown;
    const std::string path = dir.write("KESTAL.FIL", paged_file(c.entries, shown));
    kt::Term t(list_options(dir));
    for (std::size_t k = 0; k < c.pauses.size(); ++k) {
      ASSERT_TRUE(wait_pause(t, k + 1)) << "pause " << k + 1;
      t.settle(30ms);
      // Everything up to this entry is on the screen, nothing after it.
      char last[32], after[32];
      std::snprintf(last, sizeof last, "P%02d.COM", c.pauses[k]);
      std::snprintf(after, sizeof after, "P%02d.COM", c.pauses[k] + 1);
      EXPECT_NE(row_with(t, last), -1);
      EXPECT_EQ(row_with(t, after), -1);
      EXPECT_EQ(row_with(t, "End of file"), -1);
      EXPECT_EQ(t.row(t.cursor_row()), kPause);
      EXPECT_LT(row_with(t, last), t.cursor_row());
      EXPECT_TRUE(t.running());
      t.send("x");
    }
    ASSERT_TRUE(t.wait_exit()) << "still waiting after " << c.pauses.size() << " keys";
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(count(t.raw(), onlcr(kPauseRaw)), c.pauses.size());

    // Standard output and the pauses interleave in order.
    std::set<std::size_t> after(c.pauses.begin(), c.pauses.end());
    std::string want = onlcr(heading(path));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      want += onlcr("\n" + shown[i]);
      if (after.count(i + 1)) want += onlcr(kPauseRaw) + "x" + onlcr("\n");
    }
    want += onlcr(closing(path));
    EXPECT_NE(t.raw().find(want), std::string::npos) << t.raw();
  }
}

TEST(List, PausesWithOutputToAFile_NoFakeTime) {
  const PauseCase cases[] = {{18, {18}}, {19, {18}}, {38, {18, 38}}, {39, {18, 38}}, {58, {18, 38, 58}}};
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    kt::TempDir dir;
    std::vector<std::string> shown;
    const std::string path = dir.write("KESTAL.FIL", paged_file(c.entries, shown));
    kt::Options o = list_options(dir);
    o.stdout_file = dir / "out.txt";
    kt::Term t(o);
    for (std::size_t k = 0; k < c.pauses.size(); ++k) {
      ASSERT_TRUE(wait_pause(t, k + 1)) << "pause " << k + 1;
      t.send("x");
    }
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(count(t.raw(), onlcr(kPauseRaw)), c.pauses.size());
    std::set<std::size_t> after(c.pauses.begin(), c.pauses.end());
    EXPECT_EQ(kt::read_file(o.stdout_file), expected_stdout(path, shown, after));
    // The screen holds the banner and the pauses with their keys only.
    std::vector<std::string> screen = kBannerRows;
    for (std::size_t k = 0; k < c.pauses.size(); ++k)
      screen.insert(screen.end(), {"", kPause + "x"});
    expect_screen(t, screen);
  }
}

// ---- Cannot open the file ------------------------------------------------------

struct OpenFailure {
  const char* name;
  void (*make)(const kt::TempDir& dir);
  bool unprivileged;
};

TEST(List, CannotOpenIsError2AfterTheBanner_NoFakeTime) {
  const OpenFailure cases[] = {
      {"missing file", [](const kt::TempDir&) {}, false},
      {"directory", [](const kt::TempDir& d) {
         ASSERT_EQ(mkdir((d / "KESTAL.FIL").c_str(), 0755), 0);
       }, false},
      {"FIFO", [](const kt::TempDir& d) {
         ASSERT_EQ(mkfifo((d / "KESTAL.FIL").c_str(), 0666), 0);
       }, false},
      {"read-only file", [](const kt::TempDir& d) {
         d.write("KESTAL.FIL", "19920101 14 CHKDSK.COM /F\r\n", 0444);
       }, true},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    kt::TempDir dir;
    c.make(dir);
    kt::Options o = list_options(dir);
    o.stdout_file = dir / "out.txt";
    o.unprivileged = c.unprivileged;
    kt::Term t(o);
    ASSERT_TRUE(t.wait_exit(5s)) << "the program hangs";
    EXPECT_EQ(t.exit_code(), 0);
    expect_screen(t, with_banner({"", kt::message("002", {dir.path() + "/KESTAL.FIL"})}));
    EXPECT_NE(t.raw().find('\a'), std::string::npos);
    EXPECT_EQ(kt::read_file(o.stdout_file), "");
  }
}

// The same user can list a file that it may write: the refusal above comes
// from the file's mode, not from the unprivileged run.
TEST(List, UnprivilegedUserListsAWritableFile_NoFakeTime) {
  kt::TempDir dir;
  const std::string path = dir.write("KESTAL.FIL", "19920101 14 CHKDSK.COM /F\r\n", 0666);
  kt::Options o = list_options(dir);
  o.stdout_file = dir / "out.txt";
  o.unprivileged = true;
  kt::Term t(o);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(kt::read_file(o.stdout_file),
            expected_stdout(path, {"19920101 14 CHKDSK.COM /F"}));
  expect_screen(t, kBannerRows);
}

// ---- The listing into a pager ---------------------------------------------------------

// A schedule of N entries, and what the listing writes for it on standard
// output when that is a file (a line end after each pause included).
std::string long_schedule(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "19900101 1 E" + std::to_string(100 + i) + ".COM\n";
  return s;
}
std::string listing_bytes(const std::string& path, int n) {
  std::string out = "\n\n*** Listing of file " + path + " ***\n";
  int j = 5;
  for (int i = 0; i < n; ++i) {
    out += "\n19900101 1 E" + std::to_string(100 + i) + ".COM";
    if (++j >= 23) {
      out += "\n";
      j = 3;
    }
  }
  return out + "\n\n*** End of file " + path + " ***";
}

// Standard output a FIFO: a pager reads it and owns the terminal, so the
// listing neither shows its pause nor waits for a key, and writes the
// bytes a file would get.
TEST(ListingIntoAPager, AFifoGetsTheFileBytesWithoutPauses_NoFakeTime) {
  TempDir dir;
  const std::string path = dir.write("KESTAL.FIL", long_schedule(50));
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int rfd = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  Options o = options_in(dir, {"-l"});
  o.stdout_file = dir / "pipe";
  o.rows = 25;
  Term t(o);
  std::string got;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(rfd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (n == 0 && !t.running()) break;
    if (n <= 0) t.wait_for("\x01(never shown)", 20ms);
  }
  close(rfd);
  ASSERT_TRUE(t.wait_exit(1s)) << "the listing waited for a key:\n" << t.text();
  EXPECT_EQ(got, listing_bytes(path, 50));
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << t.text();
}

// Standard output a socket, as a pager started by some other tool may
// read it: no pause either, and the bytes a file would get.
TEST(ListingIntoAPager, ASocketGetsTheFileBytesWithoutPauses_NoFakeTime) {
  TempDir dir;
  const std::string path = dir.write("KESTAL.FIL", long_schedule(50));
  Options o = options_in(dir, {});
  o.rows = 25;
  // The listing's standard output is one end of a socket pair, read to
  // the file out from the other end; the terminal keeps the rest.
  o.program = "python3";
  o.args = {"-c",
            "import socket, subprocess, sys\n"
            "a, b = socket.socketpair()\n"
            "p = subprocess.Popen([sys.argv[1], '-l'], stdout=a)\n"
            "a.close()\n"
            "with open('out', 'wb') as f:\n"
            "    for chunk in iter(lambda: b.recv(65536), b''):\n"
            "        f.write(chunk)\n"
            "sys.exit(p.wait())\n",
            kt::kestal_bin()};
  Term t(o);
  ASSERT_TRUE(t.wait_exit(10s)) << "the listing waited for a key:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(dir.read("out"), listing_bytes(path, 50));
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << t.text();
}

// The real thing: the listing piped into less on a terminal, paged and
// quit; the terminal's modes are those the shell had before.
TEST(ListingIntoAPager, LessLeavesTheTerminalAsItWas_NoFakeTime) {
  ASSERT_EQ(::access("/usr/bin/less", X_OK), 0) << "needs less (Debian package less)";
  TempDir dir;
  dir.write("KESTAL.FIL", long_schedule(60));
  Options o = options_in(dir, {});
  o.rows = 25;
  o.env["LESSHISTFILE"] = "-";
  o.env["LESS"] = std::nullopt;
  o.program = "/bin/sh";
  o.args = {"-c", "stty -g > before; \"$0\" -l | less; stty -g > after; echo done", kt::kestal_bin()};
  Term t(o);
  ASSERT_TRUE(t.wait_for("E115.COM")) << t.text();
  t.settle();
  t.send(" ");
  ASSERT_TRUE(t.wait_for("E140.COM")) << t.text();
  t.settle();
  t.send("q");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.raw().find("Press any key"), std::string::npos) << t.text();
  EXPECT_EQ(dir.read("after"), dir.read("before"));
  EXPECT_NE(dir.read("before"), "");
}

// A terminal that ignores CR (stty igncr): Enter still ends a pause.
TEST(ListingPause, EnterContinuesOnATerminalThatIgnoresCr_NoFakeTime) {
  TempDir dir;
  dir.write("KESTAL.FIL", long_schedule(30));
  Options o = through_shell(options_in(dir, {"-l"}), "stty igncr");
  o.rows = 25;
  o.stdout_file = dir / "out";
  Term t(o);
  ASSERT_TRUE(t.wait_for(kt::kPause)) << t.text();
  t.settle();
  t.send("\r");
  ASSERT_TRUE(t.wait_exit(5s)) << "Enter did not end the pause:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);
}

}  // namespace
