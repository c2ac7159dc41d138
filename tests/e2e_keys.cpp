// Keys end to end: what one key is (Enter, Backspace, cursor and function
// keys, control characters, a UTF-8 character), how each is echoed and
// erased at the help page's wait and at the Y/N/R question, what happens
// when no key can come (stdin at its end or closed, no terminal at all), a
// dumb terminal, and the terminal's modes around signals that arrive while
// the program waits.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using namespace kt;
using std::chrono::milliseconds;


// One entry, overdue by five days; N keeps its date, R writes today's.
const std::string kToday = "2026-01-15";
const std::string kEntry = "20260110 0 NOTES.TXT\n";
const std::string kEntryReset = "20260115 0 NOTES.TXT\n";

// Where the question ends in what the program wrote, and where the
// completion line begins.
const std::string kQuestionEndRaw = "\x1b[22m)  ";
const std::string kCompleteRaw = "\x1b[1m\r\n\r\n\rKestal Processing Complete";

// Pumps until the program has written NEEDLE after FROM.
bool wait_raw_bytes(Term& t, const std::string& needle, size_t from = 0,
                    milliseconds timeout = milliseconds(10000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (t.raw().find(needle, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline || !t.running()) {
      return t.raw().find(needle, from) != std::string::npos;
    }
    t.settle(milliseconds(20));
  }
}

Options help_options() {
  Options o;
  o.args = {"-h"};
  return o;
}

// A boot run whose only entry is due: the program asks Y/N/R.
Options question_options(const TempDir& d, std::vector<std::string> args = {"-b"}) {
  d.write("KESTAL.FIL", kEntry);
  Options o;
  o.args = std::move(args);
  o.cwd = d.path();
  o.env["KESTAL"] = d.path();
  o.today = kToday;
  return o;
}

// The question's row, marked, before a key is accepted.
const std::string kAsked = "Would you like to run this program now? ({Y}/{N}/{R})";
constexpr int kQuestionRow = 7;

// The screen of a run over kEntry: the entry, the question's row QUESTION
// (marked) and the rows AFTER it.
std::vector<std::string> question_screen(const std::string& question,
                                         std::vector<std::string> after = {}) {
  std::vector<std::string> rows = {"", "Program {NOTES.TXT       }",
                                   "        was scheduled to run {5} days ago.", "", question};
  rows.insert(rows.end(), after.begin(), after.end());
  return with_banner(rows);
}

// The same once the run has ended after the question.
std::vector<std::string> answered_screen(const std::string& question, bool reset = false) {
  std::vector<std::string> after;
  if (reset) after.push_back("     Date Reset...");
  after.insert(after.end(), {"", "{" + kComplete + "}"});
  return question_screen(question, after);
}

// ------------------------------------------------------------------ keys

struct Key {
  const char* name;
  std::string bytes;
  std::string echo;  // what the program writes for it
  enum Kind { plain, enter, backspace } kind;
  bool then_n_in_one_write;  // false for a lone ESC: ESC n is Alt+n
};

void PrintTo(const Key& k, std::ostream* os) { *os << k.name; }

const Key kKeys[] = {
    {"letter_x", "x", "x", Key::plain, true},
    {"digit", "5", "5", Key::plain, true},
    {"space", " ", " ", Key::plain, true},
    {"utf8_e_acute", "\xc3\xa9", "\xc3\xa9", Key::plain, true},
    {"enter_cr", "\r", "\r", Key::enter, true},
    {"enter_lf", "\n", "\r", Key::enter, true},
    {"backspace_del", "\x7f", "\b", Key::backspace, true},
    {"backspace_bs", "\x08", "\b", Key::backspace, true},
    {"arrow_up", "\x1b[A", " ", Key::plain, true},
    {"f1_ss3", "\x1bOP", " ", Key::plain, true},
    {"f3_ss3_R", "\x1bOR", " ", Key::plain, true},  // a stray R would reset
    {"f5_csi", "\x1b[15~", " ", Key::plain, true},
    {"alt_y", "\x1by", " ", Key::plain, true},       // a stray y would run
    {"lone_esc", "\x1b", " ", Key::plain, false},
    {"ctrl_a", "\x01", " ", Key::plain, true},
    {"tab", "\t", " ", Key::plain, true},
};

// The question's row (marked) while the program waits after KEY was
// refused, with where the cursor stands, and the row once 'n' has been
// accepted.
struct QuestionRows {
  std::string waiting;
  int col;
  std::string answered;
};

QuestionRows rows_after(const Key& k) {
  const int end = static_cast<int>(kQuestion.size());  // column after ")"
  switch (k.kind) {
    case Key::enter:
      // Enter echoes as a carriage return; the erase after it then blanks
      // the first column, and the answer is echoed there.
      return {" " + kAsked.substr(1), 0, "n" + kAsked.substr(1)};
    case Key::backspace:
      // The echoed backspace moves back onto the first blank after ")",
      // and the erase after it takes the ")".
      return {kAsked.substr(0, kAsked.size() - 1), end - 1,
              kAsked.substr(0, kAsked.size() - 1) + "n"};
    case Key::plain:
      break;
  }
  return {kAsked, end + 1, kAsked + " n"};
}

class KeyAtHelpWait : public ::testing::TestWithParam<Key> {};

TEST_P(KeyAtHelpWait, IsOneKeyEchoedThenPageTwo) {
  const Key& k = GetParam();
  Term t(help_options());
  ASSERT_TRUE(t.wait_for(kHelpPage1End));
  ASSERT_TRUE(t.wait_raw());
  t.send(k.bytes);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  expect_screen(t, help_page_2());
  // The echo stands right after the page's last text, then the screen is
  // cleared for page 2.
  EXPECT_NE(t.raw().find(kHelpPage1End + k.echo + "\x1b[H\x1b[2J"), std::string::npos)
      << escaped(t.raw().substr(t.raw().find(kHelpPage1End)));
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyAtHelpWait, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<Key>& i) {
                           return std::string(i.param.name);
                         });

class QuestionKeyBase : public ::testing::TestWithParam<Key> {
 protected:
  // After 'n' was accepted: the row, the run's end, the untouched file and
  // exactly the echoes KEY and 'n' between the question and the end.
  void expect_answered_n(Term& t, const TempDir& d, const Key& k) {
    ASSERT_TRUE(t.wait_exit()) << t.text();
    EXPECT_EQ(t.exit_code(), 0);
    expect_screen(t, answered_screen(rows_after(k).answered));
    EXPECT_EQ(d.read("KESTAL.FIL"), kEntry);

    const std::string& raw = t.raw();
    size_t q = raw.find(kQuestionEndRaw);
    ASSERT_NE(q, std::string::npos);
    q += kQuestionEndRaw.size();
    size_t c = raw.find(kCompleteRaw, q);
    ASSERT_NE(c, std::string::npos) << escaped(raw.substr(q));
    EXPECT_EQ(escaped(raw.substr(q, c - q)), escaped("\b \b" + k.echo + "\b \b" + "n"));
    EXPECT_TRUE(t.canonical());
    EXPECT_TRUE(t.echo());
  }
};

class KeyAtQuestion : public QuestionKeyBase {};
class KeyThenNAtQuestion : public QuestionKeyBase {};

TEST_P(KeyAtQuestion, RefusedEchoedErasedThenNAccepted) {
  const Key& k = GetParam();
  TempDir d;
  Term t(question_options(d));
  ASSERT_TRUE(t.wait_for(kQuestion));
  ASSERT_TRUE(t.wait_raw());
  EXPECT_FALSE(t.echo());
  size_t before = t.raw().size();
  t.send(k.bytes);
  // Echo, erase, and the next wait.
  ASSERT_TRUE(wait_raw_bytes(t, k.echo + "\b \b", before)) << escaped(t.raw().substr(before));
  ASSERT_TRUE(t.wait_raw());
  ASSERT_TRUE(t.running());
  QuestionRows want = rows_after(k);
  expect_screen(t, question_screen(want.waiting));
  EXPECT_EQ(t.cursor_row(), kQuestionRow);
  EXPECT_EQ(t.cursor_col(), want.col);
  t.send("n");
  expect_answered_n(t, d, k);
}

TEST_P(KeyThenNAtQuestion, NothingLeftOverWhenNFollowsInTheSameWrite) {
  const Key& k = GetParam();
  TempDir d;
  Term t(question_options(d));
  ASSERT_TRUE(t.wait_for(kQuestion));
  ASSERT_TRUE(t.wait_raw());
  t.send(k.bytes + "n");
  expect_answered_n(t, d, k);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyAtQuestion, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<Key>& i) {
                           return std::string(i.param.name);
                         });

// A lone ESC followed at once by n is Alt+n, one key: left out here.
std::vector<Key> keys_that_n_may_follow() {
  std::vector<Key> v;
  for (const Key& k : kKeys)
    if (k.then_n_in_one_write) v.push_back(k);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyThenNAtQuestion, ::testing::ValuesIn(keys_that_n_may_follow()),
                         [](const ::testing::TestParamInfo<Key>& i) {
                           return std::string(i.param.name);
                         });

// The answers themselves, in either case: N keeps the date, R writes today's.
struct Answer {
  const char* name;
  std::string key;
  std::string file_after;
  bool reset_shown;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

class AnswerAtQuestion : public ::testing::TestWithParam<Answer> {};

TEST_P(AnswerAtQuestion, FileBytesAfterTheAnswer) {
  const Answer& a = GetParam();
  TempDir d;
  Term t(question_options(d));
  ASSERT_TRUE(t.wait_for(kQuestion));
  ASSERT_TRUE(t.wait_raw());
  t.send(a.key);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(d.read("KESTAL.FIL"), a.file_after);
  expect_screen(t, answered_screen(question_answered(a.key[0]), a.reset_shown));
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerAtQuestion,
                         ::testing::Values(Answer{"n", "n", kEntry, false},
                                           Answer{"N", "N", kEntry, false},
                                           Answer{"r", "r", kEntryReset, true},
                                           Answer{"R", "R", kEntryReset, true}),
                         [](const ::testing::TestParamInfo<Answer>& i) {
                           return std::string(i.param.name);
                         });

// ------------------------------------------------- no key can ever come

struct NoKeys {
  const char* name;
  bool closed;  // else stdin is /dev/null
  bool question;  // else the help page
};

void PrintTo(const NoKeys& n, std::ostream* os) { *os << n.name; }

class StdinAtItsEnd : public ::testing::TestWithParam<NoKeys> {};

TEST_P(StdinAtItsEnd, WaitReturnsAtOnceAndTheQuestionTakesN) {
  const NoKeys& c = GetParam();
  TempDir d;
  Options o = c.question ? question_options(d) : help_options();
  if (c.closed)
    o.stdin_closed = true;
  else
    o.stdin_file = "/dev/null";
  Term t(o);
  ASSERT_TRUE(t.wait_exit(milliseconds(5000))) << "hangs:\n" << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  if (c.question) {
    // Nothing echoed: the end of input is taken as N.
    expect_screen(t, answered_screen(kAsked));
    EXPECT_EQ(d.read("KESTAL.FIL"), kEntry);
  } else {
    expect_screen(t, help_page_2());
  }
  // Standard input is no terminal: the terminal's modes were never changed.
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
}

INSTANTIATE_TEST_SUITE_P(Stdin, StdinAtItsEnd,
                         ::testing::Values(NoKeys{"devnull_question", false, true},
                                           NoKeys{"closed_question", true, true},
                                           NoKeys{"devnull_help", false, false},
                                           NoKeys{"closed_help", true, false}),
                         [](const ::testing::TestParamInfo<NoKeys>& i) {
                           return std::string(i.param.name);
                         });

// Standard input a file: each byte is one key, so x is refused and R taken.
TEST(StdinFromFile, EachByteIsOneKey) {
  TempDir d;
  Options o = question_options(d);
  o.stdin_file = d.write("keys", "xR");
  Term t(o);
  ASSERT_TRUE(t.wait_exit(milliseconds(5000))) << t.text();
  EXPECT_EQ(d.read("KESTAL.FIL"), kEntryReset);
  expect_screen(t, answered_screen(question_answered('R'), true));
  EXPECT_NE(t.raw().find(kQuestionEndRaw + "\b \bx\b \bR"), std::string::npos) << escaped(t.raw());
  EXPECT_EQ(t.exit_code(), 0);
}

// ------------------------------------------------- no terminal at all

struct DetachedCase {
  const char* name;
  std::vector<std::string> args;
  std::string stdin_bytes;
  std::string err_exact;                  // "" = not compared whole
  std::vector<std::string> err_contains;  // pieces in this order
  std::string file_after;                 // "" = no schedule
  std::string schedule = kEntry;          // where FILE_AFTER is set
};

void PrintTo(const DetachedCase& c, std::ostream* os) { *os << c.name; }

const DetachedCase kDetached[] = {
    {"version", {"-v"}, "", kBannerText + "\n\n", {}, ""},
    {"usage", {}, "",
     kBannerText +
         "\n\nUsage: kestal [-b|-boot [-nop|-noprompt]] [-e|-edit] [-l|-list]"
         "\n              [-v|-ver] [-help|-h|-?|?]\n\n",
     {}, ""},
    {"error_1", {"-x"}, "", "\n\n" + kt::message("001") + "\n\n", {}, ""},
    {"help_end_of_input", {"-h"}, "", "",
     {kBannerText + "\n\nPlacing KESTAL in your",
      "file.\n\npress any key to continue..." + kBannerText + "\n\nThe following KESTAL",
      "[-help|-h|-?|?] displays this help screen.\n\n\n"},
     ""},
    {"question_x_then_n", {"-b"}, "xn", "",
     {kQuestion, "\n\nKestal Processing Complete\n\n"}, kEntry},
    {"question_r", {"-b"}, "r", "",
     {kQuestion, "\n     Date Reset...", "\n\nKestal Processing Complete\n\n"}, kEntryReset},
    {"question_end_of_input", {"-b"}, "", "",
     {kQuestion, "\n\nKestal Processing Complete\n\n"}, kEntry},
    // Console text already written comes before the platform's error line.
    {"start_failure_after_the_entry", {"-b", "-nop"}, "",
     kBannerText +
         "\n\nProgram MISSING.COM       \n        was scheduled to run 12432 days ago."
         "\nStarting program MISSING.COM now...\n\n\n"
         "KESTAL.EXE: No such file or directory\n"
         "\n\n" + kt::message("P01", {"MISSING.COM"}) + "\n\n\n\n" +
         kPause + "\n\nKestal Processing Complete\n\n",
     {},
     "19920101 1 MISSING.COM\n", "19920101 1 MISSING.COM\n"},
};

class NoTerminal : public ::testing::TestWithParam<DetachedCase> {};

TEST_P(NoTerminal, ConsoleTextOnStderrWithoutControls) {
  const DetachedCase& c = GetParam();
  TempDir d;
  Options o;
  if (!c.file_after.empty()) {
    o = question_options(d, c.args);
    d.write("KESTAL.FIL", c.schedule);
  }
  o.args = c.args;
  kt::Detached r = kt::run_detached(o, c.stdin_bytes, milliseconds(5000));
  ASSERT_FALSE(r.timed_out) << escaped(r.err);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.out, "");
  for (char ctl : {'\x1b', '\r', '\b', '\a'})
    EXPECT_EQ(r.err.find(ctl), std::string::npos) << "control " << int(ctl) << " in " << escaped(r.err);
  if (!c.err_exact.empty()) {
    EXPECT_EQ(escaped(r.err), escaped(c.err_exact));
  }
  size_t at = 0;
  for (const std::string& piece : c.err_contains) {
    size_t p = r.err.find(piece, at);
    EXPECT_NE(p, std::string::npos) << "missing " << escaped(piece) << " in " << escaped(r.err);
    if (p != std::string::npos) at = p + piece.size();
  }
  if (!c.file_after.empty()) {
    EXPECT_EQ(d.read("KESTAL.FIL"), c.file_after);
  }
}

INSTANTIATE_TEST_SUITE_P(Detached, NoTerminal, ::testing::ValuesIn(kDetached),
                         [](const ::testing::TestParamInfo<DetachedCase>& i) {
                           return std::string(i.param.name);
                         });

// ------------------------------------------------- TERM=dumb

struct DumbCase {
  const char* name;
  std::vector<std::string> args;
  std::string wait_text;  // a key is sent once this shows; "" = none
  std::string key;
  std::vector<std::string> screen;  // at the end, all in normal intensity
};

void PrintTo(const DumbCase& c, std::ostream* os) { *os << c.name; }

// Without the escape that clears the screen, help page 2 follows page 1 and
// its key on the same screen of ROWS rows: the last rows of both stay.
std::vector<std::string> dumb_help_screen(int rows) {
  std::vector<std::string> all = plain(help_page_1());
  all.back() += "x";
  const std::vector<std::string> page2 = plain(help_page_2());
  all.insert(all.end(), page2.begin() + 1, page2.end());
  // The page's own line ends and that of the end leave the cursor three
  // rows below its last text.
  all.insert(all.end(), {"", "", ""});
  return std::vector<std::string>(all.end() - rows, all.end());
}

class DumbTerminal : public ::testing::TestWithParam<DumbCase> {};

TEST_P(DumbTerminal, NoEscapesAndNoHighlight) {
  const DumbCase& c = GetParam();
  TempDir d;
  Options o = question_options(d, c.args);
  o.env["TERM"] = "dumb";
  Term t(o);
  if (!c.wait_text.empty()) {
    ASSERT_TRUE(t.wait_for(c.wait_text)) << t.text();
    ASSERT_TRUE(t.wait_raw());
    t.send(c.key);
  }
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.raw().find('\x1b'), std::string::npos) << escaped(t.raw());
  expect_screen(t, c.screen);
  EXPECT_TRUE(t.canonical());
}

INSTANTIATE_TEST_SUITE_P(
    Dumb, DumbTerminal,
    ::testing::Values(
        DumbCase{"version", {"-v"}, "", "", plain(kBannerRows)},
        DumbCase{"usage", {}, "", "", plain(usage_screen())},
        DumbCase{"error_1", {"-x"}, "", "", {"", "", kt::message("001")}},
        DumbCase{"help", {"-h"}, kHelpPage1End, "x", dumb_help_screen(25)},
        DumbCase{"question", {"-b"}, kQuestion, "n",
                 plain(answered_screen(question_answered('n')))}),
    [](const ::testing::TestParamInfo<DumbCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------- signals during a wait

struct Wait {
  const char* name;
  bool question;  // else help page 1
};

struct Sig {
  const char* name;
  int sig;
  std::string typed;  // "" = sent with kill
};

struct SigCase {
  Wait wait;
  Sig sig;
};

void PrintTo(const SigCase& c, std::ostream* os) { *os << c.wait.name << "_" << c.sig.name; }

const Wait kWaits[] = {{"help", false}, {"question", true}};
const Sig kEndSignals[] = {
    {"SIGINT", SIGINT, ""},
    {"SIGTERM", SIGTERM, ""},
    {"SIGHUP", SIGHUP, ""},
    {"typed_ctrl_c", SIGINT, "\x03"},
};

std::vector<SigCase> all_end_cases() {
  std::vector<SigCase> v;
  for (const Wait& w : kWaits)
    for (const Sig& s : kEndSignals) v.push_back({w, s});
  return v;
}

// Starts the program and brings it to the wait.
struct AtWait {
  TempDir d;
  Options o;
  std::unique_ptr<Term> t;
  explicit AtWait(bool question, bool job_control = false) {
    o = question ? question_options(d) : help_options();
    o.job_control = job_control;
    t = std::make_unique<Term>(o);
    const std::string& ready = question ? kQuestion : kHelpPage1End;
    EXPECT_TRUE(t->wait_for(ready)) << t->text();
    EXPECT_TRUE(t->wait_raw());
  }
};

class SignalAtWait : public ::testing::TestWithParam<SigCase> {};

TEST_P(SignalAtWait, EndsByTheSignalWithTheTerminalRestored) {
  const SigCase& c = GetParam();
  AtWait w(c.wait.question);
  Term& t = *w.t;
  ASSERT_FALSE(t.canonical());
  if (c.sig.typed.empty())
    t.signal(c.sig.sig);
  else
    t.send(c.sig.typed);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.term_signal(), c.sig.sig);
  EXPECT_EQ(t.exit_code(), -1);
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
  if (c.wait.question) {
    EXPECT_EQ(w.d.read("KESTAL.FIL"), kEntry);
    EXPECT_EQ(t.text().find(kComplete), std::string::npos);
  } else {
    EXPECT_EQ(t.raw().find(kHelpPage2Head), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtWait, ::testing::ValuesIn(all_end_cases()),
                         [](const ::testing::TestParamInfo<SigCase>& i) {
                           return std::string(i.param.wait.name) + "_" + i.param.sig.name;
                         });

struct StopCase {
  const char* name;
  bool question;
  std::string typed;  // "" = SIGTSTP sent with kill
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAtWait : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAtWait, NormalModesWhileStoppedAndTheWaitResumes) {
  const StopCase& c = GetParam();
  AtWait w(c.question, /*job_control=*/true);
  Term& t = *w.t;
  if (c.typed.empty())
    t.signal(SIGTSTP);
  else
    t.send(c.typed);
  ASSERT_TRUE(t.wait_stopped()) << t.text();
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());

  t.signal(SIGCONT);
  ASSERT_TRUE(t.wait_raw());
  t.settle();
  ASSERT_TRUE(t.running());
  EXPECT_FALSE(t.stopped());
  EXPECT_FALSE(t.echo());
  // Still at the same wait: nothing went on while it was stopped.
  expect_screen(t, c.question ? question_screen(kAsked) : help_page_1());

  t.send(c.question ? "n" : "x");
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_TRUE(t.canonical());
  EXPECT_TRUE(t.echo());
  if (c.question) {
    expect_screen(t, answered_screen(question_answered('n')));
    EXPECT_EQ(w.d.read("KESTAL.FIL"), kEntry);
  } else {
    expect_screen(t, help_page_2());
  }
}

INSTANTIATE_TEST_SUITE_P(Suspend, StopAtWait,
                         ::testing::Values(StopCase{"help_sigtstp", false, ""},
                                           StopCase{"help_typed_ctrl_z", false, "\x1a"},
                                           StopCase{"question_sigtstp", true, ""}),
                         [](const ::testing::TestParamInfo<StopCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
