// --help and --version, as conventional tools have them: their text on
// standard output and nothing on the console, no key pause, status 0.
// --help names every option word of the option table and every variable of
// the environment list, so a new option or variable cannot go unlisted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "detached.h"
#include "environment.h"
#include "options.h"
#include "screen.h"
#include "term.h"

namespace {

using namespace kt;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// --help's output with standard output a pipe and no terminal at all.
Detached help_piped(const std::string& word = "--help") {
  TempDir d;
  kt::Options o;
  o.args = {word};
  o.cwd = d.path();
  o.stdin_file = "/dev/null";
  return run_detached(o);
}

}  // namespace

TEST(ConventionalHelp, NamesEveryOptionWordAndEveryVariable_NoFakeTime) {
  const Detached r = help_piped();
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "") << "nothing but standard output";
  const auto lines = lines_of(r.out);
  // Each option has a line of its own, starting with all of its words.
  for (std::size_t i = 0; i < option_count; ++i) {
    const option_row& row = option_table[i];
    std::string words;
    for (const char* w : row.words) {
      if (!w) break;
      words += (words.empty() ? "" : ", ") + std::string(w);
    }
    bool found = false;
    for (const auto& l : lines)
      if (l.rfind("  " + words + " ", 0) == 0) found = true;
    EXPECT_TRUE(found) << "no line for " << words << " in:\n" << r.out;
  }
  // Each variable has a line of its own, starting with its name.
  for (const env_row& v : env_table) {
    bool found = false;
    for (const auto& l : lines)
      if (l.rfind("  " + std::string(v.name) + " ", 0) == 0) found = true;
    EXPECT_TRUE(found) << "no line for " << v.name << " in:\n" << r.out;
  }
  EXPECT_NE(r.out.find("man kestal"), std::string::npos) << r.out;
}

// One screen: at most 24 lines of at most 80 columns, and on a terminal it
// ends at once, without a key pause or the banner, and in any letter case.
TEST(ConventionalHelp, OneScreenWithoutAPause_NoFakeTime) {
  const Detached r = help_piped();
  const auto lines = lines_of(r.out);
  EXPECT_LE(lines.size(), 24u) << r.out;
  for (const auto& l : lines) EXPECT_LE(l.size(), 80u) << l;
  for (const char* word : {"--help", "--HELP"}) {
    SCOPED_TRACE(word);
    TempDir d;
    kt::Options o;
    o.args = {word};
    o.cwd = d.path();
    Term t(o);
    ASSERT_TRUE(t.wait_exit(std::chrono::seconds(5))) << "waits:\n" << t.text();
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(t.text(), r.out.substr(0, r.out.size() - 1));
    EXPECT_EQ(t.text().find(kBanner), std::string::npos);
  }
}

// What the variables' lines say is how the program reads them: the
// interpreter a batch entry gets when COMSPEC is not set.
TEST(ConventionalHelp, SaysWhatAnUnsetComspecGives_NoFakeTime) {
  const Detached r = help_piped();
  EXPECT_NE(r.out.find("(unset: /bin/sh)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KESTAL          the schedule's directory (unset: the current directory)"),
            std::string::npos)
      << r.out;
}

TEST(VersionLine, IsTheBannersFirstLineOnStandardOutput_NoFakeTime) {
  for (const char* word : {"--version", "--Version"}) {
    const Detached r = help_piped(word);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kBanner + "\n");
    EXPECT_EQ(r.err, "");
  }
}
