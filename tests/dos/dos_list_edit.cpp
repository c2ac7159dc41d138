// KESTAL.EXE -l and -e under DOSBox: the listing with its pauses, on the
// screen and redirected to a file (CR LF line ends there, console text on
// the screen only), and the editor found along PATH, with its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dosbox.h"
#include "screen.h"

namespace {

using kd::Case;
using kd::Console;
using kd::Dos;

// A schedule of N entries with comment lines between them (which never
// count), the last entry on a line without a line end; and its entries.
std::string schedule(int n, std::vector<std::string>& entries) {
  std::string file = "; a comment\r\n";
  for (int i = 1; i <= n; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "199201%02d", i % 28 + 1);
    const std::string e = date + (" " + std::to_string(i)) + " PROG" + std::to_string(i) + ".COM arg\targ";
    entries.push_back(e);
    file += e + (i < n ? "\r\n" : "");
    if (i % 7 == 0 && i < n) file += " 19920101 1 NOT.COM\r\n\r\n";
  }
  return file;
}

void banner(Console& con) { con.marked("\n\r{" + kt::kBanner + "}\n\r{" + kt::kNotice + "}"); }

// What -l writes to standard output for ENTRIES of the file PATH, with a
// pause after the 18th entry and after every 20th after it.
std::string listing(const std::string& path, const std::vector<std::string>& entries) {
  std::string out = "\r\n\r\n*** Listing of file " + path + " ***\r\n";
  int j = 5;
  for (const std::string& e : entries) {
    out += "\r\n" + e;
    if (++j >= 23) out += "\r\n", j = 3;
  }
  return out + "\r\n\r\n*** End of file " + path + " ***";
}

TEST(DosList, PausesRedirectedAndOnTheScreen) {
  KD_REQUIRE_DOS();
  Dos dos;
  std::vector<std::string> e39, e19;
  const std::string f39 = schedule(39, e39), f19 = schedule(19, e19);
  Case& to_file = dos.add("KESTAL -l");
  to_file.files["KESTAL.FIL"] = f39;
  to_file.redirect_stdout = true;
  to_file.keys = {kd::key('a'), kd::key('b')};
  Case& on_screen = dos.add("KESTAL -LIST");
  on_screen.files["KESTAL.FIL"] = f19;
  on_screen.keys = {kd::key('c')};
  dos.run();

  {
    SCOPED_TRACE("to a file");
    EXPECT_EQ(to_file.out, listing(to_file.dir + "\\KESTAL.FIL", e39));
    ASSERT_EQ(to_file.waits.size(), 2u);
    Console con;
    banner(con);
    con.write("\n\n\r" + kt::kPause);
    kd::expect_screen(to_file.waits[0], con.rows());
    con.write("a\n\n\r" + kt::kPause);
    kd::expect_screen(to_file.waits[1], con.rows());
    con.write("b\n");
    kd::expect_screen(to_file.screen, con.rows());
    EXPECT_EQ(to_file.file("KESTAL.FIL"), f39) << "the listing wrote to the schedule";
  }
  {
    SCOPED_TRACE("on the screen");
    // Standard output and the console in the order written.
    const std::string path = on_screen.dir + "\\KESTAL.FIL";
    Console con;
    banner(con);
    con.write("\r\n\r\n*** Listing of file " + path + " ***\r\n");
    for (int i = 0; i < 18; ++i) con.write("\r\n" + e19[i]);
    con.write("\n\n\r" + kt::kPause);
    ASSERT_EQ(on_screen.waits.size(), 1u);
    kd::expect_screen(on_screen.waits[0], con.rows());
    // The way out's line end pairs LF with CR on DOS: the prompt after it
    // starts in the first column.
    con.write("c\r\n\r\n" + e19[18] + "\r\n\r\n*** End of file " + path + " ***\r\n");
    kd::expect_screen(on_screen.screen, con.rows());
    EXPECT_EQ(on_screen.screen.row, con.row);
    EXPECT_EQ(on_screen.screen.col, con.col);
  }
}

TEST(DosEdit, EditorAlongPathAndItsFailures) {
  KD_REQUIRE_DOS();
  Dos dos;
  dos.root_files["TOOLS/EDIT.COM"] = kd::rec_com();
  dos.root_files["TOOLS/FAILED.COM"] = kd::rec_com();
  struct Edit {
    std::string editor, kestal;
    std::string ran;      // the editor's path as DOS gives it; "" = none ran
    std::string problem;  // the platform error line's text; "" = none
  };
  const std::vector<Edit> table = {
      {"EDIT.COM", "C:\\UTIL", "C:\\TOOLS\\EDIT.COM", ""},
      {"EDIT", "", "C:\\TOOLS\\EDIT.COM", ""},
      {"FAILED.COM", "", "C:\\TOOLS\\FAILED.COM", "exit status 1"},
      {"NOSUCH.COM", "", "", std::strerror(ENOENT)},
  };
  std::vector<Case*> cases;
  for (const Edit& e : table) {
    Case& c = dos.add("KESTAL -e");
    c.path = "C:\\NONE;C:\\TOOLS";
    c.env["EDITOR"] = e.editor;
    if (!e.kestal.empty()) c.env["KESTAL"] = e.kestal;
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Edit& e = table[i];
    const Case& c = *cases[i];
    SCOPED_TRACE("EDITOR=" + e.editor);
    const std::string path = (e.kestal.empty() ? c.dir : e.kestal) + "\\KESTAL.FIL";
    const std::vector<std::string> runs = c.runs();
    if (e.ran.empty()) {
      EXPECT_TRUE(runs.empty());
    } else {
      EXPECT_EQ(runs, std::vector<std::string>{e.ran + "| " + path});
    }
    Console con;
    if (!e.problem.empty()) {
      con.write("KESTAL.EXE: " + e.problem + "\r\n");
      con.marked("\n\r\n\r{" + kt::message("P02", {e.editor, path}) + "}\n\r\n\r");
    }
    banner(con);
    con.write("\n");
    kd::expect_screen(c.screen, con.rows());
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_FALSE(c.has("KESTAL.FIL")) << "the program made the schedule itself";
  }
}

}  // namespace
