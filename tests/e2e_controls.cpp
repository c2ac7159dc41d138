// Control bytes in the schedule's entries: the outcome log, -due and -check
// show them as \xHH, so that reading those on a terminal changes no title
// and clears no screen; the boot run's screen, the schedule and what a
// started command receives keep the bytes as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;

// A control byte sequence in an entry, and how the outputs show it.
struct Hostile {
  std::string raw;
  std::string shown;
};

const std::vector<Hostile>& hostile() {
  // (Octal escapes where a digit follows: \233 is 0x9b, \302 is 0xc2.)
  static const std::vector<Hostile> words = {
      {"\x1b]0;owned\a", "\\x1b]0;owned\\x07"},  // sets the terminal's title
      {"\x1b[2J", "\\x1b[2J"},                   // clears the screen
      {"a\2332Jb", "a\\x9b2Jb"},                 // CSI as one raw C1 byte
      {"c\302\2332Jd", "c\\xc2\\x9b2Jd"},        // the same CSI encoded in UTF-8
      {"caf\xc3\xa9", "caf\xc3\xa9"},            // text stays text
  };
  return words;
}

// Every entry due long ago: REC.COM records its arguments.
std::string hostile_schedule() {
  std::string file;
  for (const Hostile& h : hostile()) file += "19900101 1 REC.COM " + h.raw + "\n";
  return file;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    out.push_back(text.substr(from, nl - from));
    from = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The field after the last TAB of LINE.
std::string last_field(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

TEST(ControlBytes, TheLogShowsThemEscapedWhileTheRunPassesThemOn_NoFakeTime) {
  TempDir dir;
  dir.recorder("REC.COM", "args.log");
  const std::string file = hostile_schedule();
  dir.write("KESTAL.FIL", file);
  Options o = kt::options_in(dir, {"-b", "-nop"});
  o.env["KESTAL_LOG"] = dir / "kestal.log";
  kt::Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();

  // The log: one line each, the command's control bytes as \xHH.
  const std::vector<std::string> log = lines_of(dir.read("kestal.log"));
  ASSERT_EQ(log.size(), hostile().size()) << kt::escaped(dir.read("kestal.log"));
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(last_field(log[i]), "REC.COM " + hostile()[i].shown) << kt::escaped(log[i]);
    EXPECT_NE(log[i].find("\texit status 0, "), std::string::npos) << kt::escaped(log[i]);
  }
  const std::string whole = dir.read("kestal.log");
  const auto control = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7f || (b >= 0x80 && b < 0xa0);
  };
  EXPECT_EQ(std::find_if(whole.begin(), whole.end(), control), whole.end()) << kt::escaped(whole);

  // The command got the bytes of its entry, unchanged.
  const auto runs = kt::recorded_runs(dir, "args.log");
  ASSERT_EQ(runs.size(), hostile().size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].size(), 1u);
    EXPECT_EQ(runs[i][0], hostile()[i].raw) << kt::escaped(runs[i][0]);
  }

  // The screen shows each command as the entry has it, highlighted.
  for (const Hostile& h : hostile())
    EXPECT_NE(t.raw().find("Program \x1b[1mREC.COM " + h.raw), std::string::npos)
        << kt::escaped(t.raw());
  // Only the dates changed in the schedule.
  std::string dated = file;
  for (std::size_t at = 0; at < dated.size(); at = dated.find('\n', at) + 1)
    dated.replace(at, 8, kt::today_word());
  EXPECT_EQ(dir.read("KESTAL.FIL"), dated);
}

TEST(ControlBytes, DueShowsThemEscaped_NoFakeTime) {
  TempDir dir;
  dir.write("KESTAL.FIL", hostile_schedule());
  const kt::Detached d = kt::run_detached(kt::options_in(dir, {"-due"}));
  EXPECT_EQ(d.exit_code, 0) << d.err;
  const std::vector<std::string> out = lines_of(d.out);
  ASSERT_EQ(out.size(), hostile().size()) << kt::escaped(d.out);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].substr(0, out[i].find('\t')), std::to_string(i + 1));
    EXPECT_EQ(out[i].compare(2, 18, "1990-01-02\toverdue"), 0) << kt::escaped(out[i]);
    EXPECT_EQ(last_field(out[i]), "REC.COM " + hostile()[i].shown) << kt::escaped(out[i]);
  }
}

TEST(ControlBytes, CheckShowsThemEscapedInEveryMessage_NoFakeTime) {
  TempDir dir;
  dir.recorder("REC.COM", "args.log");
  const std::string file =
      "19900101 1 GONE\x1b]0;owned\a.COM\n"
      "1990\2330101 1 REC.COM\n"
      "19900101 7\302\233d REC.COM\n"
      "19900101 1 \x1b[2J\x7f\n";
  dir.write("KESTAL.FIL", file);
  const kt::Detached d = kt::run_detached(kt::options_in(dir, {"-check"}));
  EXPECT_EQ(d.exit_code, 1) << d.err;
  const std::string at = dir.path() + "/KESTAL.FIL:";
  EXPECT_EQ(d.out, at +
                       "1: program GONE\\x1b]0;owned\\x07.COM is not in the current directory or "
                       "along PATH (P01)\n" +
                       at + "2: date word 1990\\x9b0101 is not a date (YYYYMMDD)\n" + at +
                       "3: interval word 7\\xc2\\x9bd is not a number\n" + at +
                       "4: program \\x1b[2J\\x7f has no extension: a boot run would end here with "
                       "error 4\n")
      << kt::escaped(d.out);
  EXPECT_EQ(dir.read("KESTAL.FIL"), file);
}

}  // namespace
