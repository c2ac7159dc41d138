// Lossless date updates end to end: generated schedule files run through the
// real program on a pty with a fixed date, keys typed per due entry, and the
// file's bytes checked against a model of which entries are due and which
// dates the run records.
//
// Programs: TRUE.COM (a link to /bin/true) starts; RUN.BAT (a script beside
// the schedule) goes through the interpreter, which counts as started; MISSING.COM does not exist (P01 and
// a key pause); NOTES.TXT has a refused extension (P03 and a key pause);
// NOEXT has no extension, so Y ends the run. A date that cannot be written
// shows P04 and a key pause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "screen.h"
#include "term.h"
#include "schedule_model.h"

namespace {

using namespace std::chrono_literals;
using namespace kt;

constexpr const char* kToday = "2024-06-15";
constexpr const char* kTodayWord = "20240615";
constexpr const char* kQuestionStart = "Would you like to run this program now? (";

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }
  std::string date(int from_year, int years) {
    char b[40];
    std::snprintf(b, sizeof b, "%04d%02d%02d", from_year + below(years), 1 + below(12),
                  1 + below(28));
    return b;
  }

  // A date word and whether the entry is due on 15 June 2024 (every
  // interval below is under 100 days).
  std::string date_word(bool& due) {
    due = true;
    switch (below(14)) {
      case 0: return date(1990, 30).substr(0, 7);        // 7 characters, day part 0
      case 1: return date(1990, 30) + digits(1);         // 9 characters
      case 2: { std::string d = date(1990, 30); d[7] = 'X'; return d; }
      case 3: { std::string d = date(1990, 30); d[5] = '\0'; return d; }  // NUL inside
      case 4: { std::string d = date(1990, 30); d.insert(4, "\r"); return d; }  // stray CR
      case 5: case 6: case 7: due = false; return date(2090, 9);
      case 8: due = false; return date(2090, 9) + digits(1);
      default: return date(1990, 30);
    }
  }

  std::string sep() {
    static const char* const s[] = {" ", " ", "\t", "  ", " \t", "\v", "\f"};
    return s[below(7)];
  }

  std::string word(std::size_t n) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij0123456789/-._";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += a[below(sizeof a - 1)];
    return s;
  }

  std::string program() {
    const int r = below(100);
    if (r < 45) return "TRUE.COM";
    if (r < 55) return "true.com";
    if (r < 65) return "RUN.BAT";
    if (r < 78) return "MISSING.COM";
    if (r < 93) return "NOTES.TXT";
    return "NOEXT";
  }

  std::string entry() {
    bool due;
    std::string s = date_word(due);
    s += sep() + std::to_string(below(100)) + sep() + program();
    for (int i = below(5); i > 0; --i) {
      s += sep();
      s += chance(5) ? word(150 + static_cast<std::size_t>(below(600))) : word(1 + static_cast<std::size_t>(below(6)));
    }
    if (chance(8)) s += std::string(1, '\0') + "x";
    return s;
  }

  std::string comment() {
    switch (below(6)) {
      case 0: return "";
      case 1: return "# " + word(static_cast<std::size_t>(below(30)));
      case 2: return " " + date(1990, 30) + " 1 TRUE.COM";
      case 3: return "\t" + date(1990, 30) + " 1 TRUE.COM";
      case 4: return "\xb0" + date(1990, 30) + " 1 TRUE.COM";
      default: return "REM " + word(8);
    }
  }

  std::string line_end() {
    static const char* const e[] = {"\r\n", "\r\n", "\n", "\n", "\r\r\n"};
    return e[below(5)];
  }

  std::string file() {
    std::string f;
    const int lines = 1 + below(7);
    for (int i = 0; i < lines; ++i) {
      std::string l = chance(70) ? entry() : comment();
      if (chance(6) && l.size() > 9) l.insert(9 + static_cast<std::size_t>(below(static_cast<int>(l.size()) - 9)), "\r");
      f += l;
      if (i + 1 < lines || chance(70)) f += line_end();
    }
    if (chance(20)) {
      // A Ctrl-Z, then entries that must stay as they are.
      f.insert(static_cast<std::size_t>(below(static_cast<int>(f.size()) + 1)), "\x1a");
      f += date(1990, 30) + " 0 TRUE.COM\r\n";
    }
    return f;
  }

  char answer() {
    static const char keys[] = "yyyYnNrrR";
    return keys[below(9)];
  }

 private:
  std::mt19937_64 rng_;
};

// The generator's due dates lie before 2020, the others after 2089.
bool is_due(const std::string& date_word) { return date_word.compare(0, 3, "209") != 0; }

struct Expected {
  std::string file;             // the bytes after the run
  std::vector<std::string> keys;  // one per key wait, in order
  int p04 = 0;                  // dates that cannot be recorded
  int resets_shown = 0;         // "Date Reset..." lines
  bool completes = true;        // no error 4
  // What the answers came to, to make sure the sample reaches every case.
  int started = 0, not_started = 0, refused = 0, declined = 0, reset = 0;
};

Expected expect(const std::string& file, Gen& g) {
  Expected x;
  x.file = file;
  for (const model::Line& l : model::lines(file)) {
    if (!l.entry()) continue;
    const std::vector<std::string> w = model::words(l.text);
    if (!is_due(w[0])) continue;
    const char key = g.answer();
    x.keys.push_back(std::string(1, key));
    const char a = static_cast<char>(key | 0x20);
    if (a == 'n') {
      ++x.declined;
      continue;
    }
    const std::string program = w.size() > 2 ? w[2] : "";
    bool recorded = a == 'r';
    if (a == 'y') {
      if (!model::has_extension(program)) {
        x.completes = false;  // error 4
        return x;
      }
      if (program == "MISSING.COM" || program == "NOTES.TXT") {
        ++(program == "NOTES.TXT" ? x.refused : x.not_started);
        x.keys.push_back(" ");  // the P01 / P03 pause
        continue;
      }
      ++x.started;
      recorded = true;
    } else {
      ++x.reset;
    }
    if (!recorded) continue;
    if (model::date_writable(file, l, w[0])) {
      x.file.replace(model::date_offset(file, l), 8, kTodayWord);
      if (a == 'r') ++x.resets_shown;
    } else {
      ++x.p04;
      x.keys.push_back(" ");  // the P04 pause
    }
  }
  return x;
}

TEST(LosslessUpdateEndToEnd, GeneratedFilesThroughTheProgram) {
  constexpr std::uint64_t kSeed = 0x6b657374;
  constexpr int kFiles = 25;
  int written_files = 0;
  Expected total;
  for (int i = 0; i < kFiles; ++i) {
    const std::uint64_t seed = kSeed + static_cast<std::uint64_t>(i);
    SCOPED_TRACE("file seed " + std::to_string(seed));
    Gen g(seed);
    const std::string file = g.file();
    const Expected x = expect(file, g);

    kt::TempDir dir;
    dir.write("KESTAL.FIL", file);
    ASSERT_EQ(symlink("/bin/true", (dir / "TRUE.COM").c_str()), 0);
    ASSERT_EQ(symlink("/bin/true", (dir / "true.com").c_str()), 0);
    dir.script("RUN.BAT", "exit 0\n");

    kt::Options o;
    o.args = {"-b"};
    o.today = kToday;
    o.cwd = dir.path();
    o.env["KESTAL"] = dir.path();
    kt::Term t(o);
    for (std::size_t k = 0; k < x.keys.size(); ++k) {
      // Key K answers the (K+1)-th wait: a question or a pause.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (count(t.raw(), kQuestionStart) + count(t.raw(), kPause) < k + 1 && t.running() &&
             std::chrono::steady_clock::now() < deadline)
        t.settle(20ms);
      ASSERT_EQ(count(t.raw(), kQuestionStart) + count(t.raw(), kPause), k + 1)
          << "wait " << k << " of " << x.keys.size() << " not reached; file: " << escaped(file)
          << "\nscreen:\n" << t.text();
      ASSERT_TRUE(t.wait_raw()) << "wait " << k;
      t.send(x.keys[k]);
    }
    ASSERT_TRUE(t.wait_exit()) << "the run did not end; screen:\n" << t.text();
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(count(t.raw(), kQuestionStart) + count(t.raw(), kPause), x.keys.size())
        << "more waits than modelled; screen:\n" << t.text();
    EXPECT_EQ(count(t.raw(), "KS ERROR P04"), static_cast<std::size_t>(x.p04));
    EXPECT_EQ(count(t.raw(), "Date Reset..."), static_cast<std::size_t>(x.resets_shown));
    EXPECT_EQ(count(t.raw(), kComplete), x.completes ? 1u : 0u);
    EXPECT_EQ(count(t.raw(), "KS ERROR 004"), x.completes ? 0u : 1u);

    const std::string after = dir.read("KESTAL.FIL");
    ASSERT_EQ(after.size(), file.size());
    EXPECT_EQ(escaped(after), escaped(x.file)) << "before: " << escaped(file);
    written_files += after != file;
    total.started += x.started;
    total.not_started += x.not_started;
    total.refused += x.refused;
    total.declined += x.declined;
    total.reset += x.reset;
    total.p04 += x.p04;
    total.completes &= x.completes;
  }
  // The sample must reach every answer and outcome, or it proves little.
  EXPECT_GT(written_files, kFiles / 3);
  EXPECT_GT(total.started, 0);
  EXPECT_GT(total.not_started, 0);
  EXPECT_GT(total.refused, 0);
  EXPECT_GT(total.declined, 0);
  EXPECT_GT(total.reset, 0);
  EXPECT_GT(total.p04, 0);
  EXPECT_FALSE(total.completes);  // one run ends with error 4
  std::printf("%d files: %d started, %d failed to start, %d refused, %d declined, %d reset, "
              "%d dates that cannot be recorded\n",
              kFiles, total.started, total.not_started, total.refused, total.declined,
              total.reset, total.p04);
}

}  // namespace
