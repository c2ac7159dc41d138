// The notification's texts and the terminal command of "Run now".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify.h"

namespace {

using words = std::vector<std::string>;

// The count 1 alone takes the singular "command"; 2 and 12 check that the plural holds for one
// digit and for two.
TEST(NotifySummary, CountsCommands) {
  EXPECT_EQ(notify_summary(1), "Kestal: 1 command due");
  EXPECT_EQ(notify_summary(2), "Kestal: 2 commands due");
  EXPECT_EQ(notify_summary(12), "Kestal: 12 commands due");
}

TEST(NotifyBody, MostOverdueFirstWithHowItStands) {
  // The input starts with the least overdue entry, so a body left in input order fails. OLD.COM
  // and TIE.COM, both at 30 days, must keep their input order.
  const std::vector<due_command> due = {
      {"TODAY.BAT", 0}, {"OLD.COM /F", 30}, {"ONE.EXE", 1}, {"TIE.COM", 30}};
  // Zero days reads "today", 1 takes the singular "day", and no line end follows the last entry.
  EXPECT_EQ(notify_body(due, false),
            "OLD.COM /F (30 days overdue)\n"
            "TIE.COM (30 days overdue)\n"
            "ONE.EXE (1 day overdue)\n"
            "TODAY.BAT (today)");
}

TEST(NotifyBody, AHandfulThenHowManyMore) {
  std::vector<due_command> due;
  for (int i = 0; i < 5; ++i) due.push_back({"C" + std::to_string(i) + ".COM", 0});
  const std::string five = notify_body(due, false);
  EXPECT_EQ(five.find("more"), std::string::npos) << five;
  EXPECT_EQ(five, "C0.COM (today)\nC1.COM (today)\nC2.COM (today)\nC3.COM (today)\nC4.COM (today)");
  // Seven commands are due now: the first five keep their lines, and the last line counts the
  // rest, 7 - 5 = 2.
  due.push_back({"C5.COM", 0});
  due.push_back({"C6.COM", 0});
  EXPECT_EQ(notify_body(due, false),
            "C0.COM (today)\nC1.COM (today)\nC2.COM (today)\nC3.COM (today)\nC4.COM (today)\n"
            "and 2 more");
}

TEST(NotifyBody, MarkupCharactersAreEscapedOnlyWhereTheServerReadsMarkup) {
  const std::vector<due_command> due = {{"TIDY.BAT <b>a</b> & b", 2}};
  // Each character is escaped once: the "&" that begins "&lt;" must not turn into "&amp;" in its
  // turn.
  EXPECT_EQ(notify_body(due, true), "TIDY.BAT &lt;b&gt;a&lt;/b&gt; &amp; b (2 days overdue)");
  EXPECT_EQ(notify_body(due, false), "TIDY.BAT <b>a</b> & b (2 days overdue)");
}

TEST(NotifyBody, ALongCommandIsCutAtACharacter) {
  std::string command = "LONG.COM ";
  while (command.size() < 78) command += 'x';
  // Each é is two bytes, so the three of them fill bytes 78 to 83 of the command.
  command += "\xC3\xA9\xC3\xA9\xC3\xA9 tail";  // é at the cut
  const std::string body = notify_body({{command, 0}}, false);
  // What is kept is 78 single-byte characters and two é: 80 characters in 82 bytes. A cut at 80
  // bytes would keep only one é.
  EXPECT_EQ(body, command.substr(0, 78) + "\xC3\xA9\xC3\xA9..." + " (today)");
}

// Each byte that is not part of a valid sequence gets its own U+FFFD (EF BF BD), so a cut E2 82
// gives two. A control character gives one blank, even the C1 one that takes two bytes.
TEST(BusText, KeepsValidUtf8AndReplacesEverythingElse) {
  // The texts are std::string because one row holds a NUL, which would end a C string early.
  struct row {
    const char* what;
    std::string in, out;
  } rows[] = {
      {"ASCII", "HELLO.COM /F", "HELLO.COM /F"},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"a lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"a sequence cut at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"control characters", std::string("a\tb\x1b[1m\x7f") + '\0' + "c", "a b [1m  c"},
      {"a C1 control character",
       "a\xC2\x9B"
       "b",
       "a b"},
      {"U+00A0 is no control character",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
  };
  for (const row& r : rows) EXPECT_EQ(bus_text(r.in), r.out) << r.what;
}

TEST(NotifyBody, EveryCommandReachesTheBusAsValidText) {
  // Three blanks stand before the bracket: the command's own, the one that replaces the escape
  // byte, and the one the body puts before the days.
  const std::string body = notify_body({{"BAD\xFF.COM \x1b", 3}}, false);
  EXPECT_EQ(body, "BAD\xEF\xBF\xBD.COM   (3 days overdue)");
}

// Quotes and "$" are ordinary characters here, so 'my term' comes out as two words with a quote
// left on each.
TEST(SplitBlanks, BlanksAndTabsSeparateAndNothingIsQuoted) {
  struct row {
    const char* in;
    words out;
  } rows[] = {
      {"", {}},
      {" \t ", {}},
      {"xterm -e", {"xterm", "-e"}},
      {"  xterm\t\t-T  Kestal  -e ", {"xterm", "-T", "Kestal", "-e"}},
      {"'my term' \"-e\" $HOME;", {"'my", "term'", "\"-e\"", "$HOME;"}},
  };
  for (const row& r : rows) EXPECT_EQ(split_blanks(r.in), r.out) << r.in;
}

TEST(TerminalCommand, PrefixThenOwnPathAndAHeldBootRun) {
  // With false and an empty prefix the default terminal and its "-e" are used; the next case gets
  // the same from a prefix of blanks only.
  EXPECT_EQ(terminal_command(false, "", "/usr/bin/kestal", false),
            (words{"x-terminal-emulator", "-e", "/usr/bin/kestal", "-b", "-hold"}));
  EXPECT_EQ(terminal_command(true, "  ", "/usr/bin/kestal", false),
            (words{"x-terminal-emulator", "-e", "/usr/bin/kestal", "-b", "-hold"}));
  // Only the prefix is split at blanks: the path "/opt/k b/kestal" stays one word. No "-e" is
  // added to a given prefix, and the last argument appends -keepfail.
  EXPECT_EQ(terminal_command(true, "foot --hold", "/opt/k b/kestal", true),
            (words{"foot", "--hold", "/opt/k b/kestal", "-b", "-hold", "-keepfail"}));
}

}  // namespace
