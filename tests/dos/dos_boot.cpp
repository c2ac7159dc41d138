// KESTAL.EXE -b under DOSBox: the Y/N/R question answered at the keyboard
// and from redirected input, refused keys, type-ahead, Ctrl-C, -noprompt,
// the start problems (P01, P03, P04, error 4), batch entries through the
// command interpreter, programs found along PATH, and the schedule's bytes
// after each. DOS's date is set for each case, as the Linux tests fake it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "dosbox.h"
#include "screen.h"

namespace {

using kd::Case;
using kd::Dos;
using kt::dated;
using kt::kComplete;
using kt::kPause;
using kt::question_answered;
using kt::with_banner;

const std::string kChkdsk = "; schedule\r\n19920101 14 CHKDSK.COM /F\r\n; end\r\n";

// The rows of a run over one entry COMMAND (its words as shown) overdue by
// five days, up to the question, then FROM_QUESTION.
std::vector<std::string> overdue(const std::string& command, std::vector<std::string> from_question) {
  std::size_t words = 1;
  for (char c : command) words += c == ' ';
  std::vector<std::string> rows = {"", "Program {" + command + std::string(8 - words, ' ') + "}",
                                   "        was scheduled to run {5} days ago.", ""};
  rows.insert(rows.end(), from_question.begin(), from_question.end());
  return with_banner(rows);
}

const std::string kAsk = "Would you like to run this program now? ({Y}/{N}/{R})";

// A case over SCHEDULE on 20 January 1992 with CHKDSK.COM (and the other
// PROGRAMS) as copies of REC.COM in its folder.
Case& boot(Dos& dos, const std::string& command, const std::string& schedule,
           std::vector<std::string> programs = {"CHKDSK.COM"}) {
  Case& c = dos.add(command);
  c.files["KESTAL.FIL"] = schedule;
  for (const std::string& p : programs) c.files[p] = kd::rec_com();
  c.today = "19920120";
  return c;
}

// The run log's line of a program named NAME started with TAIL, whatever
// folder DOS names it in.
void expect_ran(const Case& c, const std::vector<std::pair<std::string, std::string>>& runs) {
  const std::vector<std::string> lines = c.runs();
  ASSERT_EQ(lines.size(), runs.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t bar = lines[i].find('|');
    ASSERT_NE(bar, std::string::npos) << lines[i];
    const std::string path = lines[i].substr(0, bar);
    EXPECT_GE(path.size(), runs[i].first.size());
    EXPECT_EQ(path.substr(path.size() - std::min(path.size(), runs[i].first.size())), runs[i].first)
        << lines[i];
    EXPECT_EQ(lines[i].substr(bar + 1), runs[i].second) << lines[i];
  }
}

// How an entry stands against today, each case of the Linux tests' table
// on its day: the DOS build's day numbers, its 64-bit arithmetic and its
// number formatting.
TEST(DosBoot, EntryStateOnItsDay) {
  KD_REQUIRE_DOS();
  Dos dos;
  std::vector<Case*> cases;
  for (const kt::DueCase& d : kt::due_cases()) {
    std::string day = d.today;
    day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
    Case& c = dos.add("KESTAL -b");
    c.files["KESTAL.FIL"] = std::string(d.entry) + "\r\n";
    c.files["CHKDSK.COM"] = kd::rec_com();
    c.today = day;
    if (d.due) c.keys = {kd::key('n')};
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const kt::DueCase& d = kt::due_cases()[i];
    const Case& c = *cases[i];
    SCOPED_TRACE(std::string(d.entry) + " on " + d.today);
    std::vector<std::string> rows = {"", "Program {CHKDSK.COM /F      }", d.state, ""};
    if (d.due) rows.insert(rows.end(), {question_answered('n'), ""});
    rows.push_back("{" + kComplete + "}");
    kd::expect_screen(c.screen, with_banner(rows));
    EXPECT_EQ(c.waits.size(), d.due ? 1u : 0u);
    EXPECT_EQ(c.file("KESTAL.FIL"), std::string(d.entry) + "\r\n");
    EXPECT_TRUE(c.runs().empty());
  }
}

TEST(DosBoot, EachAnswerAtTheKeyboard) {
  KD_REQUIRE_DOS();
  struct Answer {
    char key;
    std::vector<std::string> after;  // the rows after the question's
    bool runs, dates;
  };
  const std::vector<Answer> table = {
      {'Y', {"", "", ""}, true, true},          {'y', {"", "", ""}, true, true},
      {'R', {"     Date Reset...", ""}, false, true}, {'r', {"     Date Reset...", ""}, false, true},
      {'N', {""}, false, false},                {'n', {""}, false, false},
  };
  Dos dos;
  std::vector<Case*> cases;
  for (const Answer& a : table) {
    Case& c = boot(dos, "KESTAL -b", kChkdsk);
    c.keys = {kd::key(a.key)};
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Answer& a = table[i];
    const Case& c = *cases[i];
    SCOPED_TRACE(std::string("answer ") + a.key);
    EXPECT_EQ(c.exit_code, 0);
    // The question waits one blank after ")".
    ASSERT_EQ(c.waits.size(), 1u);
    kd::expect_screen(c.waits[0], overdue("CHKDSK.COM /F", {kAsk}));
    EXPECT_EQ(c.waits[0].row, 7);
    EXPECT_EQ(c.waits[0].col, 48);
    std::vector<std::string> rows = {question_answered(a.key)};
    rows.insert(rows.end(), a.after.begin(), a.after.end());
    rows.push_back("{" + kComplete + "}");
    kd::expect_screen(c.screen, overdue("CHKDSK.COM /F", rows));
    EXPECT_EQ(c.file("KESTAL.FIL"), a.dates ? dated(kChkdsk, 12, "19920120") : kChkdsk);
    if (a.runs) {
      expect_ran(c, {{"CHKDSK.COM", " /F"}});
    } else {
      EXPECT_TRUE(c.runs().empty());
    }
  }
}

// Keys other than y, n and r are echoed and erased, and the question waits
// on; type-ahead from before the question is thrown away, while a key pause
// takes it.
TEST(DosBoot, RefusedKeysAndTypeAhead) {
  KD_REQUIRE_DOS();
  Dos dos;
  Case& refused = boot(dos, "KESTAL -b", kChkdsk);
  refused.keys = {kd::key('x'), kd::key('Q'), kd::key('7'), kd::key(' '), kd::kEscape,
                  kd::key('N')};
  Case& typed = boot(dos, "KESTAL -b", kChkdsk);
  typed.type_ahead = {kd::key('y')};
  typed.keys = {kd::key('n')};
  Case& paused = boot(dos, "KESTAL -b -nop", "19920115 0 MISSING.COM\r\n", {});
  paused.type_ahead = {kd::key('k')};
  dos.run();

  {
    SCOPED_TRACE("refused keys");
    ASSERT_EQ(refused.waits.size(), refused.keys.size());
    for (const kd::Screen& w : refused.waits) {
      SCOPED_TRACE("before key " + std::to_string(w.key));
      kd::expect_screen(w, overdue("CHKDSK.COM /F", {kAsk}));
      EXPECT_EQ(w.row, 7);
      EXPECT_EQ(w.col, 48);
    }
    kd::expect_screen(refused.screen,
                      overdue("CHKDSK.COM /F", {question_answered('N'), "", "{" + kComplete + "}"}));
    EXPECT_EQ(refused.file("KESTAL.FIL"), kChkdsk);
    EXPECT_TRUE(refused.runs().empty());
  }
  {
    SCOPED_TRACE("type-ahead");
    EXPECT_EQ(typed.keys_given, 1) << "the question did not wait for a key of its own";
    EXPECT_EQ(typed.file("KESTAL.FIL"), kChkdsk);
    EXPECT_TRUE(typed.runs().empty()) << "a key typed before the question ran the command";
  }
  {
    SCOPED_TRACE("type-ahead at a pause");
    EXPECT_TRUE(paused.waits.empty()) << "the pause threw the typed key away and waited";
    EXPECT_GE(kd::row_of(paused.screen, kPause + "k"), 0) << paused.screen.all();
    EXPECT_GE(kd::row_of(paused.screen, kComplete), 0) << paused.screen.all();
  }
}

// Ctrl-C or Ctrl-Break at a key wait ends the run there, as DOS ends a
// program: nothing after the wait is shown, nothing started or written,
// and the batch that called it goes on. (A start of its own: a run that
// hangs there costs only itself.)
TEST(DosBoot, InterruptKeyAtAWaitEndsTheRun) {
  KD_REQUIRE_DOS();
  struct Interrupt {
    const char* what;
    const char* command;
    std::string schedule;
    std::vector<std::uint16_t> keys;
    const char* never;  // a text that would follow the wait
  };
  const std::vector<Interrupt> table = {
      {"Ctrl-C at the question", "KESTAL -b", kChkdsk, {kd::kCtrlC}, "Kestal Processing Complete"},
      {"Ctrl-Break at the question", "KESTAL -b", kChkdsk, {kd::kCtrlBreak},
       "Kestal Processing Complete"},
      {"Ctrl-C at P01's pause", "KESTAL -b -nop",
       "19920115 0 MISSING.COM\r\n19920115 0 CHKDSK.COM\r\n", {kd::kCtrlC}, "Program CHKDSK.COM"},
      {"Ctrl-C at the help's first page", "KESTAL -h", "", {kd::kCtrlC},
       "The following KESTAL command-line options are available."},
  };
  Dos dos;
  dos.limit_s = 40;
  std::vector<Case*> cases;
  for (const Interrupt& i : table) {
    Case& c = boot(dos, i.command, i.schedule);
    c.keys = i.keys;
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t n = 0; n < table.size(); ++n) {
    const Interrupt& i = table[n];
    const Case& c = *cases[n];
    SCOPED_TRACE(i.what);
    ASSERT_TRUE(c.ran);
    ASSERT_EQ(c.waits.size(), 1u);
    EXPECT_EQ(c.extra_waits, 0) << "the run went on:\n" << c.screen.all();
    // DOS's sign of the interrupt key, where the key would have gone.
    // (The screen may have scrolled since.)
    const kd::Screen& w = c.waits[0];
    std::string shown = w.text(w.row);
    shown.resize(static_cast<std::size_t>(w.col), ' ');
    EXPECT_GE(kd::row_of(c.screen, shown + "^C"), 0) << c.screen.all();
    bool after = false;
    for (int r = 0; r < 25; ++r) after = after || c.screen.text(r).find(i.never) != std::string::npos;
    EXPECT_FALSE(after) << c.screen.all();
    EXPECT_EQ(c.file("KESTAL.FIL"), i.schedule);
    EXPECT_TRUE(c.runs().empty());
  }
}

// Standard input redirected from a file: one byte a key, no key from the
// keyboard, and end of input taken as N.
TEST(DosBoot, AnswersFromRedirectedInput) {
  KD_REQUIRE_DOS();
  struct Piped {
    std::string input;
    bool runs, dates;
  };
  const std::vector<Piped> table = {
      {"y", true, true}, {"R", false, true}, {"n", false, false}, {"", false, false},
      {"xqr", false, true}, {"\x1a" "y", true, true},
  };
  Dos dos;
  std::vector<Case*> cases;
  for (const Piped& p : table) {
    Case& c = boot(dos, "KESTAL -b", kChkdsk);
    c.stdin_bytes = p.input;
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Case& c = *cases[i];
    SCOPED_TRACE("input " + kt::escaped(table[i].input));
    EXPECT_TRUE(c.waits.empty()) << "a key was read from the keyboard";
    EXPECT_GE(kd::row_of(c.screen, kComplete), 0) << c.screen.all();
    EXPECT_EQ(c.file("KESTAL.FIL"), table[i].dates ? dated(kChkdsk, 12, "19920120") : kChkdsk);
    EXPECT_EQ(c.runs().size(), table[i].runs ? 1u : 0u);
  }
}

TEST(DosBoot, NoPromptStartsDueCommandsWithoutAsking) {
  KD_REQUIRE_DOS();
  const std::string& file = kt::kNoPromptSchedule;
  const std::vector<std::string> programs = {"CHKDSK.COM", "LATER.COM", "OTHER.EXE"};
  Dos dos;
  std::vector<Case*> cases;
  for (const char* command : {"KESTAL -b -noprompt", "KESTAL -b -NOP", "KESTAL -nop -B -b"})
    cases.push_back(&boot(dos, command, file, programs));
  dos.run();
  for (const Case* c : cases) {
    SCOPED_TRACE(c->command);
    EXPECT_TRUE(c->waits.empty()) << "it waited for a key";
    kd::expect_screen(c->screen, kt::noprompt_screen());
    EXPECT_EQ(c->file("KESTAL.FIL"), dated(dated(file, 0, "19920120"), 27 + 23, "19920120"));
    expect_ran(*c, {{"CHKDSK.COM", " /F"}, {"OTHER.EXE", " a b"}});
  }
}

// The rows of a start that failed: the platform error line (standard error
// is the screen on DOS) after the start's line ends, then P01, its pause.
std::vector<std::string> p01_rows(const std::string& word, const std::string& reason) {
  return {"", "KESTAL.EXE: " + reason, "", "", "{" + kt::message("P01", {word}) + "}", "", "", "",
          kPause};
}

TEST(DosStart, ProblemsAreReportedAndKeepTheDate) {
  KD_REQUIRE_DOS();
  Dos dos;
  // Found nowhere.
  Case& missing = boot(dos, "KESTAL -b", "19920115 0 MISSING.COM /F\r\n", {});
  missing.keys = {kd::key('y'), kd::key('q')};
  // A command tail over DOS's 126 characters.
  const std::string long_args = std::string(60, 'a') + " " + std::string(60, 'b') + " " +
                                std::string(10, 'c');
  Case& too_long = boot(dos, "KESTAL -b", "19920115 0 CHKDSK.COM " + long_args + "\r\n");
  too_long.keys = {kd::key('y'), kd::key('q')};
  // A refused extension: P03 names the extension and the word.
  Case& refused = boot(dos, "KESTAL -b", "19920115 0 NOTES.Txt /F\r\n", {"NOTES.TXT"});
  refused.keys = {kd::key('y'), kd::kEnter};
  // No extension: error 4 ends the run.
  const std::string no_ext = "19920115 0 PROG /F\r\n19920101 14 CHKDSK.COM\r\n";
  Case& error4 = boot(dos, "KESTAL -b", no_ext, {"PROG", "CHKDSK.COM"});
  error4.keys = {kd::key('y')};
  // A date word of seven bytes: due, run, but its date cannot be written.
  const std::string short_date = "1992011 0 CHKDSK.COM /F\r\n";
  Case& p04 = boot(dos, "KESTAL -b -nop", short_date);
  p04.keys = {kd::key('z')};
  dos.run();

  {
    SCOPED_TRACE("missing program");
    ASSERT_EQ(missing.waits.size(), 2u);
    const std::vector<std::string> rows = {
        "", "Program {MISSING.COM /F      }", "        was scheduled to run {5} days ago.", "",
        question_answered('y')};
    std::vector<std::string> paused = rows;
    for (const std::string& r : p01_rows("MISSING.COM", std::strerror(ENOENT))) paused.push_back(r);
    kd::expect_screen(missing.waits[1], with_banner(paused));
    EXPECT_EQ(missing.waits[1].col, static_cast<int>(kPause.size()));
    EXPECT_EQ(missing.file("KESTAL.FIL"), "19920115 0 MISSING.COM /F\r\n");
    EXPECT_GE(kd::row_of(missing.screen, kComplete), 0) << missing.screen.all();
  }
  {
    SCOPED_TRACE("command tail too long");
    ASSERT_EQ(too_long.waits.size(), 2u);
    EXPECT_GE(kd::row_of(too_long.waits[1], "KESTAL.EXE: " + std::string(std::strerror(E2BIG))), 0)
        << too_long.waits[1].all();
    EXPECT_GE(kd::row_of(too_long.waits[1], kt::message("P01", {"CHKDSK.COM"})), 0)
        << too_long.waits[1].all();
    EXPECT_TRUE(too_long.runs().empty());
    EXPECT_EQ(too_long.file("KESTAL.FIL"), "19920115 0 CHKDSK.COM " + long_args + "\r\n");
  }
  {
    SCOPED_TRACE("P03");
    ASSERT_EQ(refused.waits.size(), 2u);
    kd::expect_screen(refused.waits[1],
                      with_banner({"", "Program {NOTES.Txt /F      }",
                                   "        was scheduled to run {5} days ago.", "",
                                   question_answered('y'), "",
                                   "{KS ERROR P03: File Extension <Txt> on Program}",
                                   "{              <NOTES.Txt> is Invalid.}", "", "", kPause}));
    EXPECT_TRUE(refused.runs().empty());
    EXPECT_EQ(refused.file("KESTAL.FIL"), "19920115 0 NOTES.Txt /F\r\n");
  }
  {
    SCOPED_TRACE("error 4");
    kd::expect_screen(error4.screen,
                      with_banner({"", "Program {PROG /F      }",
                                   "        was scheduled to run {5} days ago.", "",
                                   question_answered('y'), "", kt::message("004")}));
    EXPECT_TRUE(error4.runs().empty());
    EXPECT_EQ(error4.file("KESTAL.FIL"), no_ext);
  }
  {
    SCOPED_TRACE("P04");
    ASSERT_EQ(p04.waits.size(), 1u);
    const int at = kd::row_of(p04.waits[0], kt::message("P04", {"CHKDSK.COM"}));
    ASSERT_GE(at, 0) << p04.waits[0].all();
    EXPECT_EQ(p04.waits[0].marked(at), "{" + kt::message("P04", {"CHKDSK.COM"}) + "}");
    EXPECT_GT(kd::row_of(p04.waits[0], kPause), at);
    expect_ran(p04, {{"CHKDSK.COM", " /F"}});
    EXPECT_EQ(p04.file("KESTAL.FIL"), short_date);
  }
}

// Batch entries go through the command interpreter (COMSPEC /C), with the
// arguments; a program that ends with a non-zero status still counts as
// run; a program word without a folder is found along PATH, one with a
// folder only there.
TEST(DosStart, BatchEntriesPathAndStatus) {
  KD_REQUIRE_DOS();
  Dos dos;
  dos.root_files["TOOLS/TOOL.COM"] = kd::rec_com();
  dos.root_files["TOOLS/FAIL.COM"] = kd::rec_com();
  const std::string batch = "19920101 7 BACKUP.BAT C: D:\r\n";
  Case& bat = boot(dos, "KESTAL -b -nop", batch, {});
  bat.files["BACKUP.BAT"] = "@echo off\r\nC:\\REC.COM %1 %2\r\n";
  const std::string on_path = "19920101 7 TOOL.COM one\r\n19920101 7 FAIL.COM two\r\n";
  Case& path = boot(dos, "KESTAL -b -nop", on_path, {});
  path.path = "C:\\NONE;C:\\TOOLS";
  const std::string with_dir = "19920101 7 C:\\TOOLS\\TOOL.COM x\r\n19920101 7 C:\\NONE\\REC.COM y\r\n";
  Case& dir = boot(dos, "KESTAL -b -nop", with_dir, {});
  dir.path = "C:\\";  // REC.COM is in C:\, but only C:\NONE counts for the second
  dir.keys = {kd::key('k')};
  dos.run();

  {
    SCOPED_TRACE("batch entry");
    expect_ran(bat, {{"REC.COM", " C: D:"}});
    EXPECT_EQ(bat.file("KESTAL.FIL"), dated(batch, 0, "19920120"));
  }
  {
    SCOPED_TRACE("along PATH, and a non-zero status");
    expect_ran(path, {{"C:\\TOOLS\\TOOL.COM", " one"}, {"C:\\TOOLS\\FAIL.COM", " two"}});
    EXPECT_EQ(path.file("KESTAL.FIL"), dated(dated(on_path, 0, "19920120"), 25, "19920120"));
  }
  {
    SCOPED_TRACE("a folder given");
    expect_ran(dir, {{"C:\\TOOLS\\TOOL.COM", " x"}});
    EXPECT_EQ(dir.keys_given, 1) << "P01's pause";
    EXPECT_EQ(dir.file("KESTAL.FIL"), dated(with_dir, 0, "19920120"));
  }
}

// The tone before every report: 980 Hz on the PC speaker for 250 ms (five
// timer ticks at most), sounded before the report's text is on the screen.
TEST(DosTone, SoundsBeforeEachReport) {
  KD_REQUIRE_DOS();
  Dos dos;
  Case& error1 = dos.add("KESTAL -x");
  Case& p03 = boot(dos, "KESTAL -b -nop", "19920115 0 NOTES.TXT\r\n19920115 0 MISSING.COM\r\n", {});
  p03.keys = {kd::key('a'), kd::key('b')};
  Case& quiet = boot(dos, "KESTAL -b -nop", "19920115 0 CHKDSK.COM\r\n");
  dos.run();

  for (const auto& [c, count, text] :
       std::vector<std::tuple<const Case*, int, std::string>>{{&error1, 1, "KS ERROR 001"},
                                                              {&p03, 2, "KS ERROR P0"}}) {
    SCOPED_TRACE(c->command);
    EXPECT_EQ(c->tones, count);
    EXPECT_GE(c->tone_ticks, 3 * count);
    EXPECT_LE(c->tone_ticks, 6 * count);
    ASSERT_GT(c->tone_max_count, 0);
    const double hz = 1193182.0 / (c->tone_max_count + 1);
    EXPECT_NEAR(hz, 980.0, 10.0) << "channel 2's count went up to " << c->tone_max_count;
    EXPECT_EQ(c->tone_status & 0x3e, 0x36) << "channel 2 is not a square wave (mode 3) set low then high";
    ASSERT_EQ(c->tone_screens.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < c->tone_screens.size(); ++i) {
      std::size_t shown = 0;
      for (int r = 0; r < 25; ++r) shown += c->tone_screens[i].text(r).find(text) != std::string::npos;
      EXPECT_EQ(shown, i) << "the report was on the screen before its tone:\n"
                          << c->tone_screens[i].all();
    }
  }
  EXPECT_EQ(quiet.tones, 0) << "a run without a problem sounded the speaker";
}

}  // namespace
