// The option scan in-process: the action and flags each command line gives,
// the errors, and the table every option word comes from.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Keeps the error and the options together, since check_options returns the one and fills in the
// other.
struct Scan {
  std::optional<fatal_error> error;
  Options options;
};

// Builds an argument list as main gets it. The words are taken by value because argv needs
// writable char pointers; they point into this function's own strings, which must not change or go
// away before check_options returns.
Scan scan(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string name = "kestal";
  argv.push_back(&name[0]);
  for (std::string& w : words) argv.push_back(&w[0]);
  // The closing null is not counted in argc, which is the number of words plus one for the program
  // name.
  argv.push_back(nullptr);
  Scan s;
  s.error = check_options(static_cast<int>(words.size() + 1), argv.data(), s.options);
  return s;
}

// An action such as -l ends the scan, so "-l -x" passes while "-x -l" is error 1. -b does not end
// it: "-b -e" gives edit with boot still set. After -notify only -keepfail is still picked up, and
// other words are passed over. Errors 6, 10 and 11 come when -nop, -keepfail or -hold is left
// without an action; with two of them, 6 and 10 each win over the later number.
TEST(OptionScan, TheFirstActionWordOrNonOptionEndsIt) {
  // hold stands last with a default, so that rows without -hold can leave it out.
  struct Case {
    std::vector<std::string> words;
    int error;  // 0: none
    action_kind action;
    bool boot, noprompt, keepfail, hold = false;
  } cases[] = {
      {{}, 0, action_kind::usage, false, false, false},
      {{"-b"}, 0, action_kind::boot, true, false, false},
      {{"-BOOT", "-NoP"}, 0, action_kind::boot, true, true, false},
      {{"-keepfail", "-b"}, 0, action_kind::boot, true, false, true},
      {{"-l", "-x"}, 0, action_kind::list, false, false, false},
      {{"-nop", "-l"}, 0, action_kind::list, false, true, false},  // no error 6
      {{"-b", "-e"}, 0, action_kind::edit, true, false, false},
      {{"-keepfail", "--version"}, 0, action_kind::version_line, false, false, true},
      {{"--HELP", "-b"}, 0, action_kind::usage_text, false, false, false},
      {{"?"}, 0, action_kind::help, false, false, false},
      {{"-D"}, 0, action_kind::due, false, false, false},
      {{"-check", "-b"}, 0, action_kind::check, false, false, false},
      {{"-Notify", "-b"}, 0, action_kind::notify, false, false, false},
      {{"-nop", "-notify"}, 0, action_kind::notify, false, true, false},  // no error 6
      {{"-keepfail", "-notify"}, 0, action_kind::notify, false, false, true},
      {{"-notify", "-KeepFail", "-x"}, 0, action_kind::notify, false, false, true},
      {{"-notify", "-x", "-keepfail"}, 0, action_kind::notify, false, false, true},
      {{"-notify", "-nop", "-hold", "-keep"}, 0, action_kind::notify, false, false, false},
      {{"-l", "-keepfail"}, 0, action_kind::list, false, false, false},
      {{"-x", "-l"}, 1, action_kind::usage, false, false, false},
      {{"-b", "-bo"}, 1, action_kind::usage, true, false, false},
      {{"-nop"}, 6, action_kind::usage, false, true, false},
      {{"-nop", "-keepfail"}, 6, action_kind::usage, false, true, true},
      {{"-keepfail"}, 10, action_kind::usage, false, false, true},
      {{"-b", "-HOLD"}, 0, action_kind::boot, true, false, false, true},
      {{"-hold", "-nop", "-b"}, 0, action_kind::boot, true, true, false, true},
      {{"-hold", "-l"}, 0, action_kind::list, false, false, false, true},  // no error 11
      {{"-hold"}, 11, action_kind::usage, false, false, false, true},
      {{"-hold", "-keepfail"}, 10, action_kind::usage, false, false, true, true},
      {{"-b", "-hol"}, 1, action_kind::usage, true, false, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + ' ';
    const Scan s = scan(c.words);
    EXPECT_EQ(s.error ? s.error->errorcode : 0, c.error) << line;
    // In a row with an error only the code and the status are compared; its action and flag
    // columns are not checked.
    if (s.error) {
      EXPECT_EQ(s.error->status, 0) << line;
      continue;
    }
    EXPECT_EQ(s.options.action, c.action) << line;
    EXPECT_EQ(s.options.boot, c.boot) << line;
    EXPECT_EQ(s.options.noprompt, c.noprompt) << line;
    EXPECT_EQ(s.options.keepfail, c.keepfail) << line;
    EXPECT_EQ(s.options.hold, c.hold) << line;
  }
}

// Here argc is 0 and even the program name is absent, which gives the action none. A name with no
// words after it gives usage, as in the first row of the table above.
TEST(OptionScan, NoWordsAtAllDoNothing) {
  char* argv[] = {nullptr};
  Options o;
  EXPECT_FALSE(check_options(0, argv, o));
  EXPECT_EQ(o.action, action_kind::none);
}

TEST(OptionTable, EveryWordIsOneOptionAndEachRowOneThing) {
  std::set<std::string> words;
  for (std::size_t i = 0; i < option_count; ++i) {
    const option_row& row = option_table[i];
    ASSERT_NE(row.words[0], nullptr) << i;
    // Exactly one of the two must be set: a row with an action has no flag, and a row without an
    // action has one.
    EXPECT_NE(row.action == action_kind::none, row.flag == nullptr) << row.words[0];
    EXPECT_TRUE(row.help && *row.help) << row.words[0] << ": no line for --help";
    for (const char* w : row.words) {
      // A row's words end at the first null, or at the end of the array when it is full.
      if (!w) break;
      // insert reports false for a word already seen, so a duplicate fails whether it is in the
      // same row or another.
      EXPECT_TRUE(words.insert(w).second) << w;
      // The "-b" after it gives a flag word such as -nop the action it needs. Only error 1, the
      // one for an unknown word, counts as a failure here.
      const Scan s = scan({w, "-b"});
      EXPECT_FALSE(s.error && s.error->errorcode == 1) << w;
    }
  }
  // Comparing whole sets fails both for a word missing from the table and for one added to it
  // without being listed here; the order does not matter.
  EXPECT_EQ(words, (std::set<std::string>{
                       "-boot", "-b", "-noprompt", "-nop", "-keepfail", "-hold", "-due", "-d", "-check",
                       "-help", "-h", "-?",        "?",    "--help",    "-ver", "-v", "--version",
                       "-list", "-l", "-edit",     "-e",   "-notify"}));
}

}  // namespace
