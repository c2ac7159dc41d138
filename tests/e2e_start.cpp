// Starting a due command end to end: which file runs for a program word,
// with which argument words, how batch files reach the interpreter, and what
// the user sees (and what the schedule keeps) when a command cannot start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "screen.h"
#include "term.h"

namespace {

using namespace kt;

// The same day as kWritten in another form: this one goes to the program as its current date,
// while kWritten is the eight-digit form expected in the schedule after a run. Changing one means
// changing the other, and also the five days in yes_screen.
const char* const kToday = "1992-01-20";
const char* const kWritten = "19920120";

// The schedule holds one due entry for COMMAND ("PROGRAM ARG...").
std::string schedule_for(const std::string& command) {
  // The interval of 14 days makes the entry due on 15 January 1992 (1 + 14), which is five days
  // before kToday and gives the "{5} days ago" of the expected screens. The CR LF endings let the
  // byte comparisons show that a rewrite keeps them.
  return "; boot-up schedule\r\n19920101 14 " + command + "\r\n";
}
// This is the length of the first line of schedule_for: 18 characters of "; boot-up schedule" plus
// CR and LF. It has to follow any change to that line, or date_written puts the date in the wrong
// place.
constexpr std::size_t kEntryAt = 20;  // offset of the entry's date

// BYTES with the date written over the entry's date word.
std::string date_written(std::string bytes) { return dated(std::move(bytes), kEntryAt, kWritten); }

// A boot run in DIR (schedule directory and current directory); PATH is
// EXTRA_PATH (directories under DIR) before the base /usr/bin:/bin.
Options options_with_path(const TempDir& dir, const std::vector<std::string>& extra_path = {}) {
  // Standard error goes to its own file, so the platform's error line can be compared apart from
  // the screen. The 50 rows leave room for long screens: NoPromptStart alone expects 35 rows
  // besides the banner, more than a usual 24-row terminal holds.
  Options o;
  o.args = {"-b"};
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.today = kToday;
  o.rows = 50;
  o.stderr_file = dir / "stderr.txt";
  std::string path;
  // Each directory is followed by a colon, so {"bin1", "bin2"} gives
  // DIR/bin1:DIR/bin2:/usr/bin:/bin and the order of the list is the search order. The base
  // directories have to stay, because the test scripts call tools such as touch and dirname.
  for (const std::string& d : extra_path) path += dir / d + ":";
  o.env["PATH"] = path + "/usr/bin:/bin";
  return o;
}

// The tone (the terminal's bell) comes before the report that starts with
// WHAT.
void expect_bell_before(const Term& t, const std::string& what) {
  // The search runs over the raw output because a bell leaves no character on the screen. Looking
  // backwards from the report means that a bell sounded after it does not count. ASSERT_NE leaves
  // just this helper when the report is missing; the calling test goes on.
  const std::size_t report = t.raw().find(what);
  ASSERT_NE(report, std::string::npos) << t.text();
  const std::size_t bel = t.raw().rfind('\a', report);
  EXPECT_NE(bel, std::string::npos) << "no tone before " << what;
}

// Runs the boot, waits for the question of its one due entry and answers Y.
std::unique_ptr<Term> run_yes(const Options& o) {
  // The checks here are EXPECT and not ASSERT, since a fatal assertion can stand only in a
  // function returning void. If the question never comes, the key is still sent and the caller's
  // own waits fail next. Waiting for raw mode after the text keeps the key from being sent while
  // the terminal is still in line mode.
  auto t = std::make_unique<Term>(o);
  EXPECT_TRUE(t->wait_for(kQuestion)) << t->text();
  EXPECT_TRUE(t->wait_raw());
  t->send("y");
  return t;
}

// The screen of a run over the one due entry COMMAND (its words as shown,
// blanks between them) answered Y, from the rows after the question on.
std::vector<std::string> yes_screen(const std::string& command,
                                    std::vector<std::string> after_question) {
  // The display has eight word places joined by seven blanks, and unused places leave their blanks
  // at the end. "CHKDSK.COM /F C:" has three words and two blanks, so 8 - 3 = 5 more are added.
  // COMMAND must have single blanks and at most eight words, because the subtraction is unsigned
  // and would wrap around.
  std::size_t words = 1;
  for (char c : command) words += c == ' ';
  std::vector<std::string> rows = {
      "",
      "Program {" + command + std::string(8 - words, ' ') + "}",
      "        was scheduled to run {5} days ago.",
      "",
      question_answered('y'),
  };
  rows.insert(rows.end(), after_question.begin(), after_question.end());
  return with_banner(rows);
}

// What follows the question of a command that ran: its start's line ends and
// the completion line.
const std::vector<std::string> kRanToTheEnd = {"", "", "", "{Kestal Processing Complete}"};

// A missing file reads as an empty string, so comparing with "" accepts both a run that wrote
// nothing and one that left no file.
std::string stderr_of(const TempDir& dir) {
  return dir.exists("stderr.txt") ? dir.read("stderr.txt") : std::string();
}


using Runs = std::vector<std::vector<std::string>>;

// ---- Program files ---------------------------------------------------------

struct ProgramCase {
  const char* name;
  // Serves both as the program word in the schedule and as the name of the recorder file created
  // for it.
  const char* word;
  int status;  // the program's exit status
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.word; }

class ProgramFile : public ::testing::TestWithParam<ProgramCase> {};

// The entry has two blanks between /F and C:, while the screen and the recorded arguments show
// them as separate words with one blank, so the line is split into words and not passed on as
// text. The program's own exit status must not reach the boot run's: FAILS.COM returns 3, yet the
// run exits with 0 and the date is written.
TEST_P(ProgramFile, RunsDirectlyWithItsArgumentsAndRecordsTheDate) {
  const ProgramCase& c = GetParam();
  TempDir dir;
  const std::string file = schedule_for(std::string(c.word) + " /F  C:");
  dir.write("KESTAL.FIL", file);
  dir.recorder(c.word, "ran.log", c.status);

  auto t = run_yes(options_with_path(dir));
  ASSERT_TRUE(t->wait_exit()) << t->text();
  EXPECT_EQ(t->exit_code(), 0);
  expect_screen(*t, yes_screen(std::string(c.word) + " /F C:", kRanToTheEnd));
  // The outer list holds runs and the inner one a run's arguments, so this is exactly one run with
  // two arguments. The extra parentheses keep the preprocessor from splitting the macro argument
  // at the comma inside the braces.
  EXPECT_EQ(recorded_runs(dir, "ran.log"), (Runs{{"/F", "C:"}}));
  EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file)) << "the command counts as run";
  EXPECT_EQ(stderr_of(dir), "");
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, ProgramFile,
    ::testing::Values(ProgramCase{"UpperCom", "CHKDSK.COM", 0},
                      ProgramCase{"LowerCom", "chkdsk.com", 0},
                      ProgramCase{"MixedCom", "Chkdsk.Com", 0},
                      ProgramCase{"UpperExe", "TOOL.EXE", 0},
                      ProgramCase{"MixedExe", "tool.eXe", 0},
                      ProgramCase{"DotsBeforeTheExtension", "ARCHIVE.OLD.EXE", 0},
                      ProgramCase{"NonZeroExitStillCountsAsRun", "FAILS.COM", 3}),
    [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

// Argument zero is the program word as written, and argument words reach the
// program untouched by any shell.
class ArgumentZero : public ::testing::Test {
 protected:
  // The recorder is a compiled program because a #! script cannot show its original argument zero:
  // the kernel replaces it with the interpreter's. It is built once for the suite, and the outcome
  // is kept in compiled_ so that SetUp can fail each test with the compiler's output.
  static void SetUpTestSuite() {
    tools_ = new TempDir;
    tools_->write("argv.c",
                  "#include <stdio.h>\n"
                  "#include <stdlib.h>\n"
                  "int main(int argc, char** argv) {\n"
                  "  FILE* f = fopen(getenv(\"ARGV_LOG\"), \"a\");\n"
                  "  if (!f) return 99;\n"
                  "  for (int i = 0; i < argc; ++i) fprintf(f, \"%s\\n\", argv[i]);\n"
                  "  fputs(\"--\\n\", f);\n"
                  "  return fclose(f) != 0;\n"
                  "}\n");
    // The single quotes keep the shell from splitting paths that contain blanks. Both output
    // streams of cc go to cc.txt, which SetUp reads for its failure message.
    const std::string cmd = "cc -o '" + (*tools_ / "argv") + "' '" + (*tools_ / "argv.c") +
                            "' > '" + (*tools_ / "cc.txt") + "' 2>&1";
    compiled_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(compiled_) << "cannot build the argument recorder with cc: "
                           << tools_->read("cc.txt");
  }
  // Returns the bytes of the compiled recorder, so that a test can write its own copy under the
  // name and in the directory that the case needs.
  static std::string helper() { return kt::read_file(*tools_ / "argv"); }

  static TempDir* tools_;
  static bool compiled_;
};
TempDir* ArgumentZero::tools_ = nullptr;
bool ArgumentZero::compiled_ = false;

// The same program is placed where four different look-ups find it, and argument zero must be the
// schedule's word each time. Found through PATH as DIR/bin/TOOL.EXE, it still receives plain
// "TOOL.EXE".
TEST_F(ArgumentZero, IsTheWordAsWrittenWherePlacesItIsFound) {
  struct Case {
    const char* where;  // file to create under the temp directory
    bool absolute;      // write the word as the file's absolute path
    const char* word;
  };
  const Case cases[] = {
      {"TOOL.EXE", false, "TOOL.EXE"},          // current directory
      {"bin/TOOL.EXE", false, "TOOL.EXE"},      // PATH
      {"sub/TOOL.EXE", false, "sub/TOOL.EXE"},  // relative directory part
      {"abs/TOOL.EXE", true, ""},               // absolute path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    dir.write(c.where, helper(), 0755);
    const std::string word = c.absolute ? dir / c.where : c.word;
    // Each of these five words would change if a shell saw it: a pattern, a variable, two kinds of
    // quotes and a command separator. The log must show them unaltered, one per line.
    const std::string file = schedule_for(word + " a*b $HOME 'q' \"x\" ;ls");
    dir.write("KESTAL.FIL", file);
    Options o = options_with_path(dir, {"bin"});
    o.env["ARGV_LOG"] = dir / "argv.log";

    auto t = run_yes(o);
    ASSERT_TRUE(t->wait_exit()) << t->text();
    // The recorder opens its log for appending and closes each run with "--", so a second start or
    // an extra argument would break this exact comparison.
    EXPECT_EQ(dir.read("argv.log"), word + "\na*b\n$HOME\n'q'\n\"x\"\n;ls\n--\n");
    EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file));
  }
}

// A #! script finds its own folder from the path its interpreter is given.
TEST(ScriptPath, AScriptIsGivenThePathItWasFoundAt) {
  // Unlike argument zero of a compiled program, $0 in a script is the path at which the file was
  // found. A file in the current directory therefore appears as "./TOOL.COM" and one from PATH
  // with its full directory, while a word with a directory part stays as written.
  struct Case {
    const char* where;  // file to create under the temp directory
    const char* word;
    const char* given;  // its path as the script sees it, under the temp directory
  };
  const Case cases[] = {
      {"TOOL.COM", "TOOL.COM", "./TOOL.COM"},
      {"bin/TOOL.COM", "TOOL.COM", "{dir}/bin/TOOL.COM"},
      {"sub/TOOL.COM", "sub/TOOL.COM", "sub/TOOL.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    // The script writes its log beside itself by way of dirname "$0", so a path that did not lead
    // back to the script would leave no self.log in the expected folder.
    dir.script(c.where, "printf '%s\\n' \"$0\" > \"$(dirname \"$0\")/self.log\"\n");
    const std::string file = schedule_for(c.word);
    dir.write("KESTAL.FIL", file);
    auto t = run_yes(options_with_path(dir, {"bin"}));
    ASSERT_TRUE(t->wait_exit()) << t->text();
    std::string given = c.given;
    // The temporary directory is not known when the table is written, so the five characters
    // "{dir}" stand for it and are replaced here.
    if (given.rfind("{dir}", 0) == 0) given = dir.path() + given.substr(5);
    // Takes the directory part with its slash, such as "bin/" from "bin/TOOL.COM", or nothing for
    // a file directly in the temporary directory.
    const std::string folder = std::string(c.where).find('/') == std::string::npos
                                   ? std::string()
                                   : std::string(c.where).substr(0, std::string(c.where).find('/') + 1);
    EXPECT_EQ(dir.read(folder + "self.log"), given + "\n");
    EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file));
  }
}

// ---- Batch files -------------------------------------------------------------

struct BatchCase {
  const char* name;
  const char* command;  // program word and arguments in the entry
  const char* cmdstr;   // what the interpreter gets after -c: the file found,
                        // quoted, then the arguments
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.command; }

class BatchFile : public ::testing::TestWithParam<BatchCase> {};

// COMSPEC points at a recorder in place of a shell, so the test sees exactly what the interpreter
// is handed and the batch file itself does not run. The recorder returns 3 to show that the
// interpreter's status affects neither the completion line nor the date.
TEST_P(BatchFile, GoesToTheInterpreterNamedByComspec) {
  const BatchCase& c = GetParam();
  TempDir dir;
  const std::string file = schedule_for(c.command);
  dir.write("KESTAL.FIL", file);
  // The program word ends at the first blank; a command without one, such as "NIGHT.BTM", is taken
  // whole. The file has to exist under that name, since the command string names the file that was
  // found.
  const std::string word(c.command, std::string(c.command).find(' ') == std::string::npos
                                        ? std::string(c.command).size()
                                        : std::string(c.command).find(' '));
  dir.script(word, "exit 0\n");  // beside the schedule, in the current directory
  const std::string shell = dir.recorder("tools/SHELL.EXE", "shell.log", 3);
  Options o = options_with_path(dir);
  o.env["COMSPEC"] = shell;

  auto t = run_yes(o);
  ASSERT_TRUE(t->wait_exit()) << t->text();
  EXPECT_EQ(row_of(*t, "KS ERROR"), -1) << t->text();
  expect_complete(*t);
  // The log is compared as raw text so that argument zero, the interpreter's own path, is checked
  // too. The whole command must arrive as one argument after -c.
  EXPECT_EQ(dir.read("shell.log"), "[" + shell + "]\n[-c]\n[" + c.cmdstr + "]\n--\n");
  EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file))
      << "handed over counts as run, whatever the interpreter returns";
  EXPECT_EQ(stderr_of(dir), "");
}

// Outside the quoted file name each string has seven blanks, one for each argument place: two
// arguments take two and leave five at the end. An eighth argument is dropped, as ALL.BAT shows,
// and runs of blanks or tabs become one blank. A quote in the name is written '\'' : close the
// quotes, add an escaped quote, open them again.
INSTANTIATE_TEST_SUITE_P(
    Extensions, BatchFile,
    ::testing::Values(
        BatchCase{"TwoArguments", "BACKUP.BAT C: D:", "'./BACKUP.BAT' C: D:     "},
        BatchCase{"NoArguments", "NIGHT.BTM", "'./NIGHT.BTM'       "},
        BatchCase{"LowerCase", "backup.bat  C:\tD:", "'./backup.bat' C: D:     "},
        BatchCase{"MixedCaseBtm", "Clean.Btm *.TMP", "'./Clean.Btm' *.TMP      "},
        BatchCase{"SevenArguments", "ALL.BAT 1 2 3 4 5 6 7 8", "'./ALL.BAT' 1 2 3 4 5 6 7"},
        BatchCase{"QuoteInName", "it's.bat x", "'./it'\\''s.bat' x      "}),
    [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

// The interpreter is created in bin alone, which is on PATH but is not the current directory, so
// its log can exist only if the bare name was searched for along PATH.
TEST(BatchInterpreter, ComspecWithoutDirectoryIsLookedUpAlongPath) {
  TempDir dir;
  const std::string file = schedule_for("BACKUP.BAT C: D:");
  dir.write("KESTAL.FIL", file);
  dir.script("BACKUP.BAT", "exit 0\n");
  dir.recorder("bin/myshell", "shell.log");
  Options o = options_with_path(dir, {"bin"});
  o.env["COMSPEC"] = "myshell";

  auto t = run_yes(o);
  ASSERT_TRUE(t->wait_exit()) << t->text();
  EXPECT_EQ(recorded_runs(dir, "shell.log"), (Runs{{"-c", "'./BACKUP.BAT' C: D:     "}}));
  EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file));
}

// Here a real shell interprets the command string, so the batch file truly runs. The padding
// blanks at its end must not become empty arguments: the script sees just C: and D:. Its exit
// status of 7 still counts as run.
TEST(BatchInterpreter, WithoutComspecTheSystemShellRunsTheCommand) {
  TempDir dir;
  const std::string file = schedule_for("BACKUP.BAT C: D:");
  dir.write("KESTAL.FIL", file);
  dir.script("bin/BACKUP.BAT",
             "touch \"$KESTAL/marker\"\nprintf '[%s]\\n' \"$@\" > \"$KESTAL/args.txt\"\nexit 7\n");
  Options o = options_with_path(dir, {"bin"});
  // No value at all differs from the empty string that the ComspecEmpty case sets: without a value
  // the system shell is used, while an empty one is reported as a failed start.
  o.env["COMSPEC"] = std::nullopt;

  auto t = run_yes(o);
  ASSERT_TRUE(t->wait_exit()) << t->text();
  EXPECT_EQ(row_of(*t, "KS ERROR"), -1) << t->text();
  expect_complete(*t);
  EXPECT_TRUE(dir.exists("marker"));
  EXPECT_EQ(dir.read("args.txt"), "[C:]\n[D:]\n");
  EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file));
}

// ---- Program look-up ---------------------------------------------------------

struct LookupCase {
  const char* name;
  const char* word;
  // A name ending in a slash stands for a directory to create and gets no log. The names must not
  // be empty, since the test looks at their last character.
  std::vector<std::string> present;  // recorders; each logs to "<file>.log"
  const char* runs;                  // the one that runs; "" = none (P01)
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

// The word is looked up with bin1 before bin2 on PATH. Each recorder has its own log, so the test
// proves both that the right file ran once and that the other candidates did not run. When none
// should run, the P01 pause needs a key before the run can end, and the date must stay.
TEST_P(Lookup, FindsTheRightFile) {
  const LookupCase& c = GetParam();
  TempDir dir;
  const std::string file = schedule_for(std::string(c.word) + " arg");
  dir.write("KESTAL.FIL", file);
  for (const std::string& p : c.present) {
    if (p.back() == '/')
      dir.write(p + "inside", "");  // a directory of that name
    else
      dir.recorder(p, p + ".log");
  }

  auto t = run_yes(options_with_path(dir, {"bin1", "bin2"}));
  const std::string runs = c.runs;
  if (runs.empty()) {
    ASSERT_TRUE(t->wait_for(kPause)) << t->text();
    EXPECT_GE(row_of(*t, kt::message("P01", {c.word})),
              0)
        << t->text();
    ASSERT_TRUE(t->wait_raw());
    t->send(" ");
  }
  ASSERT_TRUE(t->wait_exit()) << t->text();
  expect_complete(*t);
  for (const std::string& p : c.present) {
    if (p.back() == '/') continue;
    EXPECT_EQ(recorded_runs(dir, p + ".log"), p == runs ? Runs{{"arg"}} : Runs{}) << p;
  }
  EXPECT_EQ(dir.read("KESTAL.FIL"), runs.empty() ? file : date_written(file));
  EXPECT_EQ(stderr_of(dir), runs.empty() ? "KESTAL.EXE: No such file or directory\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Order, Lookup,
    ::testing::Values(
        LookupCase{"CurrentDirectoryBeforePath", "X.COM", {"X.COM", "bin1/X.COM"}, "X.COM"},
        LookupCase{"OnlyOnPath", "X.COM", {"bin2/X.COM"}, "bin2/X.COM"},
        LookupCase{"PathDirectoriesInOrder", "X.COM", {"bin2/X.COM", "bin1/X.COM"},
                   "bin1/X.COM"},
        LookupCase{"DirectoryOfThatNameIsPassedOver", "X.COM", {"X.COM/", "bin2/X.COM"},
                   "bin2/X.COM"},
        LookupCase{"DirectoryPartIsRelativeToTheCurrentDirectory", "sub/X.COM",
                   {"sub/X.COM", "bin1/sub/X.COM", "bin1/X.COM"}, "sub/X.COM"},
        LookupCase{"DirectoryPartIsNeverLookedUpAlongPath", "sub/X.COM",
                   {"bin1/sub/X.COM", "bin1/X.COM", "X.COM"}, ""},
        LookupCase{"FoundNowhere", "X.COM", {"bin1/Y.COM"}, ""}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.name); });

TEST(LookupAbsolute, AbsoluteWordIsUsedAsGiven) {
  TempDir dir;
  const std::string prog = dir.recorder("tools/X.COM", "tools.log");
  dir.recorder("X.COM", "cwd.log");
  const std::string file = schedule_for(prog);
  dir.write("KESTAL.FIL", file);

  auto t = run_yes(options_with_path(dir));
  ASSERT_TRUE(t->wait_exit()) << t->text();
  // One run without arguments; an empty Runs{} would mean no run at all. The second X.COM in the
  // current directory shows that the file name alone is not searched for.
  EXPECT_EQ(recorded_runs(dir, "tools.log"), (Runs{{}}));
  EXPECT_FALSE(dir.exists("cwd.log"));
  EXPECT_EQ(dir.read("KESTAL.FIL"), date_written(file));
}

// ---- Commands that cannot start ------------------------------------------------

struct ProblemCase {
  const char* name;
  const char* word;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they work
  // through the directory and the options passed in. It is called after the default options are
  // made and can therefore override them.
  void (*setup)(const TempDir& dir, Options& o);
  const char* reason;  // the platform error line's text
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class StartProblem : public ::testing::TestWithParam<ProblemCase> {};

// The test stops at the pause first, because the screen, the cursor and the error line have to be
// right while the program waits. Only then does it send a key, after which the run completes
// normally with exit code 0 and the schedule unchanged byte for byte.
TEST_P(StartProblem, ReportsP01PausesAndKeepsTheDate) {
  const ProblemCase& c = GetParam();
  TempDir dir;
  const std::string file = schedule_for(std::string(c.word) + " /F");
  dir.write("KESTAL.FIL", file);
  Options o = options_with_path(dir, {"bin"});
  c.setup(dir, o);

  auto t = run_yes(o);
  ASSERT_TRUE(t->wait_for(kPause)) << t->text();
  ASSERT_TRUE(t->wait_raw());
  ASSERT_TRUE(t->running()) << "the report waits for a key";

  const std::vector<std::string> paused =
      yes_screen(std::string(c.word) + " /F",
                 {"", "", "", "{" + kt::message("P01", {c.word}) + "}",
                  "", "", "", kPause});
  expect_screen(*t, paused);
  // Rows and columns count from zero, so the cursor belongs on the last expected row, directly
  // after the pause text.
  EXPECT_EQ(t->cursor_row(), static_cast<int>(paused.size()) - 1);
  EXPECT_EQ(t->cursor_col(), static_cast<int>(kPause.size()));
  expect_bell_before(*t, "KS ERROR P01");
  EXPECT_EQ(stderr_of(dir), std::string("KESTAL.EXE: ") + c.reason + "\n");

  t->send("q");
  ASSERT_TRUE(t->wait_exit()) << t->text();
  EXPECT_EQ(t->exit_code(), 0);
  expect_complete(*t);
  EXPECT_EQ(dir.read("KESTAL.FIL"), file) << "a command that did not start keeps its date";
  EXPECT_FALSE(dir.exists("ran.log"));
}

// The reasons separate a file that is absent from one that is found but refused. A file without
// execute permission gives "Permission denied", also on PATH, while a directory of that name is
// passed over and gives "No such file or directory". In the COMSPEC cases the batch file does
// exist, so the failure comes from the interpreter.
INSTANTIATE_TEST_SUITE_P(
    Causes, StartProblem,
    ::testing::Values(
        ProblemCase{"FoundNowhere", "X.COM", [](const TempDir&, Options&) {},
                    "No such file or directory"},
        ProblemCase{"NotExecutable", "X.COM",
                    [](const TempDir& d, Options&) {
                      // Mode 0644 leaves out execute permission. Were the script run all the same,
                      // it would create ran.log, which the test checks for at its end.
                      d.write("X.COM", "#!/bin/sh\ntouch ran.log\n", 0644);
                    },
                    "Permission denied"},
        ProblemCase{"NotExecutableOnPath", "X.EXE",
                    [](const TempDir& d, Options&) {
                      d.write("bin/X.EXE", "#!/bin/sh\ntouch ran.log\n", 0644);
                    },
                    "Permission denied"},
        ProblemCase{"DirectoryOfThatName", "X.COM",
                    [](const TempDir& d, Options&) { d.write("X.COM/inside", ""); },
                    "No such file or directory"},
        ProblemCase{"NotAProgram", "DOSPROG.COM",
                    [](const TempDir& d, Options&) {
                      // The file may be executed but has neither a #! line nor a format the system
                      // knows. The start must then fail with "Exec format error" and not fall back
                      // to running the file as a shell script.
                      d.write("DOSPROG.COM", std::string("\xb4\x09\xba\x0c\x01\xcd\x21", 7), 0755);
                    },
                    "Exec format error"},
        ProblemCase{"ComspecEmpty", "BACKUP.BAT",
                    [](const TempDir& d, Options& o) {
                      o.env["COMSPEC"] = "";
                      d.recorder("bin/BACKUP.BAT", "ran.log");
                    },
                    "Unknown error"},
        ProblemCase{"ComspecMissing", "BACKUP.BAT",
                    [](const TempDir& d, Options& o) {
                      o.env["COMSPEC"] = d / "no/such/shell";
                      d.recorder("bin/BACKUP.BAT", "ran.log");
                    },
                    "Unknown error"}),
    [](const ::testing::TestParamInfo<ProblemCase>& i) { return std::string(i.param.name); });

// ---- Refused program words ----------------------------------------------------

TEST(RefusedExtension, P03NamesTheExtensionAndTheWordThenGoesOn) {
  struct Case {
    const char* word;
    const char* ext;
  };
  // The extension is what follows the last dot, so PROG.EXE.BAK is refused as BAK despite the EXE
  // inside it. The message keeps the letter case of the word, as "Txt" shows.
  for (const Case& c : {Case{"NOTES.TXT", "TXT"}, Case{"notes.Txt", "Txt"},
                        Case{"PROG.EXE.BAK", "BAK"}}) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    const std::string file = schedule_for(std::string(c.word) + " /F");
    dir.write("KESTAL.FIL", file);
    // The file exists and can be executed, so its extension is the one thing that keeps it from
    // running.
    dir.recorder(c.word, "ran.log");

    auto t = run_yes(options_with_path(dir));
    ASSERT_TRUE(t->wait_for(kPause)) << t->text();
    ASSERT_TRUE(t->wait_raw());
    ASSERT_TRUE(t->running());

    // Nothing was started: no line ends of a start before the report.
    expect_screen(*t, yes_screen(std::string(c.word) + " /F",
                                 {"",
                                  std::string("{KS ERROR P03: File Extension <") + c.ext +
                                      "> on Program}",
                                  std::string("{              <") + c.word + "> is Invalid.}",
                                  "", "", kPause}));
    expect_bell_before(*t, "KS ERROR P03");

    t->send("\r");
    ASSERT_TRUE(t->wait_exit()) << t->text();
    expect_complete(*t);
    EXPECT_FALSE(dir.exists("ran.log")) << "nothing runs";
    EXPECT_EQ(dir.read("KESTAL.FIL"), file);
    EXPECT_EQ(stderr_of(dir), "");
  }
}

TEST(RefusedExtension, WordWithoutThreeLetterExtensionIsError4) {
  // These words have no dot, too short an extension or one that is too long: TOOL.EXEC has four
  // letters, and EXE is a bare name. Unlike a wrong three-letter extension, they end the whole
  // run.
  for (const char* word : {"PROG", "PROG.C", "A.B", "TOOL.EXEC", "EXE"}) {
    SCOPED_TRACE(word);
    TempDir dir;
    // The second entry is due as well. Had the run gone on, it would have asked about NEXT.COM,
    // and the expected screen would not match.
    const std::string file = schedule_for(std::string(word) + " /F") + "19920101 14 NEXT.COM\r\n";
    dir.write("KESTAL.FIL", file);
    dir.recorder(word, "ran.log");
    dir.recorder("NEXT.COM", "next.log");

    auto t = run_yes(options_with_path(dir));
    ASSERT_TRUE(t->wait_exit()) << t->text();
    EXPECT_EQ(t->exit_code(), 0);
    // The run ends there: no next entry, no completion line.
    expect_screen(*t, yes_screen(std::string(word) + " /F",
                                 {"", kt::message("004")}));
    EXPECT_FALSE(dir.exists("ran.log"));
    EXPECT_FALSE(dir.exists("next.log"));
    EXPECT_EQ(dir.read("KESTAL.FIL"), file);
  }
}

// ---- Start problems under -noprompt -------------------------------------------

TEST(NoPromptStart, ReportsStillWaitForAKey) {
  // The three entries fail to start, are refused and run, in that order. Without questions the
  // program goes on by itself except at the two error pauses, so the test answers those alone and
  // cannot use run_yes.
  TempDir dir;
  const std::string file =
      "19920101 14 MISSING.COM\r\n"
      "19920101 14 NOTES.TXT\r\n"
      "19920101 14 GOOD.EXE ok\r\n";
  dir.write("KESTAL.FIL", file);
  dir.recorder("GOOD.EXE", "good.log");
  Options o = options_with_path(dir);
  o.args = {"-b", "-noprompt"};

  Term t(o);
  ASSERT_TRUE(t.wait_for(kt::message("P01", {"MISSING.COM"}))) << t.text();
  ASSERT_TRUE(t.wait_raw());
  // Output is given time to arrive before the check that the next entry is absent; otherwise the
  // check could pass simply because it came too early.
  t.settle(std::chrono::milliseconds(100));
  EXPECT_EQ(row_of(t, "Program NOTES"), -1) << "the pause holds the run";
  t.send("a");
  ASSERT_TRUE(t.wait_for("KS ERROR P03: File Extension <TXT> on Program")) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.settle(std::chrono::milliseconds(100));
  EXPECT_EQ(row_of(t, "Program GOOD"), -1);
  t.send("b");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  // Each pause's key is echoed after its text; no question anywhere.
  expect_screen(t, with_banner({
                       "",
                       "Program {MISSING.COM       }",
                       "        was scheduled to run {5} days ago.",
                       "Starting program MISSING.COM now...",
                       "",
                       "",
                       "",
                       "",
                       "{" + kt::message("P01", {"MISSING.COM"}) + "}",
                       "",
                       "",
                       "",
                       kPause + "a",
                       "",
                       "Program {NOTES.TXT       }",
                       "        was scheduled to run {5} days ago.",
                       "Starting program NOTES.TXT now...",
                       "",
                       "",
                       "{KS ERROR P03: File Extension <TXT> on Program}",
                       "{              <NOTES.TXT> is Invalid.}",
                       "",
                       "",
                       // The start's line ends come after the refusal.
                       kPause + "b",
                       "",
                       "",
                       "",
                       "Program {GOOD.EXE ok      }",
                       "        was scheduled to run {5} days ago.",
                       "Starting program GOOD.EXE now...",
                       "",
                       "",
                       "",
                       "",
                       "{Kestal Processing Complete}",
                   }));
  EXPECT_EQ(recorded_runs(dir, "good.log"), (Runs{{"ok"}}));
  std::string want = file;
  // The three entries have the same date, so the search includes the program name to find the
  // right one. Replacing eight characters with eight leaves the other bytes where they are, and
  // the two failed entries keep their old date.
  want.replace(file.find("19920101 14 GOOD"), 8, kWritten);
  EXPECT_EQ(dir.read("KESTAL.FIL"), want);
  // The refusal of NOTES.TXT adds no line here, because nothing was tried; the single line belongs
  // to MISSING.COM.
  EXPECT_EQ(stderr_of(dir), "KESTAL.EXE: No such file or directory\n");
}

// ---- The started program and the terminal ---------------------------------------

TEST(StartedProgram, ReadsTheKeysTypedWhileItRuns) {
  // The terminal changes hands twice: the program waits for single keys, ASK.COM needs ordinary
  // line input, and then the program must take single keys again for the second question.
  TempDir dir;
  const std::string file =
      "19920101 14 ASK.COM\r\n"     // 0
      "19920101 14 QUIET.COM\r\n";  // 21
  dir.write("KESTAL.FIL", file);
  // Reads one line from its terminal, as an interactive tool would.
  dir.script("ASK.COM",
             "printf 'Name? '\nIFS= read -r line\nprintf '%s\\n' \"$line\" > got.txt\n");
  dir.recorder("QUIET.COM", "quiet.log");  // never reads its input

  Term t(options_with_path(dir));
  ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("y");
  // The terminal is back in its line mode for the program: the line is
  // echoed, and Enter ends it.
  ASSERT_TRUE(t.wait_for("Name?")) << t.text();
  t.send("hello world\r");
  // The second entry appears once ASK.COM has ended, so got.txt is complete when it is read next.
  ASSERT_TRUE(t.wait_for("Program QUIET.COM")) << t.text();
  EXPECT_EQ(dir.read("got.txt"), "hello world\n");
  EXPECT_GE(row_of(t, "Name? hello world"), 0) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("y");
  ASSERT_TRUE(t.wait_exit()) << t.text();

  EXPECT_EQ(recorded_runs(dir, "quiet.log"), (Runs{{}}));
  expect_complete(t);
  std::string want = file;
  want.replace(0, 8, kWritten);
  // The first entry is 21 bytes long: 8 for the date, 4 for " 14 ", 7 for ASK.COM and 2 for CR LF.
  // The first replacement keeps the length, so this offset still holds after it.
  want.replace(21, 8, kWritten);
  EXPECT_EQ(dir.read("KESTAL.FIL"), want);
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
}

}  // namespace
