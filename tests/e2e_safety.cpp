// The schedule stays safe however the program is called: with a standard
// stream closed, two boot runs at once, the file edited while a command
// runs, lines of any size, a byte order mark, CRs before a date, batch files
// beside the schedule, a schedule others can write, keys typed ahead, and
// terminal modes changed by others. Each case is a small schedule that
// shows the fault, run through the real program; the dates are real
// (entries due long ago, or not for decades), so no date is faked.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;
using kt::options_in;
using kt::read_file;
using kt::row_with;
using kt::marked_row;
using kt::through_shell;
using kt::today_word;

using kt::kQuestion;

// BYTES with today's date word written at each of OFFSETS.
std::string dated(std::string bytes, std::initializer_list<std::size_t> offsets) {
  for (std::size_t at : offsets) bytes = kt::dated(bytes, at, today_word());
  return bytes;
}

std::string file_text(const TempDir& dir) { return dir.read("KESTAL.FIL"); }

// ---- Closed standard streams ---------------------------------------------------------

// A schedule whose own bytes would answer Y and R if they were read as
// keys, with one due entry whose program records its runs, and enough
// entries for a listing of more than one page.
std::string closed_stream_schedule() {
  std::string s = "# ryry yes, reset, yes\n19900101 1 ry.COM yes r y\n";
  for (int i = 0; i < 30; ++i) s += "20990101 1 LATER.COM " + std::to_string(i) + "\n";
  return s;
}
constexpr std::size_t kClosedEntryAt = 23;

struct ClosedCase {
  const char* name;
  int fd;                  // the closed standard stream
  bool terminal;           // run on a pseudo-terminal
  std::vector<std::string> args;
  int runs;                // how often the due program must run
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStream : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStream, TheScheduleIsNeverOneOfThem_NoFakeTime) {
  const ClosedCase& c = GetParam();
  TempDir dir;
  const std::string file = closed_stream_schedule();
  dir.write("KESTAL.FIL", file);
  dir.recorder("ry.COM", "runs.log");
  const Options o =
      through_shell(options_in(dir, c.args), "exec " + std::to_string(c.fd) + ">&-");
  if (c.terminal) {
    Term t(o);
    // Nobody answers the questions; a listing's pauses get a key each.
    for (int i = 0; i < 4 && t.running(); ++i) {
      t.settle();
      if (t.text().find("Press any key") != std::string::npos) t.send(" ");
    }
    ASSERT_TRUE(t.wait_exit()) << t.text();
    EXPECT_EQ(t.exit_code(), 0);
  } else {
    const kt::Detached d = kt::run_detached(o);
    ASSERT_FALSE(d.timed_out);
    EXPECT_EQ(d.exit_code, 0) << d.err;
  }
  const std::string after = file_text(dir);
  EXPECT_EQ(kt::recorded_runs(dir, "runs.log").size(), static_cast<std::size_t>(c.runs));
  EXPECT_EQ(after, c.runs ? dated(file, {kClosedEntryAt}) : file);
}

INSTANTIATE_TEST_SUITE_P(
    Fds, ClosedStream,
    ::testing::Values(
        // Without a terminal, with standard input from nowhere: a question
        // has no answer and counts as N.
        ClosedCase{"StdinBoot", 0, false, {"-b"}, 0},
        ClosedCase{"StdinBootNoPrompt", 0, false, {"-b", "-nop"}, 1},
        ClosedCase{"StdinList", 0, false, {"-l"}, 0},
        ClosedCase{"StdoutBoot", 1, false, {"-b"}, 0},
        ClosedCase{"StdoutBootNoPrompt", 1, false, {"-b", "-nop"}, 1},
        ClosedCase{"StdoutList", 1, false, {"-l"}, 0},
        ClosedCase{"StderrBoot", 2, false, {"-b"}, 0},
        ClosedCase{"StderrBootNoPrompt", 2, false, {"-b", "-nop"}, 1},
        ClosedCase{"StderrList", 2, false, {"-l"}, 0},
        ClosedCase{"StdinBootOnTerminal", 0, true, {"-b"}, 0},
        ClosedCase{"StdinBootNoPromptOnTerminal", 0, true, {"-b", "-nop"}, 1},
        ClosedCase{"StdinListOnTerminal", 0, true, {"-l"}, 0},
        ClosedCase{"StdoutBootNoPromptOnTerminal", 1, true, {"-b", "-nop"}, 1},
        ClosedCase{"StdoutListOnTerminal", 1, true, {"-l"}, 0},
        ClosedCase{"StderrBootNoPromptOnTerminal", 2, true, {"-b", "-nop"}, 1},
        ClosedCase{"StderrListOnTerminal", 2, true, {"-l"}, 0}),
    [](const ::testing::TestParamInfo<ClosedCase>& i) { return std::string(i.param.name); });

// With standard error closed and no terminal, the screen's text has nowhere
// to go and is dropped: it must not land in the schedule, whatever it is.
TEST(ClosedStreamText, ReportsWithNowhereToGoAreDropped_NoFakeTime) {
  TempDir dir;
  const std::string file = "19900101 1 MISSING.COM\n19900101 1 NOEXT\n";
  dir.write("KESTAL.FIL", file);
  const kt::Detached d =
      kt::run_detached(through_shell(options_in(dir, {"-b", "-nop"}), "exec 2>&-"));
  ASSERT_FALSE(d.timed_out);
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(file_text(dir), file);
}

// ---- Two boot runs at once -------------------------------------------------------

TEST(TwoRuns, EveryCommandStartsOnceAndOnlyDatesChange_NoFakeTime) {
  TempDir dir;
  // Each command records its start, then takes a while, so the runs overlap.
  dir.script("SLOW1.COM", "echo start >> \"$KESTAL/slow1.log\"\nsleep 1\n");
  dir.script("SLOW2.COM", "echo start >> \"$KESTAL/slow2.log\"\nsleep 1\n");
  const std::string file = "19900101 1 SLOW1.COM\n19900101 1 SLOW2.COM\n20990101 1 LATER.COM\n";
  dir.write("KESTAL.FIL", file);
  const Options o = options_in(dir, {"-b", "-nop"});
  auto first = std::async(std::launch::async, [&] { return kt::run_detached(o); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const kt::Detached second = kt::run_detached(o);
  const kt::Detached one = first.get();
  ASSERT_FALSE(one.timed_out);
  ASSERT_FALSE(second.timed_out);
  EXPECT_EQ(dir.read("slow1.log"), "start\n");
  EXPECT_EQ(dir.read("slow2.log"), "start\n");
  EXPECT_EQ(file_text(dir), dated(file, {0, 21}));
  const std::string busy = kt::message("007", {dir.path() + "/KESTAL.FIL"});
  EXPECT_EQ(one.err.find(busy), std::string::npos) << one.err;
  EXPECT_NE(second.err.find(busy), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("Starting program"), std::string::npos) << second.err;
  EXPECT_EQ(second.exit_code, 0);
}

// A command that leaves a process running in the background must not keep
// the next boot run out.
TEST(TwoRuns, ABackgroundProcessOfACommandHoldsNoLock_NoFakeTime) {
  TempDir dir;
  dir.script("BG.BAT", "sleep 3 >/dev/null 2>&1 &\n");
  const std::string file = "19900101 1 BG.BAT\n";
  dir.write("KESTAL.FIL", file);
  const Options o = options_in(dir, {"-b", "-nop"});
  const kt::Detached one = kt::run_detached(o);
  const kt::Detached two = kt::run_detached(o);
  EXPECT_EQ(one.err.find("KS ERROR"), std::string::npos) << one.err;
  EXPECT_EQ(two.err.find("KS ERROR 007"), std::string::npos) << two.err;
  EXPECT_NE(two.err.find("Kestal Processing Complete"), std::string::npos) << two.err;
  EXPECT_EQ(file_text(dir), dated(file, {0}));
}

// Listing and editing take no lock: they work while a boot run holds it.
TEST(TwoRuns, ListingWorksDuringABootRun_NoFakeTime) {
  TempDir dir;
  dir.script("SLOW.COM", "sleep 1\n");
  const std::string file = "19900101 1 SLOW.COM\n";
  dir.write("KESTAL.FIL", file);
  auto boot = std::async(std::launch::async,
                         [&] { return kt::run_detached(options_in(dir, {"-b", "-nop"})); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const kt::Detached list = kt::run_detached(options_in(dir, {"-l"}));
  boot.get();
  EXPECT_NE(list.out.find("19900101 1 SLOW.COM"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("KS ERROR"), std::string::npos) << list.err;
}

// ---- The file edited while a command runs ------------------------------------------

// The command deletes its own line; the next entry, with the same date, now
// begins where it began. It never ran, so it must not be dated.
TEST(EditDuringCommand, ALineThatMovedIntoPlaceIsNotDated_NoFakeTime) {
  TempDir dir;
  const std::string after_edit = "19900101 1 OTHER.COM\n";
  dir.script("EDIT.COM", "printf '" + after_edit.substr(0, after_edit.size() - 1) +
                             "\\n' > \"$KESTAL/KESTAL.FIL\"\n");
  dir.write("KESTAL.FIL", "19900101 1 EDIT.COM\n" + after_edit);
  const kt::Detached d = kt::run_detached(options_in(dir, {"-b", "-nop"}));
  EXPECT_NE(d.err.find(kt::message("P04", {"EDIT.COM"})),
            std::string::npos)
      << d.err;
  EXPECT_EQ(file_text(dir), after_edit);
}

// The entry's line is no longer what was read: its date is not written.
TEST(UnterminatedLastLine, ACommandThatExtendsItGetsNoDate_NoFakeTime) {
  TempDir dir;
  dir.script("GROW.COM", "printf ' more' >> KESTAL.FIL\n");
  dir.write("KESTAL.FIL", "# a schedule\n19900101 1 GROW.COM");
  const kt::Detached d = kt::run_detached(options_in(dir, {"-b", "-nop"}), " ");
  EXPECT_NE(d.err.find(kt::message("P04", {"GROW.COM"})),
            std::string::npos)
      << d.err;
  EXPECT_EQ(dir.read("KESTAL.FIL"), "# a schedule\n19900101 1 GROW.COM more");
}

// ---- Lines of any size -------------------------------------------------------------

// A sparse file: TEXT at offset 0, a hole of SIZE bytes, then TAIL.
void write_sparse(const std::string& path, const std::string& text, off_t size,
                  const std::string& tail) {
  kt::write_file(path, text);
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << tail;
}

constexpr const char* kMemoryLimit = "ulimit -v 262144";  // 256 MiB

TEST(HugeLines, ACommentOfAGigabyteIsPassedOverInFlatMemory_NoFakeTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  TempDir dir;
  dir.recorder("REC.COM", "runs.log");
  const std::string tail = "\n19900101 1 REC.COM\n";
  const off_t hole = off_t(1) << 30;
  write_sparse(dir / "KESTAL.FIL", "# a log pasted in by mistake ", hole, tail);
  const kt::Detached d = kt::run_detached(
      through_shell(options_in(dir, {"-b", "-nop"}), kMemoryLimit), "", std::chrono::seconds(60));
  ASSERT_FALSE(d.timed_out);
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_EQ(d.err.find("KS ERROR"), std::string::npos) << d.err.substr(0, 2000);
  EXPECT_EQ(kt::recorded_runs(dir, "runs.log").size(), 1u);
  std::string end(tail.size(), '\0');
  std::ifstream f(dir / "KESTAL.FIL", std::ios::binary);
  f.seekg(hole + 0);
  f.read(&end[0], static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, "\n" + today_word() + " 1 REC.COM\n");
}

TEST(HugeLines, AnEntryTooLargeForMemoryIsErrorNine_NoFakeTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  TempDir dir;
  dir.recorder("REC.COM", "runs.log");
  write_sparse(dir / "KESTAL.FIL", "19900101 1 REC.COM x", off_t(512) << 20, "\n");
  struct stat before;
  ASSERT_EQ(stat((dir / "KESTAL.FIL").c_str(), &before), 0);
  const kt::Detached d = kt::run_detached(
      through_shell(options_in(dir, {"-b", "-nop"}), kMemoryLimit), "", std::chrono::seconds(60));
  ASSERT_FALSE(d.timed_out);
  EXPECT_EQ(d.term_signal, 0);
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_NE(d.err.find(kt::message("009")), std::string::npos)
      << d.err.substr(0, 2000);
  EXPECT_EQ(d.err.find("terminate called"), std::string::npos);
  EXPECT_TRUE(kt::recorded_runs(dir, "runs.log").empty());
  std::string head(20, '\0');
  std::ifstream f(dir / "KESTAL.FIL", std::ios::binary);
  f.read(&head[0], 20);
  EXPECT_EQ(head, "19900101 1 REC.COM x");
}

// ---- Where the date word is -----------------------------------------------------------

struct PlaceCase {
  const char* name;
  std::string file;
  std::vector<std::size_t> dated_at;  // offsets where today's date must stand
  bool p04;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class DateWordPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(DateWordPlace, TheDateGoesOverTheWordItself_NoFakeTime) {
  const PlaceCase& c = GetParam();
  TempDir dir;
  dir.recorder("REC.COM", "runs.log");
  dir.write("KESTAL.FIL", c.file);
  const kt::Detached d = kt::run_detached(options_in(dir, {"-b", "-nop"}));
  EXPECT_EQ(kt::recorded_runs(dir, "runs.log").size(), 1u) << d.err;
  EXPECT_EQ(d.err.find("KS ERROR P04") != std::string::npos, c.p04) << d.err;
  std::string want = c.file;
  for (std::size_t at : c.dated_at) want.replace(at, 8, today_word());
  EXPECT_EQ(file_text(dir), want);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DateWordPlace,
    ::testing::Values(
        PlaceCase{"LfCrLineEnds", "# a comment\n\r19900101 1 REC.COM\n\r", {13}, false},
        PlaceCase{"CrsBeforeTheDate", "\r\r\r19900101 1 REC.COM\r\n", {3}, false},
        PlaceCase{"CrInsideTheDateWord", "1990\r0101 1 REC.COM\r\n", {}, true},
        PlaceCase{"ByteOrderMark", "\xef\xbb\xbf" "19900101 1 REC.COM\r\n", {3}, false},
        PlaceCase{"ByteOrderMarkThenCr", "\xef\xbb\xbf\r19900101 1 REC.COM\n", {4}, false}),
    [](const ::testing::TestParamInfo<PlaceCase>& i) { return std::string(i.param.name); });

// The listing shows the first entry of a file that starts with a byte
// order mark, without the mark.
TEST(ByteOrderMark, TheListingShowsTheFirstEntry_NoFakeTime) {
  TempDir dir;
  dir.write("KESTAL.FIL", "\xef\xbb\xbf" "19900101 1 FIRST.COM\r\n20000101 2 SECOND.COM\r\n");
  const kt::Detached d = kt::run_detached(options_in(dir, {"-l"}));
  EXPECT_NE(d.out.find("\n19900101 1 FIRST.COM\n20000101 2 SECOND.COM"), std::string::npos)
      << d.out;
}

// ---- Batch files found as programs are -----------------------------------------------

struct BatchLookupCase {
  const char* name;
  bool present;       // HERE.BAT exists beside the schedule
  int mode;           // its mode
  const char* error;  // the platform error line, "" when it runs
};

void PrintTo(const BatchLookupCase& c, std::ostream* os) { *os << c.name; }

class BatchLookup : public ::testing::TestWithParam<BatchLookupCase> {};

TEST_P(BatchLookup, RunsOnlyWhatItFindsAndDatesOnlyWhatRan_NoFakeTime) {
  const BatchLookupCase& c = GetParam();
  TempDir dir;
  if (c.present) {
    dir.script("HERE.BAT", "echo \"ran with $*\" > \"$KESTAL/ran.log\"\n");
    ASSERT_EQ(chmod((dir / "HERE.BAT").c_str(), static_cast<mode_t>(c.mode)), 0);
  }
  const std::string file = "19900101 1 HERE.BAT one two\n";
  dir.write("KESTAL.FIL", file);
  Options o = options_in(dir, {"-b", "-nop"});
  o.env["PATH"] = "/usr/bin:/bin";  // only the current directory holds it
  o.env["COMSPEC"] = std::nullopt;
  const kt::Detached d = kt::run_detached(o);
  if (*c.error == '\0') {
    EXPECT_EQ(dir.read("ran.log"), "ran with one two\n");
    EXPECT_EQ(d.err.find("KS ERROR"), std::string::npos) << d.err;
    EXPECT_EQ(file_text(dir), dated(file, {0}));
  } else {
    EXPECT_FALSE(dir.exists("ran.log"));
    EXPECT_NE(d.err.find(std::string("KESTAL.EXE: ") + c.error + "\n"), std::string::npos)
        << d.err;
    EXPECT_NE(d.err.find(kt::message("P01", {"HERE.BAT"})), std::string::npos);
    EXPECT_EQ(file_text(dir), file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Found, BatchLookup,
    ::testing::Values(BatchLookupCase{"BesideTheSchedule", true, 0755, ""},
                      BatchLookupCase{"Missing", false, 0, "No such file or directory"},
                      BatchLookupCase{"NotExecutable", true, 0644, "Permission denied"}),
    [](const ::testing::TestParamInfo<BatchLookupCase>& i) { return std::string(i.param.name); });

// ---- Schedules others can write ----------------------------------------------------

struct OwnerCase {
  const char* name;
  int mode;
  unsigned uid, gid;  // owner and group of the schedule
  bool refused;
  bool as_nobody;  // the caller is uid/gid 65534 (else root, who runs the suite)
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class Ownership : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(Ownership, OnlyTheUserAndRootMayWriteWhatABootRunStarts_NoFakeTime) {
  const OwnerCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the schedule another owner";
  TempDir dir;
  // The unprivileged caller must reach the folder and its command log its
  // run, while no one but root may change the folder that holds it.
  if (c.as_nobody) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("runs.log", "", 0666);
  }
  dir.recorder("REC.COM", "runs.log");
  const std::string file = "19900101 1 REC.COM\n";
  const std::string path = dir.write("KESTAL.FIL", file);
  ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
  ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
  Options o = options_in(dir, {"-b", "-nop"});
  o.unprivileged = c.as_nobody;
  const kt::Detached d = kt::run_detached(o);
  const std::string refusal =
      kt::message("008", {path});
  EXPECT_EQ(d.err.find(refusal) != std::string::npos, c.refused) << d.err;
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_EQ(kt::recorded_runs(dir, "runs.log").size(), c.refused ? 0u : 1u);
  EXPECT_EQ(file_text(dir), c.refused ? file : dated(file, {0}));
  // Listing is never refused.
  Options lo = options_in(dir, {"-l"});
  lo.unprivileged = c.as_nobody;
  const kt::Detached l = kt::run_detached(lo);
  EXPECT_EQ(l.err.find("KS ERROR"), std::string::npos) << l.err;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Ownership,
    ::testing::Values(
        OwnerCase{"OwnPrivate", 0644, 0, 0, false, false},
        OwnerCase{"OwnGroupWritable", 0664, 0, 0, false, false},
        OwnerCase{"WorldWritable", 0666, 0, 0, true, false},
        OwnerCase{"OtherOwner", 0644, 65534, 0, true, false},
        OwnerCase{"OtherOwnerWorldWritable", 0666, 65534, 65534, true, false},
        OwnerCase{"OtherGroupWritable", 0664, 0, 65534, true, false},
        OwnerCase{"OtherGroupReadOnly", 0644, 0, 65534, false, false},
        // The caller is not root: these run as uid/gid 65534 whoever runs
        // the suite.
        OwnerCase{"NobodyOwnsIt", 0644, 65534, 65534, false, true},
        OwnerCase{"NobodyRootsFileWritableByTheCallersGroup", 0664, 0, 65534, false, true},
        OwnerCase{"NobodyAnotherUsersFileWritableByTheCallersGroup", 0664, 1234, 65534, true,
                  true},
        OwnerCase{"NobodyWritableByAnotherGroup", 0664, 65534, 0, true, true},
        OwnerCase{"NobodyWritableByOthers", 0666, 65534, 65534, true, true}),
    [](const ::testing::TestParamInfo<OwnerCase>& i) { return std::string(i.param.name); });

// ---- Programs others can change -----------------------------------------------------

// A folder of DIR with MODE and owner UID (created, or changed as it is).
std::string folder(const TempDir& dir, const std::string& name, int mode, unsigned uid = 0) {
  const std::string path = dir / name;
  mkdir(path.c_str(), 0755);
  EXPECT_EQ(chown(path.c_str(), uid, uid), 0);
  EXPECT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  return path;
}

// What a case lays out: the entry's program word, where the program is
// looked for, and the refusal's reason on the error line ("" when the
// program must run).
struct TrustLayout {
  std::string word;
  std::string cwd;    // "" = DIR
  std::string path;   // PATH before /usr/bin:/bin, "" for none
  std::string comspec;
  std::string reason;
};

struct TrustCase {
  const char* name;
  bool as_nobody;  // the caller is uid/gid 65534 (else root, who runs the suite)
  // Lays the case out in DIR; the program appends a line to DIR/ran.log.
  std::function<TrustLayout(const TempDir& dir, const std::string& body)> lay_out;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

// A file of BYTES in DIR at NAME, owned by UID:GID with MODE.
std::string owned(const TempDir& dir, const std::string& name, const std::string& bytes,
                  unsigned uid, unsigned gid, int mode) {
  const std::string path = dir.write(name, bytes, mode);
  EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
  EXPECT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  return path;
}

const TrustCase kTrustCases[] = {
    {"AnotherUsersProgramInAStickyFolder", false,
     [](const TempDir& d, const std::string& body) {
       folder(d, "pub", 01777);
       const std::string p = owned(d, "pub/PLANT.COM", body, 65534, 65534, 0755);
       return TrustLayout{"PLANT.COM", d / "pub", "", "", p + " is owned by another user"};
     }},
    {"RootsOwnProgramInAStickyFolder", false,
     [](const TempDir& d, const std::string& body) {
       folder(d, "pub", 01777);
       owned(d, "pub/PLANT.COM", body, 0, 0, 0755);
       return TrustLayout{"PLANT.COM", d / "pub", "", "", ""};
     }},
    {"ProgramWritableByAnotherGroup", false,
     [](const TempDir& d, const std::string& body) {
       const std::string p = owned(d, "PLANT.COM", body, 0, 65534, 0775);
       return TrustLayout{"PLANT.COM", "", "", "", p + " is writable by another group"};
     }},
    {"ProgramWritableByEveryone", false,
     [](const TempDir& d, const std::string& body) {
       const std::string p = owned(d, "PLANT.COM", body, 0, 0, 0757);
       return TrustLayout{"PLANT.COM", "", "", "", p + " is writable by other users"};
     }},
    {"AWritableFolderUpThePath", false,
     [](const TempDir& d, const std::string& body) {
       const std::string up = folder(d, "open", 0777);
       folder(d, "open/bin", 0755);
       owned(d, "open/bin/PLANT.COM", body, 0, 0, 0755);
       return TrustLayout{"PLANT.COM", "", d / "open/bin", "", up + " is writable by other users"};
     }},
    {"AFolderOfAnotherUser", false,
     [](const TempDir& d, const std::string& body) {
       const std::string theirs = folder(d, "theirs", 0755, 65534);
       owned(d, "theirs/PLANT.COM", body, 0, 0, 0755);
       return TrustLayout{"theirs/PLANT.COM", "", "", "", theirs + " is owned by another user"};
     }},
    {"ALinkIntoAnOpenFolder", false,
     [](const TempDir& d, const std::string& body) {
       const std::string open = folder(d, "open", 0777);
       owned(d, "open/PLANT.COM", body, 0, 0, 0755);
       folder(d, "bin", 0755);
       EXPECT_EQ(symlink((open + "/PLANT.COM").c_str(), (d / "bin/PLANT.COM").c_str()), 0);
       return TrustLayout{"PLANT.COM", "", d / "bin", "", open + " is writable by other users"};
     }},
    {"AnInterpreterInAnOpenFolder", false,
     [](const TempDir& d, const std::string& body) {
       const std::string open = folder(d, "open", 0777);
       owned(d, "open/sh", read_file("/bin/sh"), 0, 0, 0755);
       owned(d, "PLANT.COM", "#!" + open + "/sh\n" + body.substr(body.find('\n') + 1), 0, 0,
             0755);
       return TrustLayout{"PLANT.COM", "", "", "",
                          "interpreter " + open + "/sh: " + open + " is writable by other users"};
     }},
    {"ABatchFileOfAnotherUser", false,
     [](const TempDir& d, const std::string& body) {
       const std::string p = owned(d, "RUN.BAT", body, 65534, 65534, 0755);
       return TrustLayout{"RUN.BAT", "", "", "", p + " is owned by another user"};
     }},
    {"ComspecOfAnotherUser", false,
     [](const TempDir& d, const std::string& body) {
       owned(d, "RUN.BAT", body, 0, 0, 0755);
       const std::string sh = owned(d, "sh", read_file("/bin/sh"), 65534, 65534, 0755);
       return TrustLayout{"RUN.BAT", "", "", sh,
                          "interpreter " + sh + ": " + sh + " is owned by another user"};
     }},
    // The caller is not root: these run as uid/gid 65534 whoever runs the
    // suite.
    {"NobodysOwnProgramInAStickyFolder", true,
     [](const TempDir& d, const std::string& body) {
       folder(d, "pub", 01777);
       owned(d, "pub/PLANT.COM", body, 65534, 65534, 0755);
       return TrustLayout{"PLANT.COM", d / "pub", "", "", ""};
     }},
    {"NobodyRunsAnotherUsersProgram", true,
     [](const TempDir& d, const std::string& body) {
       folder(d, "pub", 01777);
       const std::string p = owned(d, "pub/PLANT.COM", body, 1234, 1234, 0755);
       return TrustLayout{"PLANT.COM", d / "pub", "", "", p + " is owned by another user"};
     }},
    {"NobodysGroupMayWriteRootsProgram", true,
     [](const TempDir& d, const std::string& body) {
       owned(d, "PLANT.COM", body, 0, 65534, 0775);
       return TrustLayout{"PLANT.COM", "", "", "", ""};
     }},
};

class ProgramTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(ProgramTrust, OnlyWhatNoOneElseCanChangeIsStarted_NoFakeTime) {
  const TrustCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // reachable by the unprivileged caller
  dir.write("ran.log", "", 0666);
  const TrustLayout l = c.lay_out(dir, "#!/bin/sh\necho ran >> '" + dir / "ran.log" + "'\n");
  const std::string file = "# a run\n19900101 1 " + l.word + "\n";
  const std::string sched = dir.write("KESTAL.FIL", file);
  if (c.as_nobody) {
    ASSERT_EQ(chown(sched.c_str(), 65534, 65534), 0);
  }
  Options o = options_in(dir, {"-b", "-nop"});
  if (!l.cwd.empty()) o.cwd = l.cwd;
  o.env["KESTAL"] = dir.path();
  o.env["PATH"] = (l.path.empty() ? "" : l.path + ":") + "/usr/bin:/bin";
  if (l.comspec.empty())
    o.env["COMSPEC"] = std::nullopt;
  else
    o.env["COMSPEC"] = l.comspec;
  o.stderr_file = dir / "stderr.txt";
  o.unprivileged = c.as_nobody;
  Term t(o);
  const std::string p01 = kt::message("P01", {l.word});
  if (!l.reason.empty()) {
    ASSERT_TRUE(t.wait_for(kt::kPause)) << t.text();
    t.send("x");
  }
  ASSERT_TRUE(t.wait_exit()) << t.text();
  if (l.reason.empty()) {
    EXPECT_EQ(row_with(t, p01), -1) << t.text();
    EXPECT_EQ(dir.read("ran.log"), "ran\n");
    EXPECT_EQ(dir.read("stderr.txt"), "");
    EXPECT_EQ(file_text(dir), dated(file, {8}));
  } else {
    // Refused: the reason, then P01 highlighted; nothing ran, the date is kept.
    const int r = row_with(t, p01);
    ASSERT_NE(r, -1) << t.text();
    EXPECT_EQ(marked_row(t, r), "{" + p01 + "}");
    EXPECT_EQ(dir.read("stderr.txt"), "KESTAL.EXE: " + l.reason + "\n");
    EXPECT_EQ(dir.read("ran.log"), "");
    EXPECT_EQ(file_text(dir), file);
  }
  kt::expect_complete(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramTrust, ::testing::ValuesIn(kTrustCases),
    [](const ::testing::TestParamInfo<TrustCase>& i) { return std::string(i.param.name); });

// The run goes on after a refusal, and the log says why.
TEST(ProgramTrust, ARefusalIsLoggedAndTheRunGoesOn_NoFakeTime) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  TempDir dir;
  const std::string plant =
      owned(dir, "PLANT.COM", "#!/bin/sh\necho planted >> ran.log\n", 65534, 65534, 0755);
  dir.script("GOOD.COM", "echo good >> ran.log\n");
  const std::string file = "19900101 1 PLANT.COM\n19900101 1 GOOD.COM\n";
  dir.write("KESTAL.FIL", file);
  Options o = options_in(dir, {"-b", "-nop"});
  o.env["KESTAL_LOG"] = dir / "outcomes.log";
  Term t(o);
  ASSERT_TRUE(t.wait_for(kt::kPause)) << t.text();
  t.send("x");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(dir.read("ran.log"), "good\n");
  EXPECT_EQ(file_text(dir), dated(file, {21}));
  const std::string log = dir.read("outcomes.log");
  EXPECT_NE(log.find("\tstarted by -noprompt\tcould not start: " + plant +
                     " is owned by another user\tPLANT.COM\n"),
            std::string::npos)
      << log;
}

// ---- Keys typed ahead ---------------------------------------------------------------

TEST(TypeAhead, KeysTypedBeforeTheQuestionAnswerNothing_NoFakeTime) {
  TempDir dir;
  dir.recorder("REC.COM", "runs.log");
  const std::string file = "19900101 1 REC.COM\n19900101 1 REC.COM again\n";
  dir.write("KESTAL.FIL", file);
  // The login is slow to start the program: the keys surely come first.
  Term t(through_shell(options_in(dir, {"-b"}), "sleep 1"));
  t.send("yyr");  // typed at login, before anything was asked
  ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("n");
  ASSERT_TRUE(t.wait_for("again")) << t.text();
  t.settle();
  t.send("n");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_TRUE(kt::recorded_runs(dir, "runs.log").empty());
  EXPECT_EQ(file_text(dir), file);
}

TEST(TypeAhead, PipedAnswersAreReadAsTheyCome_NoFakeTime) {
  TempDir dir;
  dir.recorder("REC.COM", "runs.log");
  const std::string file = "19900101 1 REC.COM\n19900101 1 REC.COM again\n";
  dir.write("KESTAL.FIL", file);
  const kt::Detached d = kt::run_detached(options_in(dir, {"-b"}), "yr");
  EXPECT_EQ(kt::recorded_runs(dir, "runs.log").size(), 1u) << d.err;
  EXPECT_EQ(file_text(dir), dated(file, {0, 19}));
}

// A key typed while a command runs is kept for the key pause after it.
TEST(TypeAhead, AKeyPauseKeepsTypeAhead_NoFakeTime) {
  TempDir dir;
  const std::string file = "19900101 1 MISSING.COM\n";
  dir.write("KESTAL.FIL", file);
  Term t(options_in(dir, {"-b"}));
  ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("y ");  // the answer, and at once the key for the pause after P01
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_NE(t.text().find("Kestal Processing Complete"), std::string::npos) << t.text();
  EXPECT_EQ(file_text(dir), file);
}

// ---- Terminal modes -------------------------------------------------------------------

TEST(TerminalModes, ACommandThatLeavesTheTerminalRawIsUndone_NoFakeTime) {
  TempDir dir;
  dir.script("RAW.BAT", "stty raw -echo\n");
  dir.write("KESTAL.FIL", "19900101 1 RAW.BAT\n");
  Term t(options_in(dir, {"-b"}));
  ASSERT_TRUE(t.wait_for(kQuestion)) << t.text();
  ASSERT_TRUE(t.wait_raw());
  t.send("y");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
}

// Another program that reads the same terminal (a pager the listing goes
// to) sets its own modes during the key pause: they stay as it set them.
TEST(TerminalModes, ModesSetByAnotherProgramDuringAWaitAreKept_NoFakeTime) {
  TempDir dir;
  std::string file;
  for (int i = 0; i < 30; ++i) file += "20990101 1 LATER.COM " + std::to_string(i) + "\n";
  dir.write("KESTAL.FIL", file);
  Options o = through_shell(options_in(dir, {"-l"}),
                            "(sleep 1; stty -icanon -echo icrnl min 1) </dev/tty >/dev/null 2>&1 &");
  o.stdout_file = dir / "listing.txt";
  Term t(o);
  ASSERT_TRUE(t.wait_for("Press any key")) << t.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  t.send(" ");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_FALSE(t.canonical()) << "the pager's modes were undone";
  EXPECT_FALSE(t.echo());
}

}  // namespace
