// kestal -check: what a boot run would stumble on, one line per problem
// with the schedule's path and line number, on a faked date; and what it
// must see before a boot run stumbles, on the real date.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::options_in;

const char* const kToday = "2026-12-22";

Options options_on_day(const TempDir& dir, std::vector<std::string> args) {
  return kt::options_on_day(dir, std::move(args), kToday);
}

// ---- -check --------------------------------------------------------------------

struct CheckCase {
  const char* name;
  std::string schedule;
  std::vector<std::string> lines;  // after "PATH:"
  int status;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, ReportsWhatABootRunWouldStumbleOn) {
  const CheckCase& c = GetParam();
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  dir.write("NOEXEC.COM", "", 0644);
  dir.write("KESTAL.FIL", c.schedule);
  const kt::Detached d = kt::run_detached(options_on_day(dir, {"-check"}));
  std::string want;
  for (const std::string& l : c.lines) want += dir.path() + "/KESTAL.FIL:" + l + "\n";
  EXPECT_EQ(d.out, want);
  EXPECT_EQ(d.exit_code, c.status) << d.err;
  EXPECT_EQ(dir.read("KESTAL.FIL"), c.schedule);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        CheckCase{"Clean", "# ok\n20261215 7 HERE.BAT a\n20261101 30 ./HERE.BAT\n", {}, 0},
        CheckCase{"NoExtension", "20261215 7 BACKUP\n",
                  {"1: program BACKUP has no extension: a boot run would end here with error 4"},
                  1},
        CheckCase{"NoProgram", "20261215 7\n",
                  {"1: no program word: a boot run would end here with error 4"}, 1},
        CheckCase{"RefusedExtension", "20261215 7 NOTES.TXT\n",
                  {"1: program NOTES.TXT has the extension <TXT>, not .com, .exe, .bat or "
                   ".btm: it would not start (P03)"},
                  1},
        CheckCase{"NotFound", "20261215 7 GONE.COM\n",
                  {"1: program GONE.COM is not in the current directory or along PATH (P01)"}, 1},
        CheckCase{"NotStartable", "20261215 7 NOEXEC.COM\n",
                  {"1: program NOEXEC.COM cannot be started: Permission denied (P01)"}, 1},
        CheckCase{"NotADate", "20250231 7 HERE.BAT\n2026121 7 HERE.BAT\n",
                  {"1: date word 20250231 is not a date (YYYYMMDD)",
                   "2: date word 2026121 is not a date (YYYYMMDD)"},
                  1},
        CheckCase{"IntervalNotANumber", "20261215 7d HERE.BAT\n20261215 -3 HERE.BAT\n",
                  {"1: interval word 7d is not a number", "2: interval word -3 is not a number"},
                  1},
        CheckCase{"ReadAsAComment", "  20261215 7 HERE.BAT\n\t20261215 7 HERE.BAT\n",
                  {"1: a blank before the date: the line is read as a comment, not an entry",
                   "2: a blank before the date: the line is read as a comment, not an entry"},
                  1},
        // A month's last day is a date, in a leap year's February too.
        CheckCase{"TheLastDayOfAMonth", "20240131 7 HERE.BAT\n20240229 7 HERE.BAT\n", {}, 0},
        // Today is not in the future.
        CheckCase{"DatedToday", "20261222 7 HERE.BAT\n", {}, 0},
        CheckCase{"NotesOnly", "20270101 7 HERE.BAT\n20261215 0 HERE.BAT\n",
                  {"1: note: date 20270101 is in the future",
                   "2: note: interval 0: the command is due at every boot"},
                  0},
        // A byte order mark is no problem, and the line after it is line 1.
        CheckCase{"ByteOrderMark", "\xef\xbb\xbf" "20261215 7 HERE.BAT\n", {}, 0},
        CheckCase{"ByteOrderMarkThenAFaultyEntry", "\xef\xbb\xbf" "20261215 7 GONE.COM\n",
                  {"1: program GONE.COM is not in the current directory or along PATH (P01)"}, 1},
        // The word reads as a date, but the boot run cannot write 8 bytes over it.
        CheckCase{"CrInsideTheDateWord", "2026\r1215 7 HERE.BAT\n",
                  {"1: date word 20261215 has a CR inside it: a boot run cannot record its "
                   "date (P04)"},
                  1}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST(CheckFile, ACleanScheduleSaysHowManyEntriesWereChecked) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  dir.write("KESTAL.FIL", "# ok\n20261215 7 HERE.BAT a\n20261101 30 HERE.BAT\n");
  const kt::Detached d = kt::run_detached(options_on_day(dir, {"-CHECK"}));
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_EQ(d.err, "2 entries checked, no problems found.\n\n");
}

TEST(CheckFile, AScheduleOthersCanWriteIsAProblem) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  const std::string path = dir.write("KESTAL.FIL", "20261215 7 HERE.BAT\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const kt::Detached d = kt::run_detached(options_on_day(dir, {"-check"}));
  EXPECT_EQ(d.out, path +
                       ":1: the schedule can be written by other users: a boot run refuses it "
                       "(error 8)\n");
  EXPECT_EQ(d.exit_code, 1);
}

TEST(CheckFile, NoScheduleIsStatusTwo) {
  TempDir dir;
  const kt::Detached d = kt::run_detached(options_on_day(dir, {"-check"}));
  EXPECT_EQ(d.exit_code, 2);
  EXPECT_EQ(d.out, "");
  EXPECT_NE(d.err.find("KS ERROR 002"), std::string::npos) << d.err;
}

// ---- -check sees what a boot run stumbles on ----------------------------------

// A schedule this user cannot write: the boot run ends with error 2.
TEST(CheckBeforeBoot, AScheduleTheUserCannotWriteIsAProblem_NoFakeTime) {
  TempDir dir;
  dir.script("HERE.COM", "exit 0\n");
  const std::string path = dir.write("KESTAL.FIL", "19900101 1 HERE.COM\n", 0444);
  Options o = options_in(dir, {"-check"});
  o.unprivileged = true;
  const kt::Detached d = kt::run_detached(o);
  EXPECT_EQ(d.out, path + ": cannot be written (Permission denied): a boot run would end with "
                          "error 2\n");
  EXPECT_EQ(d.exit_code, 1) << d.err;
  // And that is what the boot run does.
  Options boot = options_in(dir, {"-b", "-nop"});
  boot.unprivileged = true;
  const kt::Detached b = kt::run_detached(boot);
  EXPECT_NE(b.err.find(kt::message("002", {path})), std::string::npos)
      << b.err;
}

// COMSPEC naming a missing file: every batch entry would give P01.
TEST(CheckBeforeBoot, ComspecNamingAMissingFileIsAProblemForEachBatch_NoFakeTime) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  dir.script("HERE.COM", "exit 0\n");
  const std::string path =
      dir.write("KESTAL.FIL", "19900101 1 HERE.BAT\n19900101 1 HERE.COM\n19900101 1 HERE.BAT x\n");
  Options o = options_in(dir, {"-check"});
  o.env["COMSPEC"] = dir / "no-such-shell";
  const kt::Detached d = kt::run_detached(o);
  const std::string line = ": COMSPEC names " + (dir / "no-such-shell") +
                           ", which cannot be started: No such file or directory (P01)\n";
  EXPECT_EQ(d.out, path + ":1" + line + path + ":3" + line);
  EXPECT_EQ(d.exit_code, 1) << d.err;
}

// An empty entry in PATH is the current folder, for the boot run's start of
// the interpreter and so for -check: COMSPEC names a program found there.
TEST(CheckBeforeBoot, AnEmptyPathEntryIsTheCurrentFolder_NoFakeTime) {
  TempDir dir;
  dir.script("HERE.BAT", "exit 0\n");
  dir.script("myshell", "echo ran > shell.ran\n");
  dir.write("KESTAL.FIL", "19900101 1 HERE.BAT\n");
  Options o = options_in(dir, {"-check"});
  o.env["COMSPEC"] = "myshell";
  o.env["PATH"] = "/usr/bin::/bin";
  const kt::Detached d = kt::run_detached(o);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.exit_code, 0) << d.err;
  // And the boot run starts it from there.
  o.args = {"-b", "-nop"};
  const kt::Detached b = kt::run_detached(o);
  EXPECT_EQ(b.err.find("KS ERROR"), std::string::npos) << b.err;
  EXPECT_EQ(dir.read("shell.ran"), "ran\n");
}

// ---- -check sees every start the boot run will fail ------------------------------

// The first 20 bytes of an ELF header for another machine (64-bit AArch64),
// padded as a file of that kind would be.
std::string foreign_elf() {
  std::string h("\x7f" "ELF\x02\x01\x01", 7);
  h.append(9, '\0');
  h += std::string("\x02\x00\xb7\x00", 4);  // ET_EXEC, EM_AARCH64
  return h + std::string(100, '\0');
}

struct StartCase {
  const char* name;
  const char* word;     // the entry's program word, a file of BYTES beside the schedule
  std::string bytes;
  std::string problem;  // after "PATH:1: program WORD", "" for none
  bool boot_fails;      // the boot run gives P01 and keeps the date
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CheckStart : public ::testing::TestWithParam<StartCase> {};

const char* const kWontStart = ": it would not start (P01)";

TEST_P(CheckStart, EveryStartTheBootRunWillFailIsAProblem_NoFakeTime) {
  const StartCase& c = GetParam();
  TempDir dir;
  dir.write(c.word, c.bytes, 0755);
  const std::string file = "19900101 1 " + std::string(c.word) + "\n";
  const std::string path = dir.write("KESTAL.FIL", file);
  Options o = options_in(dir, {"-check"});
  o.env["COMSPEC"] = std::nullopt;
  const kt::Detached d = kt::run_detached(o);
  EXPECT_EQ(d.out, c.problem.empty() ? ""
                                     : path + ":1: program " + c.word + c.problem + "\n");
  EXPECT_EQ(d.exit_code, c.problem.empty() ? 0 : 1) << d.err;
  // And that is what the boot run does.
  o.args = {"-b", "-nop"};
  const kt::Detached b = kt::run_detached(o);
  EXPECT_EQ(b.err.find(kt::message("P01", {c.word})) != std::string::npos, c.boot_fails) << b.err;
  EXPECT_EQ(dir.read("KESTAL.FIL") == file, c.boot_fails);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckStart,
    ::testing::Values(
        StartCase{"MissingInterpreter", "PLANT.COM", "#!/no/such/sh\necho ran\n",
                  ": its #! interpreter /no/such/sh is not found" + std::string(kWontStart),
                  true},
        StartCase{"InterpreterEndingInACr", "PLANT.COM", "#!/bin/sh\r\necho ran\r\n",
                  ": its #! interpreter /bin/sh ends in a CR (the file has CR LF line ends), "
                  "so it is not found" + std::string(kWontStart),
                  true},
        StartCase{"PlainTextMarkedExecutable", "PLANT.COM", "echo ran\n",
                  " is neither a #! script nor a program of this machine" +
                      std::string(kWontStart),
                  true},
        StartCase{"EmptyExecutable", "PLANT.COM", "",
                  " is an empty file" + std::string(kWontStart), true},
        StartCase{"AnotherMachinesProgram", "PLANT.EXE", foreign_elf(),
                  " is not a program for this machine" + std::string(kWontStart), true},
        StartCase{"NoInterpreterNamed", "PLANT.COM", "#!\necho ran\n",
                  " has a #! line that names no interpreter" + std::string(kWontStart), true},
        StartCase{"ThisMachinesProgram", "TRUE.EXE", kt::read_file("/bin/true"), "", false},
        StartCase{"AScript", "PLANT.COM", "#! /bin/sh -e\nexit 0\n", "", false},
        // The interpreter reads a batch file the system will not start...
        StartCase{"BatchOfPlainText", "RUN.BAT", "exit 0\n", "", false},
        StartCase{"EmptyBatch", "RUN.BAT", "", "", false},
        // ... but one whose #! line fails makes it report "not found", and
        // the date is recorded although nothing ran.
        StartCase{"BatchWithACrLfInterpreter", "RUN.BAT", "#!/bin/sh\r\nexit 0\r\n",
                  ": its #! interpreter /bin/sh ends in a CR (the file has CR LF line ends), so "
                  "it is not found: the interpreter would fail, and a boot run would record "
                  "the date all the same",
                  false}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// Programs others could change are problems, as the boot run refuses them.
TEST(CheckStart, ProgramsAndInterpretersOthersCouldChange_NoFakeTime) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const auto owned_by = [&](const std::string& name, const std::string& bytes, unsigned uid) {
    const std::string p = dir.write(name, bytes, 0755);
    EXPECT_EQ(chown(p.c_str(), uid, uid), 0);
    EXPECT_EQ(chmod(p.c_str(), 0755), 0);
    return p;
  };
  const std::string plant = owned_by("PLANT.COM", "#!/bin/sh\nexit 0\n", 65534);
  const std::string theirs = owned_by("THEIRS.COM", "#!/bin/sh\nexit 0\n", 1234);
  owned_by("RUN.BAT", "exit 0\n", 0);
  const std::string sh = owned_by("sh", kt::read_file("/bin/sh"), 65534);
  const std::string file = "19900101 1 PLANT.COM\n19900101 1 RUN.BAT\n19900101 1 THEIRS.COM\n";
  const std::string path = dir.write("KESTAL.FIL", file);
  Options o = options_in(dir, {"-check"});
  o.env["COMSPEC"] = sh;
  const kt::Detached d = kt::run_detached(o);
  EXPECT_EQ(d.out, path + ":1: program PLANT.COM would not be started: " + plant +
                       " is owned by another user (P01)\n" + path + ":2: COMSPEC names " + sh +
                       ", which a boot run would not start: " + sh +
                       " is owned by another user (P01)\n" + path +
                       ":3: program THEIRS.COM would not be started: " + theirs +
                       " is owned by another user (P01)\n");
  EXPECT_EQ(d.exit_code, 1) << d.err;

  // The unprivileged owner of PLANT.COM and the shell may start them; not
  // another user's THEIRS.COM.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  o.unprivileged = true;
  const kt::Detached n = kt::run_detached(o);
  EXPECT_EQ(n.out, path + ":3: program THEIRS.COM would not be started: " + theirs +
                       " is owned by another user (P01)\n");
  EXPECT_EQ(n.exit_code, 1) << n.err;
}

}  // namespace
