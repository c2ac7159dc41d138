// KESTAL.EXE under DOSBox: the fixed screens (the usage line, the banner,
// both help pages and the wait between them), --help and --version, and
// the numbered error reports with their placement. Each screen is read from
// video memory, character and intensity, and checked against the texts the
// Linux tests expect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "dosbox.h"
#include "screen.h"

namespace {

using kd::Case;
using kd::Dos;

// The cursor stands at the start of row ROW.
void expect_cursor_at_start(const kd::Screen& s, int row) {
  EXPECT_EQ(s.row, row) << s.all_marked();
  EXPECT_EQ(s.col, 0);
}

TEST(DosScreens, UsageLineAndBanner) {
  KD_REQUIRE_DOS();
  Dos dos;
  Case& usage = dos.add("KESTAL");
  Case& ver = dos.add("KESTAL -v");
  Case& ver_long = dos.add("KESTAL -VER");
  Case& late_ver = dos.add("KESTAL -b -nop -v");
  dos.run();

  kd::expect_screen(usage.screen, kt::usage_screen());
  expect_cursor_at_start(usage.screen, 7);
  for (Case* c : {&ver, &ver_long, &late_ver}) {
    SCOPED_TRACE(c->command);
    kd::expect_screen(c->screen, kt::kBannerRows);
    // "\n\r" after the banner, then the line feed of the way out.
    expect_cursor_at_start(c->screen, 4);
  }
  for (Case* c : {&usage, &ver, &ver_long, &late_ver}) {
    EXPECT_EQ(c->exit_code, 0) << c->command;
    EXPECT_TRUE(c->waits.empty()) << c->command << " waited for a key";
  }
}

// Every spelling shows page 1, waits for exactly one key (any key) with
// nothing of its own written before the wait, then page 2 on a cleared
// screen, and ends without another wait.
TEST(DosScreens, HelpPagesAndTheirKeyWait) {
  KD_REQUIRE_DOS();
  Dos dos;
  const std::vector<std::string> words = {"-help", "-h", "-?", "?", "-HELP", "-H"};
  const std::string keys = "x \r7qZ";
  std::vector<Case*> cases;
  for (std::size_t i = 0; i < words.size(); ++i) {
    Case& c = dos.add("KESTAL " + words[i]);
    c.keys = {kd::key(keys[i])};
    cases.push_back(&c);
  }
  dos.run();
  for (Case* c : cases) {
    SCOPED_TRACE(c->command);
    EXPECT_EQ(c->exit_code, 0);
    ASSERT_EQ(c->waits.size(), 1u);
    EXPECT_EQ(c->extra_waits, 0);
    kd::expect_screen(c->waits[0], kt::help_page_1());
    // The wait comes right after "press any key to continue...".
    EXPECT_EQ(c->waits[0].row, 24);
    EXPECT_EQ(c->waits[0].col, static_cast<int>(kt::kHelpPage1End.size()));
    kd::expect_screen(c->screen, kt::help_page_2());
    // Page 2 ends with an empty row and a line end, then the way out's line feed.
    expect_cursor_at_start(c->screen, static_cast<int>(kt::help_page_2().size()) + 2);
  }
}

// --version and --help write to standard output only: nothing on the
// screen, no key wait, status 0, DOS line ends.
TEST(DosScreens, VersionLine) {
  KD_REQUIRE_DOS();
  Dos dos;
  Case& version = dos.add("KESTAL --VERSION");
  version.redirect_stdout = true;
  dos.run();
  EXPECT_EQ(version.out, kt::kBanner + "\r\n");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.waits.empty());
  EXPECT_EQ(version.screen.all(), "") << "console text";
}

TEST(DosScreens, ConventionalHelp) {
  KD_REQUIRE_DOS();
  Dos dos;
  Case& help = dos.add("KESTAL --help");
  help.redirect_stdout = true;
  dos.run();

  int lines = 0;
  for (std::size_t at = 0; at < help.out.size();) {
    const std::size_t end = help.out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF at " << at << ":\n" << help.out;
    EXPECT_EQ(help.out.find('\n', at), end + 1) << "a bare line feed at " << at;
    EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
    at = end + 2;
    ++lines;
  }
  EXPECT_LE(lines, 24) << help.out;
  // The described options, each with a line of its own.
  for (const char* words : {"-boot, -b ", "-noprompt, -nop ", "-list, -l ", "-edit, -e ",
                            "-ver, -v ", "-help, -h, -?, ? ", "--help ", "--version "}) {
    EXPECT_NE(help.out.find("\r\n  " + std::string(words)), std::string::npos)
        << "no line for " << words << " in:\n" << help.out;
  }
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.waits.empty());
  EXPECT_EQ(help.screen.all(), "") << "console text";
}

// The numbered errors: the report in normal intensity after an empty row
// (after the banner where the action shows one), the row below it empty,
// the cursor at the start of the row after that, status 0, and nothing
// started or written.
TEST(DosScreens, ErrorReportsAndTheirPlacement) {
  KD_REQUIRE_DOS();
  const std::string schedule = "19920101 0 REC.COM\r\n";
  struct Report {
    std::string command;
    bool with_file;
    std::string env_name, env_value;
    bool banner;
    std::string id;      // the message
    std::string path;    // the schedule path it names: "" = none, "*" = the case's own
  };
  const std::vector<Report> table = {
      {"KESTAL -x", true, "", "", false, "001", ""},
      {"KESTAL /?", true, "", "", false, "001", ""},
      {"KESTAL -boot extra", true, "", "", false, "001", ""},
      {"KESTAL --boot", true, "", "", false, "001", ""},
      {"KESTAL -nop", true, "", "", false, "006", ""},
      {"KESTAL -noprompt -NOP", true, "", "", false, "006", ""},
      {"KESTAL -e", true, "", "", false, "005", ""},
      {"KESTAL -b", false, "", "", true, "002", "*"},
      {"KESTAL -l", false, "", "", true, "002", "*"},
      {"KESTAL -b", true, "KESTAL", "C:\\NOWHERE", true, "002", "C:\\NOWHERE\\KESTAL.FIL"},
  };
  Dos dos;
  std::vector<Case*> cases;
  for (const Report& r : table) {
    Case& c = dos.add(r.command);
    if (r.with_file) c.files["KESTAL.FIL"] = schedule;
    if (!r.env_name.empty()) c.env[r.env_name] = r.env_value;
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Report& r = table[i];
    const Case& c = *cases[i];
    SCOPED_TRACE(r.command + (r.env_name.empty() ? "" : " with " + r.env_name + "=" + r.env_value));
    const std::string path = r.path == "*" ? c.dir + "\\KESTAL.FIL" : r.path;
    const std::string text = path.empty() ? kt::message(r.id) : kt::message(r.id, {path});
    const std::vector<std::string> rows =
        r.banner ? kt::with_banner({"", text}) : std::vector<std::string>{"", "", text};
    kd::expect_screen(c.screen, rows);
    expect_cursor_at_start(c.screen, static_cast<int>(rows.size()) + 1);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_TRUE(c.waits.empty());
    EXPECT_TRUE(c.runs().empty()) << "something was started";
    if (r.with_file) {
      EXPECT_EQ(c.file("KESTAL.FIL"), schedule);
    }
  }
}

// A schedule DOS may not write is error 2 for the boot run and the listing
// alike (DOSBox runs as a user who cannot write it), and is left as it is.
TEST(DosScreens, ReadOnlyScheduleIsError2) {
  KD_REQUIRE_DOS();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run DOSBox as another user";
  const std::string schedule = "19920101 0 REC.COM\r\n";
  Dos dos;
  dos.unprivileged = true;
  std::vector<Case*> cases;
  for (const char* command : {"KESTAL -b", "KESTAL -l"}) {
    Case& c = dos.add(command);
    c.files["KESTAL.FIL"] = schedule;
    c.read_only = {"KESTAL.FIL"};
    c.redirect_stdout = true;
    cases.push_back(&c);
  }
  dos.run();
  for (const Case* c : cases) {
    SCOPED_TRACE(c->command);
    kd::expect_screen(c->screen, kt::with_banner({"", kt::message("002", {c->dir + "\\KESTAL.FIL"})}));
    EXPECT_EQ(c->out, "") << "the listing began";
    EXPECT_TRUE(c->runs().empty());
    EXPECT_EQ(c->file("KESTAL.FIL"), schedule);
  }
}

}  // namespace
