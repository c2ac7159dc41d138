// The boot run end to end: what each entry shows against today's date, the
// Y/N/R question, the dates written into KESTAL.FIL, and how the file's
// layout (line ends, comments, Ctrl-Z, short entries) is followed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "screen.h"
#include "term.h"

namespace {

using namespace kt;

// A boot run in DIR, which holds KESTAL.FIL and is the current directory.
Options boot_options(const TempDir& dir, const std::string& today,
                     std::vector<std::string> args = {"-b"}) {
  Options o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.today = today;
  o.rows = 60;
  return o;
}

// Answers the question that is on the screen with KEY.
void answer(Term& t, char key) {
  ASSERT_TRUE(t.wait_raw()) << t.text();
  t.send(std::string(1, key));
}

// Answers the run's questions in turn, each once it is on the screen and
// the program waits for its key.
void answer_all(Term& t, const std::string& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_rows(t, "Would you like") < static_cast<int>(i + 1)) {
      ASSERT_TRUE(t.running()) << "question " << i + 1 << " never came:\n" << t.text();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << t.text();
      t.settle(std::chrono::milliseconds(20));
    }
    answer(t, keys[i]);
  }
}

// ---- How an entry stands against today --------------------------------

using kt::DueCase;

class DueState : public ::testing::TestWithParam<DueCase> {};

TEST_P(DueState, ShowsCommandAndState) {
  const DueCase& c = GetParam();
  TempDir dir;
  const std::string file = std::string(c.entry) + "\r\n";
  dir.write("KESTAL.FIL", file);
  dir.recorder("CHKDSK.COM", "ran.log");

  Term t(boot_options(dir, c.today));
  if (c.due) {
    ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
    answer(t, 'n');
  }
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);

  std::vector<std::string> rows = {"", "Program {CHKDSK.COM /F      }", c.state, ""};
  if (c.due) rows.insert(rows.end(), {question_answered('n'), ""});
  rows.push_back("{" + kComplete + "}");
  expect_screen(t, with_banner(rows));
  expect_complete(t);
  EXPECT_EQ(dir.read("KESTAL.FIL"), file) << "neither N nor a not-due entry writes";
  EXPECT_FALSE(dir.exists("ran.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DueState, ::testing::ValuesIn(kt::due_cases()),
    [](const ::testing::TestParamInfo<DueCase>& i) { return std::string(i.param.name); });

// ---- The question and its answers ---------------------------------------

// The screen of a run over one CHKDSK.COM /F entry overdue by five days,
// from the question's row (marked) on.
std::vector<std::string> overdue_screen(std::vector<std::string> from_question) {
  std::vector<std::string> rows = {"", "Program {CHKDSK.COM /F      }",
                                   "        was scheduled to run {5} days ago.", ""};
  rows.insert(rows.end(), from_question.begin(), from_question.end());
  return with_banner(rows);
}

TEST(BootQuestion, RefusedKeysAreEchoedAndErased) {
  TempDir dir;
  const std::string file = "19920101 14 CHKDSK.COM /F\r\n";
  dir.write("KESTAL.FIL", file);
  dir.recorder("CHKDSK.COM", "ran.log");

  Term t(boot_options(dir, "1992-01-15"));
  ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
  ASSERT_TRUE(t.wait_raw());
  const std::vector<std::string> waiting = with_banner({
      "",
      "Program {CHKDSK.COM /F      }",
      "        is scheduled to run today.",
      "",
      "Would you like to run this program now? ({Y}/{N}/{R})",
  });
  expect_screen(t, waiting);
  EXPECT_EQ(t.cursor_row(), 7);
  EXPECT_EQ(t.cursor_col(), 48) << "the key goes one blank after \")\"";

  // Letters, a digit, a blank, a cursor key, a control character, a
  // character of two bytes.
  for (const std::string& key : std::vector<std::string>{"x", "Q", "7", " ", "\x1b[A", "\x01", "\xc3\xa9"}) {
    SCOPED_TRACE("key " + ::testing::PrintToString(key));
    const std::size_t before = t.raw().size();
    t.send(key);
    t.settle();
    ASSERT_TRUE(t.running()) << "a refused key ended the run";
    expect_screen(t, waiting);
    EXPECT_EQ(t.cursor_row(), 7);
    EXPECT_EQ(t.cursor_col(), 48);
    EXPECT_NE(t.raw().find("\b \b", before), std::string::npos) << "the key was not erased";
  }
  // What the letter keys put on the screen before they were erased.
  EXPECT_NE(t.raw().find("x\b \b"), std::string::npos);
  EXPECT_NE(t.raw().find("Q\b \b"), std::string::npos);
  EXPECT_NE(t.raw().find("7\b \b"), std::string::npos);

  t.send("N");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  std::vector<std::string> answered = waiting;
  answered.back() = question_answered('N');
  answered.insert(answered.end(), {"", "{" + kComplete + "}"});
  expect_screen(t, answered);
  EXPECT_EQ(dir.read("KESTAL.FIL"), file);
  EXPECT_FALSE(dir.exists("ran.log"));
}

// Each answer, in either case: what follows the question, the file's bytes
// and whether the command ran.
struct AnswerCase {
  const char* name;
  char key;
  std::vector<std::string> after;  // the rows after the question's
  bool runs;                       // Y: run, then dated
  bool dated;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class BootAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(BootAnswer, ScreenFileAndRun) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  const std::string file = "; schedule\r\n19920101 14 CHKDSK.COM /F\r\n; end\r\n";
  dir.write("KESTAL.FIL", file);
  // The command sees the file still holding its old date.
  dir.script("CHKDSK.COM",
             "printf '%s\\n' \"$@\" > args.txt\nhead -c 20 KESTAL.FIL | tail -c 8 > seen.txt\n");

  Term t(boot_options(dir, "1992-01-20"));
  ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
  answer(t, c.key);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);

  std::vector<std::string> rows = {question_answered(c.key)};
  rows.insert(rows.end(), c.after.begin(), c.after.end());
  rows.push_back("{" + kComplete + "}");
  expect_screen(t, overdue_screen(rows));
  EXPECT_FALSE(t.pen_bold());
  EXPECT_EQ(dir.read("KESTAL.FIL"), c.dated ? dated(file, 12, "19920120") : file);
  EXPECT_EQ(dir.exists("args.txt"), c.runs);
  if (c.runs) {
    EXPECT_EQ(dir.read("args.txt"), "/F\n");
    EXPECT_EQ(dir.read("seen.txt"), "19920101");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BootAnswer,
    ::testing::Values(
        AnswerCase{"YesRunsWithItsArgumentsThenWritesTheDate", 'Y', {"", "", ""}, true, true},
        AnswerCase{"LowerYes", 'y', {"", "", ""}, true, true},
        AnswerCase{"ResetWritesTodayOnlyOverTheDate", 'R', {"     Date Reset...", ""}, false,
                   true},
        AnswerCase{"LowerReset", 'r', {"     Date Reset...", ""}, false, true},
        AnswerCase{"NoKeepsTheDate", 'N', {""}, false, false},
        AnswerCase{"LowerNo", 'n', {""}, false, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

TEST(BootQuestion, NoPromptStartsDueCommandsWithoutAsking) {
  TempDir dir;
  const std::string file = kt::kNoPromptSchedule;
  dir.write("KESTAL.FIL", file);
  dir.recorder("CHKDSK.COM", "chkdsk.log");
  dir.recorder("LATER.COM", "later.log");
  dir.recorder("OTHER.EXE", "other.log");

  for (const char* nop : {"-noprompt", "-nop"}) {
    SCOPED_TRACE(nop);
    dir.write("KESTAL.FIL", file);
    Term t(boot_options(dir, "1992-01-20", {"-b", nop}));
    ASSERT_TRUE(t.wait_exit()) << t.text();  // no key is ever sent
    EXPECT_EQ(t.exit_code(), 0);
    expect_screen(t, kt::noprompt_screen());
    EXPECT_FALSE(t.pen_bold());
    EXPECT_EQ(dir.read("KESTAL.FIL"),
              dated(dated(file, 0, "19920120"), 27 + 23, "19920120"));
  }
  EXPECT_EQ(recorded_runs(dir, "chkdsk.log"),
            (std::vector<std::vector<std::string>>{{"/F"}, {"/F"}}));
  EXPECT_EQ(recorded_runs(dir, "other.log"),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"a", "b"}}));
  EXPECT_FALSE(dir.exists("later.log"));
}

// ---- The date write ------------------------------------------------------

// Each date is written and made durable (fdatasync) before the run goes on
// to the next entry, so a crash or power loss after a command has run cannot
// take its date back. Observed with strace.
TEST(DateWrite, IsMadeDurableBeforeTheNextEntry) {
  if (::access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "needs strace (Debian package strace) to see the system calls";
  TempDir dir;
  const std::string file = "19920101 1 A.COM\n19920101 1 B.COM\n";
  dir.write("KESTAL.FIL", file);
  dir.recorder("A.COM", "a.log");
  dir.recorder("B.COM", "b.log");
  Options o = boot_options(dir, "1992-01-20");
  o.program = "strace";
  o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";  // none under ptrace
  o.args = {"-f", "-o", dir / "trace", "-e", "trace=pwrite64,fdatasync,execve",
            kestal_bin(), "-b", "-nop"};
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  expect_complete(t);
  EXPECT_EQ(dir.read("KESTAL.FIL"), dated(dated(file, 0, "19920120"), 17, "19920120"));

  // The program's writes and syncs, and the starts of the commands, in order.
  std::vector<std::string> events;
  std::string program_pid;
  const std::string trace = dir.read("trace");
  for (std::size_t at = 0, nl; at < trace.size(); at = nl + 1) {
    nl = trace.find('\n', at);
    if (nl == std::string::npos) nl = trace.size();
    std::string line = trace.substr(at, nl - at);
    const std::string pid = line.substr(0, line.find(' '));
    line.erase(0, line.find_first_not_of(' ', pid.size()));
    for (std::size_t sp; (sp = line.find("  ")) != std::string::npos;) line.erase(sp, 1);
    if (program_pid.empty() && line.rfind("execve(\"" + std::string(kestal_bin()), 0) == 0)
      program_pid = pid;
    else if (line.rfind("execve(\"./", 0) == 0)
      events.push_back("start " + line.substr(10, line.find('"', 10) - 10));
    else if (pid == program_pid &&
             (line.rfind("pwrite64(", 0) == 0 || line.rfind("fdatasync(", 0) == 0))
      events.push_back(line);
  }
  if (trace.find("execve(") == std::string::npos)
    GTEST_SKIP() << "strace cannot trace here:\n" << t.text() << "\n" << trace;
  ASSERT_FALSE(program_pid.empty()) << trace;
  ASSERT_GE(events.size(), 2u) << trace;
  const std::string fd = events[1].substr(9, events[1].find(',') - 9);  // pwrite64(FD, ...
  EXPECT_EQ(events, (std::vector<std::string>{
                        "start A.COM",
                        "pwrite64(" + fd + ", \"19920120\", 8, 0) = 8",
                        "fdatasync(" + fd + ") = 0",
                        "start B.COM",
                        "pwrite64(" + fd + ", \"19920120\", 8, 17) = 8",
                        "fdatasync(" + fd + ") = 0",
                    }))
      << trace;
}

// ---- The file's layout -------------------------------------------------

using Runs = std::vector<std::vector<std::string>>;

// A schedule of some shape, the keys typed at its questions, and what the
// run leaves: the screen, the date words written, and what ran.
struct ShapeCase {
  std::string name;
  std::string file;
  std::string keys;                   // the answers, in turn
  std::vector<std::string> dated;     // the entries (their first bytes) dated
  std::map<std::string, Runs> runs;   // recorders; how each was run
  std::vector<std::string> screen;    // marked, as expect_screen reads it
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Builds a schedule from lines, each ended by EOL.
std::string lines_with(const std::vector<std::string>& lines, const std::string& eol) {
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

const std::string kOneDayAgo = "        was scheduled to run {1} day ago.";

std::vector<ShapeCase> shapes() {
  std::vector<ShapeCase> v;
  const std::vector<std::string> mixed = {
      "; boot-up schedule",
      "19920101 14 A.COM one",
      "",
      " 19920101 0 NOTSHOWN.COM",
      "\t19920101 0 NOTSHOWN.COM",
      "REM 19920101 0 NOTSHOWN.COM",
      "\xe9" "19920101 0 NOTSHOWN.COM",
      "19920102 3\tB.COM\ttwo  three",
      "# a longer comment line that goes on and on past the usual width of a "
      "screen line, and further still, well over a hundred bytes long",
      "19920110 0 C.COM",
      "; end",
  };
  // Comments between the entries, with either line end: A run, B reset, C run.
  for (const std::string eol : {"\n", "\r\n"}) {
    v.push_back({eol == "\n" ? "CommentsBetweenEntriesLF" : "CommentsBetweenEntriesCRLF",
                 lines_with(mixed, eol), "yrY",
                 {eol + "19920101 14 A.COM", eol + "19920102 3\tB.COM", eol + "19920110 0 C.COM"},
                 {{"A.COM", {{"one"}}}, {"B.COM", {}}, {"C.COM", {{}}}, {"NOTSHOWN.COM", {}}},
                 with_banner({
                     "",
                     "Program {A.COM one      }",
                     "        was scheduled to run {5} days ago.",
                     "",
                     question_answered('y'),
                     "",
                     "",
                     "",
                     "Program {B.COM two three     }",
                     "        was scheduled to run {15} days ago.",
                     "",
                     question_answered('r'),
                     "     Date Reset...",
                     "",
                     "Program {C.COM       }",
                     "        was scheduled to run {10} days ago.",
                     "",
                     question_answered('Y'),
                     "",
                     "",
                     "",
                     "{Kestal Processing Complete}",
                 })});
  }
  // The last line has no line end.
  const std::pair<const char*, std::string> heads[] = {
      {"Alone", ""}, {"AfterAComment", "; first\r\n"}, {"AfterAnEntry", "19920119 14 LATER.COM\n"}};
  for (const auto& [head_name, head] : heads) {
    std::vector<std::string> screen = {""};
    if (head.rfind("1992", 0) == 0) {
      screen.insert(screen.end(), {"Program {LATER.COM       }",
                                   "        is scheduled to run in {13 days.}", ""});
    }
    screen.insert(screen.end(), {"Program {CHKDSK.COM /F      }",
                                 "        was scheduled to run {5} days ago.", "",
                                 question_answered('y'), "", "", "",
                                 "{Kestal Processing Complete}"});
    v.push_back({std::string("LastLineWithoutLineEnd") + head_name, head +
                 "19920101 14 CHKDSK.COM /F", "y", {"19920101 14 CHKDSK"},
                 {{"CHKDSK.COM", {{"/F"}}}, {"LATER.COM", {}}}, with_banner(screen)});
  }
  // Ctrl-Z ends the schedule.
  v.push_back({"CtrlZEndsTheSchedule",
               "; schedule\r\n19920101 14 A.COM\r\n\x1a" "19920101 14 B.COM\r\n19920101 14 C.COM\r\n",
               "y", {"19920101 14 A.COM"},
               {{"A.COM", {{}}}, {"B.COM", {}}, {"C.COM", {}}},
               with_banner({"", "Program {A.COM       }",
                            "        was scheduled to run {5} days ago.", "",
                            question_answered('y'), "", "", "",
                            "{Kestal Processing Complete}"})});
  // No entries at all: the banner and the completion line only.
  int n = 0;
  for (const std::string& file : {std::string(""), std::string("; nothing yet\r\n\r\n  \n"),
                                 std::string("; nothing\n\x1a\n19920101 0 A.COM\n")}) {
    v.push_back({"NoEntries" + std::to_string(n++), file, "", {}, {{"A.COM", {}}},
                 with_banner({"", "{Kestal Processing Complete}"})});
  }
  // An entry of a date and an interval only: it has no words to show, its R
  // writes the date, its Y ends the run with error 4 (what was written
  // before stays).
  const std::string short_entry = "19920101 14 A.COM x\r\n19920105 14\r\n19920101 14 C.COM\r\n";
  const std::vector<std::string> a_rows = {"", "Program {A.COM x      }",
                                           "        was scheduled to run {5} days ago.", ""};
  {
    std::vector<std::string> screen = a_rows;
    screen.insert(screen.end(), {question_answered('n'), "", "Program {       }",
                                 kOneDayAgo, "", question_answered('R'), "     Date Reset...",
                                 "", "Program {C.COM       }",
                                 "        was scheduled to run {5} days ago.", "",
                                 question_answered('n'), "", "{Kestal Processing Complete}"});
    v.push_back({"EntryWithOnlyDateAndIntervalReset", short_entry, "nRn", {"19920105"},
                 {{"A.COM", {}}, {"C.COM", {}}}, with_banner(screen)});
  }
  {
    std::vector<std::string> screen = a_rows;
    screen.insert(screen.end(), {question_answered('y'), "", "", "", "Program {       }",
                                 kOneDayAgo, "", question_answered('Y'), "",
                                 kt::message("004")});
    v.push_back({"EntryWithOnlyDateAndIntervalYesIsError4", short_entry, "yY",
                 {"19920101 14 A.COM"}, {{"A.COM", {{"x"}}}, {"C.COM", {}}},
                 with_banner(screen)});
  }
  // A shorter entry after a longer one shows only its own words; words
  // after the tenth are ignored.
  v.push_back({"ShorterEntryAfterALongerOne",
               "19920101 14 A.COM one two three four five six seven eight\r\n"
               "19920101 14 B.COM solo\r\n",
               "yy", {"19920101 14 A.COM", "19920101 14 B.COM"},
               {{"A.COM", {{"one", "two", "three", "four", "five", "six", "seven"}}},
                {"B.COM", {{"solo"}}}},
               with_banner({"", "Program {A.COM one two three four five six seven}",
                            "        was scheduled to run {5} days ago.", "",
                            question_answered('y'), "", "", "",
                            "Program {B.COM solo      }",
                            "        was scheduled to run {5} days ago.", "",
                            question_answered('y'), "", "", "",
                            "{Kestal Processing Complete}"})});
  return v;
}

class FileShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FileShape, ScreenAndFileAfterTheAnswers) {
  const ShapeCase& c = GetParam();
  TempDir dir;
  dir.write("KESTAL.FIL", c.file);
  for (const auto& [program, runs] : c.runs) dir.recorder(program, program + ".log");

  Term t(boot_options(dir, "1992-01-20"));
  answer_all(t, c.keys);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  expect_screen(t, c.screen);
  EXPECT_FALSE(t.pen_bold());

  std::string want = c.file;
  for (const std::string& entry : c.dated) {
    const std::size_t at = c.file.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    want = dated(want, at + (entry[0] == '1' ? 0 : entry.find('1')), "19920120");
  }
  EXPECT_EQ(escaped(dir.read("KESTAL.FIL")), escaped(want));
  for (const auto& [program, runs] : c.runs)
    EXPECT_EQ(recorded_runs(dir, program + ".log"), runs) << program;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FileShape, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return i.param.name; });

TEST(BootFile, DateWordThatCannotBeRecorded) {
  // Seven digits: there are not 8 bytes of date to write over.
  for (char key : {'R', 'Y'}) {
    SCOPED_TRACE(std::string("key ") + key);
    TempDir dir;
    const std::string file = "1992010 14 CHKDSK.COM /F\r\n19920101 14 NEXT.COM\r\n";
    dir.write("KESTAL.FIL", file);
    dir.recorder("CHKDSK.COM", "ran.log");
    dir.recorder("NEXT.COM", "next.log");

    Term t(boot_options(dir, "1992-01-20"));
    ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
    answer(t, key);
    ASSERT_TRUE(t.wait_for(kPause)) << t.text();
    ASSERT_TRUE(t.wait_raw());
    ASSERT_TRUE(t.running()) << "the run waits for a key";

    // The seven digits still read as a date, six days overdue here.
    std::vector<std::string> paused = with_banner({
        "",
        "Program {CHKDSK.COM /F      }",
        "        was scheduled to run {6} days ago.",
        "",
        question_answered(key),
    });
    if (key == 'Y') paused.insert(paused.end(), {"", ""});  // the start's line ends
    paused.insert(paused.end(), {"", "{" + kt::message("P04", {"CHKDSK.COM"}) + "}",
                                 "", "", kPause});
    expect_screen(t, paused);
    EXPECT_EQ(t.cursor_row(), static_cast<int>(paused.size()) - 1);
    EXPECT_EQ(t.cursor_col(), static_cast<int>(kPause.size()));
    const std::size_t bel = t.raw().find('\a');
    ASSERT_NE(bel, std::string::npos) << "no tone before the report";
    EXPECT_LT(bel, t.raw().find("KS ERROR P04"));

    t.send("z");
    ASSERT_TRUE(t.wait_for("Program NEXT.COM")) << t.text();
    answer(t, 'n');
    ASSERT_TRUE(t.wait_exit()) << t.text();
    expect_complete(t);
    EXPECT_EQ(dir.read("KESTAL.FIL"), file);
    EXPECT_EQ(recorded_runs(dir, "ran.log").size(), key == 'Y' ? 1u : 0u);
  }
}

TEST(BootFile, MissingFileIsError2AfterTheBanner) {
  TempDir dir;
  Term t(boot_options(dir, "1992-01-20"));
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  // The report is in normal intensity and nothing follows it.
  expect_screen(t, with_banner({"", kt::message("002", {dir.path() + "/KESTAL.FIL"})}));
  EXPECT_FALSE(dir.exists("KESTAL.FIL")) << "the file is never created";
}

}  // namespace
