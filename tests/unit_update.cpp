// The schedule path and the in-place date update, on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "schedule.h"

namespace {

// Runs the date update against a real file in a temporary folder and checks where the schedule
// path comes from. The fixture points the environment variable at that folder, lets schedule_file
// find and open the file, and reads entries through a line_reader on the same open stream. An
// update takes the line and the date word read from it, and replaces the date only if the file
// still holds that word at that place. After an update the reader is sent to the line's next
// offset before it reads on.
const std::string kToday = "20240315";

class Update : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so neither the open file nor the variable reaches the next
  // test.
  void TearDown() override {
    sched_.close_kestalfil();
    unsetenv(KS_ENV_NAME);
  }

  // Writes KESTAL.FIL and opens it the way the program does.
  void open_file(const std::string& bytes) {
    path_ = dir_.write(KS_FILE_NAME, bytes);
    ASSERT_EQ(setenv(KS_ENV_NAME, dir_.path().c_str(), 1), 0);
    sched_.get_kestalfil();
    // Makes sure the update below works on the test's own file and no other schedule.
    ASSERT_EQ(sched_.listfile, path_);
    sched_.open_kestalfil();
    ASSERT_NE(sched_.inpfile, nullptr);
  }

  // Reads to the N-th entry (from 0) and splits its words.
  sched_line entry(line_reader& r, int n, sched_words& w) {
    sched_line l;
    // Starts at -1 so that the first entry brings it to 0; comment lines are skipped without being
    // counted.
    int seen = -1;
    while (r.next(l)) {
      if (is_entry(l.text) && ++seen == n) {
        std::string_view words[10];
        split_word_views(l.text, words);
        assign_words(words, w);
        return l;
      }
    }
    // ASSERT macros need a function returning void, so the failure is recorded here and the last
    // line read is returned.
    ADD_FAILURE() << "entry " << n << " not found";
    return l;
  }

  // Reads by path and not through the open stream, so it shows what another program would find on
  // disk.
  std::string bytes() const { return kt::read_file(path_); }

  kt::TempDir dir_;
  std::string path_;
  schedule_file sched_;
};

struct UpdateCase {
  const char* name;
  std::string bytes;
  // Counted from 0 among entries only, without comment lines.
  int entry;               // which entry gets today's date
  std::int64_t date_at;    // where its date word is
  std::string next_text;   // the line read after the update, "" for none
};

TEST_F(Update, WritesOnlyTheEightDateBytes) {
  const std::string long_comment = "; " + std::string(200, '-');
  // The offsets are sums of line lengths with their line ends. In the last case the eight lines
  // before the entry add up to 277 bytes; the long comment gives 2 + 200 + 1 = 203 of them.
  const UpdateCase cases[] = {
      {"CRLF file, second entry",
       "19920101 14 A.COM /F\r\n19930101 7 B.BAT\r\n19940101 1 C.EXE\r\n", 1, 22,
       "19940101 1 C.EXE"},
      {"LF file, first entry", "19920101 14 A.COM\n19930101 7 B.BAT\n", 0, 0,
       "19930101 7 B.BAT"},
      {"entry on the last line without line end",
       "19920101 14 A.COM\r\n19930101 7 B.BAT", 1, 19, ""},
      {"entry after comment lines",
       "; my schedule\r\n\r\n 19920101 1 X.COM\r\n\t19920101 1 Y.COM\r\n" + long_comment +
           "\n\xe9" "1\r\nstray\rCR\r\n" + std::string("\0nul\n", 5) +
           "19950505 30 D.COM a b\r\n; end\r\n",
       0, 15 + 2 + 19 + 19 + 203 + 4 + 10 + 5, "; end"},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    open_file(c.bytes);
    line_reader r(sched_.inpfile);
    sched_words w;
    sched_line l = entry(r, c.entry, w);
    // An entry begins with its date, so the line's start is also where the eight bytes go.
    ASSERT_EQ(l.start, c.date_at);
    ASSERT_TRUE(sched_.upd_kestalfil(l, w.c_last_date, kToday));

    std::string want = c.bytes;
    want.replace(static_cast<std::size_t>(c.date_at), 8, kToday);
    // Comparing the whole file also catches a changed length or a stray byte elsewhere.
    EXPECT_EQ(bytes(), want);

    // Reading goes on with the line after the entry.
    r.reposition(l.next);
    sched_line after;
    if (c.next_text.empty()) {
      EXPECT_FALSE(r.next(after));
    } else {
      ASSERT_TRUE(r.next(after));
      EXPECT_EQ(after.text, c.next_text);
    }
    sched_.close_kestalfil();
  }
}

TEST_F(Update, TwoUpdatesInOnePass) {
  const std::string file = "19920101 1 A.COM\r\n; c\r\n19920202 2 B.COM\r\n";
  open_file(file);
  line_reader r(sched_.inpfile);
  sched_line l;
  sched_words w;
  std::vector<std::int64_t> updated;
  while (r.next(l)) {
    if (!is_entry(l.text)) continue;
    std::string_view words[10];
    split_word_views(l.text, words);
    assign_words(words, w);
    ASSERT_TRUE(sched_.upd_kestalfil(l, w.c_last_date, kToday));
    updated.push_back(l.start);
    // Drops what was read ahead before the update and goes on behind the entry just written, so no
    // entry is met twice or skipped.
    r.reposition(l.next);
  }
  EXPECT_EQ(updated, (std::vector<std::int64_t>{0, 23}));
  EXPECT_EQ(bytes(), "20240315 1 A.COM\r\n; c\r\n20240315 2 B.COM\r\n");
}

struct Refusal {
  const char* name;
  std::string bytes;
};

// Exactly eight bytes are written, so another length would damage the line. Over "1992010 14" they
// would swallow the blank and give "2024031514", after nine digits one old digit would stay
// behind, and over "1 14 A.COM" they would reach into the program name.
TEST_F(Update, DateWordOfOtherLengthIsNotWritten) {
  const Refusal cases[] = {
      {"7 digits", "1992010 14 A.COM\r\n"},
      {"9 digits", "199201011 14 A.COM\r\n"},
      {"1 digit", "1 14 A.COM\r\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    open_file(c.bytes);
    line_reader r(sched_.inpfile);
    sched_words w;
    sched_line l = entry(r, 0, w);
    EXPECT_FALSE(sched_.upd_kestalfil(l, w.c_last_date, kToday));
    EXPECT_EQ(bytes(), c.bytes);
    sched_.close_kestalfil();
  }
}

// The user edits or replaces the file while a command runs: the update must
// find the entry's own date word where it was, in the same file.
TEST_F(Update, FileChangedUnderUsIsNotWritten) {
  const std::string orig = "; c\r\n19920101 14 A.COM\r\n";
  struct Change {
    const char* name;
    void (*apply)(const kt::TempDir& dir, const std::string& path);
    std::string at_path;      // what the path must hold afterwards, "" = gone
    bool check_old = false;   // the old file, kept under OLD, must be unchanged
  };
  // The first change keeps the length and alters one digit, so only comparing the date finds it.
  // The inserted line is two bytes longer, so offset 5 now holds its CR LF. The cut file ends
  // exactly at offset 5. The renamed file has the same bytes as before, so only the file's
  // identity tells it apart.
  const Change changes[] = {
      {"date bytes changed in place",
       [](const kt::TempDir&, const std::string& p) {
         kt::write_file(p, "; c\r\n19920102 14 A.COM\r\n");
       },
       "; c\r\n19920102 14 A.COM\r\n"},
      {"line inserted before the entry",
       [](const kt::TempDir&, const std::string& p) {
         kt::write_file(p, "; new\r\n19920101 14 A.COM\r\n");
       },
       "; new\r\n19920101 14 A.COM\r\n"},
      {"file cut short",
       [](const kt::TempDir&, const std::string& p) {
         kt::write_file(p, "; c\r\n");
       },
       "; c\r\n"},
      {"file replaced by rename",
       [](const kt::TempDir& d, const std::string& p) {
         // The second link keeps the old file reachable after its name is gone, so the test can
         // see whether the update went into the file still open.
         EXPECT_EQ(link(p.c_str(), (d / "OLD").c_str()), 0);
         d.write("NEW", "; c\r\n19920101 14 A.COM\r\n");
         EXPECT_EQ(rename((d / "NEW").c_str(), p.c_str()), 0);
       },
       "; c\r\n19920101 14 A.COM\r\n", true},
      {"file deleted",
       [](const kt::TempDir& d, const std::string& p) {
         EXPECT_EQ(link(p.c_str(), (d / "OLD").c_str()), 0);
         EXPECT_EQ(unlink(p.c_str()), 0);
       },
       "", true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Two of the changes create OLD, and link fails if the name exists. The result is ignored, as
    // there is often nothing to remove.
    unlink((dir_ / "OLD").c_str());
    open_file(orig);
    line_reader r(sched_.inpfile);
    sched_words w;
    sched_line l = entry(r, 0, w);
    ASSERT_EQ(l.start, 5);
    // Comes after the entry was read and while the file is open, so the line and date passed below
    // are out of date.
    c.apply(dir_, path_);
    EXPECT_FALSE(sched_.upd_kestalfil(l, w.c_last_date, kToday));
    if (c.at_path.empty()) {
      EXPECT_FALSE(dir_.exists(KS_FILE_NAME));
    } else {
      EXPECT_EQ(bytes(), c.at_path);
    }
    if (c.check_old) {
      EXPECT_EQ(dir_.read("OLD"), orig);
    }
    sched_.close_kestalfil();
  }
}

TEST_F(Update, NothingOpenNothingWritten) {
  sched_.inpfile = nullptr;
  EXPECT_FALSE(sched_.upd_kestalfil(sched_line{"19920101 1 A.COM", 0, 17}, "19920101", kToday));
}

// ---- The path ----------------------------------------------------------------

TEST(SchedulePath, FromKestalOrTheCurrentDirectory) {
  kt::TempDir dir;
  char old_cwd[4096];
  // The current directory belongs to the whole process, so it is saved here and restored at the
  // end.
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  schedule_file sched;
  unsetenv(KS_ENV_NAME);
  sched.get_kestalfil();
  EXPECT_EQ(sched.listfile, dir.path() + "/KESTAL.FIL");

  // A slash and the file name are added to whatever the variable holds. An empty value therefore
  // leads to the root folder, unlike an unset one, and a relative value stays relative.
  struct { const char* value; const char* path; } cases[] = {
      {"/opt/util", "/opt/util/KESTAL.FIL"},
      {"/opt/util/", "/opt/util//KESTAL.FIL"},  // used unchanged
      {"", "/KESTAL.FIL"},                        // set, though empty
      {"rel dir", "rel dir/KESTAL.FIL"},
  };
  for (const auto& c : cases) {
    setenv(KS_ENV_NAME, c.value, 1);
    sched.get_kestalfil();
    EXPECT_EQ(sched.listfile, c.path) << '"' << c.value << '"';
  }
  // The name is compared exactly.
  unsetenv(KS_ENV_NAME);
  setenv("kestal", "/elsewhere", 1);
  sched.get_kestalfil();
  // The lower-case variable is ignored, so the current directory is used again.
  EXPECT_EQ(sched.listfile, dir.path() + "/KESTAL.FIL");
  unsetenv("kestal");
  ASSERT_EQ(chdir(old_cwd), 0);
}

}  // namespace
