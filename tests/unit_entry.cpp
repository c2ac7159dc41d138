// An entry's rules: its next run day, its program word's kind and where the
// word is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include <unistd.h>

#include "calendar.h"
#include "entry.h"
#include "fixtures.h"
#include "reader.h"

namespace {

// The views in words point into text, which outlives them here because only the computed day
// number is returned.
std::int64_t next_of(const std::string& text) {
  std::string_view words[10];
  split_word_views(text, words);
  return next_run_day(words);
}

TEST(EntryRules, NextRunDaySaturates) {
  EXPECT_EQ(next_of("19920101 14 CHKDSK.COM"), 727213 + 14);
  EXPECT_EQ(next_of("19920101 0 A.COM"), 727213);
  EXPECT_EQ(next_of("19920101 -1 A.COM"), 727212);
  // An interval too big for 64 bits must clamp to the maximum and not wrap to a day in the past.
  EXPECT_EQ(next_of("19920101 99999999999999999999999 A.COM"),
            std::numeric_limits<std::int64_t>::max());
  // Clamping the interval to the 64-bit minimum and adding 727213 gives -9223372036854048595, so
  // this checks a bound, not equality with the minimum.
  EXPECT_LT(next_of("19920101 -99999999999999999999999 A.COM"), -9000000000000000000);
  EXPECT_EQ(saturating_sub(std::numeric_limits<std::int64_t>::min(), 1),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_sub(std::numeric_limits<std::int64_t>::max(), -1),
            std::numeric_limits<std::int64_t>::max());
}

TEST(EntryRules, FileKindFromTheExtension) {
  // The dot must be the fourth byte from the end: "A.EXE." ends in "EXE.", and in UTF-8 the É
  // takes two bytes, which pushes the dot to fifth.
  struct Case {
    const char* word;
    file_type kind;
  } cases[] = {
      {"A.EXE", file_type::program},       {"a.com", file_type::program},
      {"x/y.Exe", file_type::program},     {"T.BAT", file_type::batch},
      {"t.btm", file_type::batch},         {"N.TXT", file_type::other},
      {".EXE", file_type::program},        {"A.EX", file_type::no_extension},
      {"AEXE", file_type::no_extension},   {"", file_type::no_extension},
      {"A.EXE.", file_type::no_extension}, {"A.ÉXE", file_type::no_extension},
  };
  for (const Case& c : cases) EXPECT_EQ(file_kind(c.word), c.kind) << c.word;
}

TEST(EntryRules, FindProgramHereThenAlongPath) {
  kt::TempDir dir;
  dir.write("here/HERE.COM", "");
  dir.write("p1/ONE.COM", "");
  dir.write("p2/ONE.COM", "");
  dir.write("p2/TWO.COM", "");
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir((dir / "here").c_str()), 0);
  const char* old_path = std::getenv("PATH");
  // Copied because the setenv below may invalidate the pointer from getenv.
  const std::string saved = old_path ? old_path : "";
  // The double colon leaves an empty element between p1 and p2, which the search must get past to
  // find TWO.COM.
  setenv("PATH", (dir / "p1" + "::" + dir / "p2").c_str(), 1);
  EXPECT_EQ(find_program("HERE.COM"), "./HERE.COM");
  // Both directories hold ONE.COM; the earlier one in PATH wins.
  EXPECT_EQ(find_program("ONE.COM"), dir / "p1/ONE.COM");
  EXPECT_EQ(find_program("TWO.COM"), dir / "p2/TWO.COM");
  EXPECT_EQ(find_program("NONE.COM"), "");
  EXPECT_EQ(find_program("sub/NONE.COM"), "sub/NONE.COM");  // a directory part: as given
  EXPECT_EQ(find_program(""), "");
  unsetenv("PATH");
  EXPECT_EQ(find_program("ONE.COM"), "");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(chdir(old_cwd), 0);
}

}  // namespace
