// kestal -edit: the user's editor on the schedule path, then the banner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"
#include "term.h"

namespace {

using namespace std::chrono_literals;
using namespace kt;

// RAW without its CSI sequences (intensity changes).
std::string strip_csi(const std::string& raw) {
  // Only the final byte of a sequence (0x40 to 0x7e) ends the skip, and the loop's own ++i then
  // steps past it: in "\x1b[1mA" the index goes from 0 to 2, stops on 'm' at 3, and 'A' at 4 is
  // the first byte kept. An unfinished sequence is dropped up to the end of the text; an escape
  // without '[' is copied.
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      continue;
    }
    out += raw[i];
  }
  return out;
}

// KESTAL and the current directory are the same place, so a test may unset KESTAL and still expect
// the same schedule path. Standard error goes to a file, which keeps the program's "KESTAL.EXE:
// ..." lines off the screens compared here.
kt::Options edit_options(const kt::TempDir& dir) {
  kt::Options o;
  o.args = {"-edit"};
  o.env["KESTAL"] = dir.path();
  o.cwd = dir.path();
  o.cols = 160;
  o.stderr_file = dir / "err.txt";
  return o;
}

// The banner comes last: nothing but the line feed of the end after it.
void expect_banner_last(const kt::Term& t) {
  const std::string raw = t.raw();
  // The last occurrence counts, so text after an earlier notice cannot fail the check. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  const std::size_t at = raw.rfind(kNotice);
  ASSERT_NE(at, std::string::npos) << raw;
  EXPECT_EQ(strip_csi(raw.substr(at + kNotice.size())), "\r\n");
  EXPECT_EQ(t.row(row_with(t, kBanner) + 1), kNotice);
  // Highlighting must be switched off again by the end, or the shell's next output would inherit
  // it.
  EXPECT_FALSE(t.pen_bold());
}

// P02 with its text, highlighted, after the tone and what the editor
// showed (BEFORE), then the banner.
void expect_p02(const kt::Term& t, const std::string& inside,
                std::vector<std::string> before = {"", ""}) {
  // The two line feeds after the tone leave two blank rows, so the message lands on the third row
  // of an empty screen. One line of editor output moves it down to the fourth, hence
  // {"EDITOR-RAN", "", ""}.
  std::vector<std::string> screen = std::move(before);
  // INSIDE is the editor and the schedule path, one blank between.
  const std::size_t blank = inside.find(' ');
  // The split is at the first blank, so INSIDE must contain one. An empty editor gives "" and the
  // path; "ed -x DIR/KESTAL.FIL" gives "ed" and "-x DIR/KESTAL.FIL".
  const std::string p02 = kt::message("P02", {inside.substr(0, blank), inside.substr(blank + 1)});
  screen.insert(screen.end(), {"{" + p02 + "}", ""});
  screen.insert(screen.end(), kBannerRows.begin(), kBannerRows.end());
  expect_screen(t, screen);
  const std::size_t bell = t.raw().find('\a');
  ASSERT_NE(bell, std::string::npos);
  // This compares positions only; the screen comparison above is what proves that the message is
  // there.
  EXPECT_LT(bell, t.raw().find("KS ERROR P02"));
  expect_banner_last(t);
}

TEST(Edit, EditorUnsetIsError5BeforeAnythingElse_NoFakeTime) {
  kt::TempDir dir;
  kt::Options o = edit_options(dir);
  // nullopt removes the variable, while "" would leave it set and lead to P02 instead of this
  // error.
  o.env["EDITOR"] = std::nullopt;
  kt::Term t(o);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  const std::string raw = t.raw();
  const std::size_t at = raw.find(kt::message("005"));
  ASSERT_NE(at, std::string::npos) << raw;
  // Before it only the tone and its line feeds; no banner anywhere.
  EXPECT_EQ(strip_csi(raw.substr(0, at)), "\a\r\n\r\n\r");
  EXPECT_EQ(raw.find(kVersionString), std::string::npos);
  EXPECT_EQ(kt::read_file(o.stderr_file), "");
  EXPECT_FALSE(dir.exists("KESTAL.FIL"));
}

struct ArgCase {
  const char* name;
  bool kestal_set;
  bool file_exists;
  bool on_path;  // EDITOR is a bare name found along PATH
};

TEST(Edit, EditorGetsTheSchedulePathAsItsOnlyArgument_NoFakeTime) {
  const ArgCase cases[] = {
      {"KESTAL set, no file yet", true, false, false},
      {"KESTAL set, file there", true, true, false},
      {"KESTAL unset: current directory", false, false, false},
      {"editor found along PATH", true, false, true},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    kt::TempDir dir;   // the schedule's directory
    kt::TempDir tools;  // the editor's
    const std::string editor = tools.recorder("bin/myedit", "log");
    if (c.file_exists) dir.write("KESTAL.FIL", "19920101 14 CHKDSK.COM /F\r\n");
    kt::Options o = edit_options(dir);
    // The expected path stays the same, because the program falls back on the current directory
    // and still passes a full path.
    if (!c.kestal_set) o.env["KESTAL"] = std::nullopt;
    if (c.on_path) {
      o.env["EDITOR"] = "myedit";
      o.env["PATH"] = tools / "bin" + ":/usr/bin:/bin";
    } else {
      o.env["EDITOR"] = editor;
    }
    kt::Term t(o);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 0);
    // One block closed by "--" means one run. The first line is the editor's full path even when
    // EDITOR held just "myedit".
    EXPECT_EQ(tools.read("log"), "[" + editor + "]\n[" + dir.path() + "/KESTAL.FIL]\n--\n");
    // A missing schedule is no error here, and the program must not create it: that is left to the
    // editor.
    EXPECT_EQ(dir.exists("KESTAL.FIL"), c.file_exists);
    EXPECT_EQ(kt::read_file(o.stderr_file), "");
    EXPECT_EQ(t.raw().find("KS ERROR"), std::string::npos);
    EXPECT_EQ(t.raw().find('\a'), std::string::npos);
    expect_screen(t, kBannerRows);
    expect_banner_last(t);
  }
}

TEST(Edit, WholeValueIsOneProgramName_NoFakeTime) {
  kt::TempDir dir;
  kt::TempDir tools;
  // Splitting "ed -x" at the blank would find this script along PATH and leave a log, so the
  // missing log shows that the value was looked up whole.
  tools.recorder("bin/ed", "log");  // what a split value would start
  kt::Options o = edit_options(dir);
  o.env["EDITOR"] = "ed -x";
  o.env["PATH"] = tools / "bin" + ":/usr/bin:/bin";
  kt::Term t(o);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_FALSE(tools.exists("log"));
  EXPECT_EQ(kt::read_file(o.stderr_file), "KESTAL.EXE: No such file or directory\n");
  expect_p02(t, "ed -x " + dir.path() + "/KESTAL.FIL");
}

TEST(Edit, EmptyEditorIsSetButCannotStart_NoFakeTime) {
  kt::TempDir dir;
  kt::Options o = edit_options(dir);
  o.env["EDITOR"] = "";
  kt::Term t(o);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(kt::read_file(o.stderr_file), "KESTAL.EXE: No such file or directory\n");
  // The blank at the front stands after an empty editor name.
  expect_p02(t, " " + dir.path() + "/KESTAL.FIL");
}

TEST(Edit, EditorFailingIsReportedAfterItEnded_NoFakeTime) {
  struct Fail {
    const char* name;
    std::string body;
    std::string error;
  };
  const Fail cases[] = {
      {"exit status 1", "echo EDITOR-RAN\nexit 1\n", "KESTAL.EXE: exit status 1\n"},
      {"exit status 3", "echo EDITOR-RAN\nexit 3\n", "KESTAL.EXE: exit status 3\n"},
      {"killed", "echo EDITOR-RAN\nkill -TERM $$\n",
       "KESTAL.EXE: ended by signal 15 (Terminated)\n"},
  };
  for (const Fail& c : cases) {
    SCOPED_TRACE(c.name);
    kt::TempDir dir;
    const std::string editor = dir.script("failedit", c.body);
    kt::Options o = edit_options(dir);
    o.env["EDITOR"] = editor;
    kt::Term t(o);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(kt::read_file(o.stderr_file), c.error);
    EXPECT_LT(t.raw().find("EDITOR-RAN"), t.raw().find('\a'));
    expect_p02(t, editor + " " + dir.path() + "/KESTAL.FIL", {"EDITOR-RAN", "", ""});
  }
}

TEST(Edit, BannerOnlyAfterTheEditorEnded_NoFakeTime) {
  kt::TempDir dir;
  // The pause gives a program that does not wait for its editor time to print the banner too
  // early, between the two lines.
  const std::string editor = dir.script(
      "slowedit", "echo EDITOR-START\nsleep 0.2\necho EDITOR-END\nexit 0\n");
  kt::Options o = edit_options(dir);
  o.env["EDITOR"] = editor;
  kt::Term t(o);
  ASSERT_TRUE(t.wait_exit());
  const std::string raw = t.raw();
  const std::size_t end = raw.find("EDITOR-END");
  ASSERT_NE(end, std::string::npos);
  // The search finds the first banner, so one printed early fails even if another follows at the
  // end.
  EXPECT_GT(raw.find(kBanner), end);
  // Nothing of the program before the editor's own output.
  EXPECT_EQ(strip_csi(raw.substr(0, raw.find("EDITOR-START"))), "");
  std::vector<std::string> screen = {"EDITOR-START", "EDITOR-END"};
  screen.insert(screen.end(), kBannerRows.begin(), kBannerRows.end());
  expect_screen(t, screen);
  EXPECT_EQ(kt::read_file(o.stderr_file), "");
  EXPECT_EQ(raw.find("KS ERROR"), std::string::npos);
  expect_banner_last(t);
}

// An editor is interactive: it has the terminal, in its usual modes.
TEST(Edit, EditorReadsTheTerminal_NoFakeTime) {
  kt::TempDir dir;
  const std::string editor = dir.script(
      "askedit", "printf 'EDIT> '\nread line\necho \"got $line\" > \"$1.log\"\n");
  kt::Options o = edit_options(dir);
  o.env["EDITOR"] = editor;
  kt::Term t(o);
  // Typing starts only once the prompt shows that the script is running, so the keys are meant for
  // its read.
  ASSERT_TRUE(t.wait_for("EDIT>"));
  // The Enter key sends a carriage return, which the terminal's usual input mode turns into the
  // newline that ends the script's read. Without that translation the read would not finish and
  // the exit wait would fail.
  t.send("hello\r");
  ASSERT_TRUE(t.wait_exit());
  // The script names its log after its first argument, so finding it beside the schedule also
  // confirms the path passed.
  EXPECT_EQ(dir.read("KESTAL.FIL.log"), "got hello\n");
  // The line echoed by the terminal.
  std::vector<std::string> screen = {"EDIT> hello"};
  screen.insert(screen.end(), kBannerRows.begin(), kBannerRows.end());
  expect_screen(t, screen);
  expect_banner_last(t);
}

}  // namespace
