// Lossless date updates over thousands of generated schedule files: the
// boot run's own pass (read, answer, start, record, go on), driven
// in-process on a real file with scripted answers and starts, may change
// nothing but the 8 date bytes of the entries whose date it records.
//
// The generator mixes entries, comment lines, a byte order mark, CRLF and LF-only endings,
// stray CRs, very long lines (some longer than the reader's buffer), NUL
// bytes, Ctrl-Z, a last line without line end and date words of other
// lengths. Answers per entry: not due, N, R, Y that started, Y that failed
// to start, Y with a refused extension. The expected file comes from a model
// of the file format kept apart from the reader (support/schedule_model.h).
//
// Reproduce or explore: KESTAL_LOSSLESS_SEED=<seed> KESTAL_LOSSLESS_FILES=<n>.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "fixtures.h"
#include "boot.h"
#include "schedule.h"
#include "schedule_model.h"

namespace {

enum class Answer { not_due, no, reset, run_ok, run_failed, run_refused };

const char* answer_name(Answer a) {
  switch (a) {
    case Answer::not_due: return "not due";
    case Answer::no: return "N";
    case Answer::reset: return "R";
    case Answer::run_ok: return "Y, started";
    case Answer::run_failed: return "Y, failed to start";
    case Answer::run_refused: return "Y, refused extension";
  }
  return "?";
}

bool is_run(Answer a) {
  return a == Answer::run_ok || a == Answer::run_failed || a == Answer::run_refused;
}

// ---- Generator ---------------------------------------------------------------

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  std::uint64_t raw() { return rng_(); }

  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }

  std::string date8() {
    char b[40];
    std::snprintf(b, sizeof b, "%04d%02d%02d", 1980 + below(60), 1 + below(12), 1 + below(28));
    return b;
  }

  std::string date_word() {
    switch (below(20)) {
      case 0: return date8().substr(0, 7);                 // 7 characters
      case 1: return date8() + digits(1);                  // 9 characters
      case 2: return digits(1 + below(6));                 // short
      case 3: { std::string d = date8(); d[7] = 'X'; return d; }      // 8, not all digits
      case 4: { std::string d = date8(); d[2 + below(6)] = '\0'; return d; }  // 8 with a NUL
      case 5: { std::string d = date8(); d.insert(1 + static_cast<std::size_t>(below(7)), "\r"); return d; }  // stray CR inside
      case 6: if (chance(30)) return date8() + "\x1a";    // Ctrl-Z right after the word
              return date8();
      default: return date8();
    }
  }

  std::string blanks() {
    static const char* const seps[] = {" ", " ", " ", "\t", "  ", " \t ", "\v", "\f", "\r "};
    return seps[below(9)];
  }

  std::string word(std::size_t len) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789/-:._";
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += alphabet[below(sizeof alphabet - 1)];
    return s;
  }

  std::string program() {
    static const char* const names[] = {"CHKDSK.COM", "tool.exe", "RUN.BAT",   "x.btm",
                                        "NOTES.TXT",  "C:/A/B.COM", "NOEXT", "A.C"};
    return names[below(8)];
  }

  std::string entry() {
    std::string s = date_word();
    if (chance(5)) return s;  // a date and nothing else
    s += blanks();
    s += chance(10) ? std::string(chance(50) ? "-" : "") + digits(1 + below(25)) : digits(1 + below(3));
    if (chance(5)) return s;
    s += blanks();
    s += program();
    const int args = below(10);
    for (int i = 0; i < args; ++i) {
      s += blanks();
      if (chance(3)) s += word(200 + static_cast<std::size_t>(below(3000)));
      else s += word(1 + static_cast<std::size_t>(below(8)));
    }
    if (chance(10)) s += std::string(1, '\0') + word(3);
    return s;
  }

  std::string comment() {
    switch (below(8)) {
      case 0: return "";
      case 1: return "# " + word(static_cast<std::size_t>(below(40)));
      case 2: return " " + date8() + " 1 A.COM";
      case 3: return "\t" + date8() + " 1 A.COM";
      case 4: return "\xe9" + date8() + " 1 A.COM";
      case 5: return "REM " + word(10);
      case 6: return std::string(1, '\0') + date8() + " 1 A.COM";
      default: return "\r" + word(5);
    }
  }

  std::string line_end() {
    switch (below(10)) {
      case 0: case 1: case 2: case 3: return "\r\n";
      case 4: case 5: case 6: return "\n";
      case 7: return "\r\r\n";
      case 8: return "\n\r";   // the CR starts the next line
      default: return "\r\n";
    }
  }

  std::string file() {
    // Some editors begin a file with a byte order mark.
    std::string f = chance(5) ? "\xef\xbb\xbf" : "";
    const int lines = below(14);
    for (int i = 0; i < lines; ++i) {
      std::string l = chance(65) ? entry() : comment();
      if (below(300) == 0) l += " " + word((1 << 17) + static_cast<std::size_t>(below(5000)));
      if (chance(8) && !l.empty()) l.insert(static_cast<std::size_t>(below(static_cast<int>(l.size()))), "\r");
      f += l;
      if (i + 1 < lines || chance(70)) f += line_end();
    }
    if (chance(15) && !f.empty()) {
      // A Ctrl-Z anywhere, with more entries after it.
      f.insert(static_cast<std::size_t>(below(static_cast<int>(f.size()) + 1)), "\x1a");
      for (int i = below(4); i > 0; --i) f += date8() + " 0 AFTER.COM\r\n";
    }
    return f;
  }

  Answer answer() {
    switch (below(6)) {
      case 0: return Answer::not_due;
      case 1: return Answer::no;
      case 2: return Answer::reset;
      case 3: return Answer::run_ok;
      case 4: return Answer::run_failed;
      default: return Answer::run_refused;
    }
  }

 private:
  std::mt19937_64 rng_;
};

// ---- The expected file ---------------------------------------------------------

struct ModelEntry {
  std::int64_t start;
  std::string date_word;
  Answer answer;
  bool written;  // the run records its date
};

struct Model {
  std::vector<ModelEntry> entries;  // those the run reaches, in order
  std::string expected;
  std::size_t data_end = 0;
};

// What the run must leave in the file. An entry's date is written when it is
// recorded (R, or Y that started) and the date word can be written in place;
// Y on a program word without an extension ends the run.
Model expect(const std::string& file, const std::string& today, Gen& g) {
  Model m;
  m.expected = file;
  m.data_end = model::data_end(file);
  for (const model::Line& l : model::lines(file)) {
    if (!l.entry()) continue;
    const std::vector<std::string> w = model::words(l.text);
    ModelEntry e{static_cast<std::int64_t>(l.start), w[0], g.answer(), false};
    if (is_run(e.answer) && !model::has_extension(w.size() > 2 ? w[2] : "")) {
      m.entries.push_back(e);  // error 4: the run ends here
      return m;
    }
    const bool recorded = e.answer == Answer::reset || e.answer == Answer::run_ok;
    e.written = recorded && model::date_writable(file, l, e.date_word);
    if (e.written) m.expected.replace(model::date_offset(file, l), 8, today);
    m.entries.push_back(e);
  }
  return m;
}

// ---- The boot run's own pass ------------------------------------------------------

struct Seen {
  std::int64_t start;
  bool updated;
};

// The pass met an entry the model does not know.
struct RunEnded {};

// Runs the boot run's own pass over the open schedule file, every entry due,
// with answers and starts as ANSWERS says.
std::vector<Seen> run_pass(schedule_file& sched, const std::map<std::int64_t, Answer>& answers,
                           const std::string& today) {
  std::vector<Seen> seen;
  auto answer_of = [&](const sched_line& line) {
    auto it = answers.find(line.start);
    if (it == answers.end()) throw RunEnded{};  // an entry the model does not know
    return it->second;
  };
  boot_steps steps;
  steps.report = [&](const sched_line& line, const std::string_view (&)[10], std::int64_t,
                     std::int64_t days_left) {
    EXPECT_EQ(days_left, 0);
    seen.push_back({line.start, false});
  };
  steps.ask = [&](const sched_line& line, const sched_words&) {
    switch (answer_of(line)) {
      case Answer::not_due:
      case Answer::no: return 'N';
      case Answer::reset: return 'R';
      default: return 'Y';
    }
  };
  steps.start = [&](const sched_line& line, const sched_words& w) {
    // A word without an extension ends the pass (error 4) before a start.
    const std::string& p = w.process_name;
    EXPECT_FALSE(p.size() < 4 || p[p.size() - 4] != '.') << "started: " << p;
    return answer_of(line) == Answer::run_ok;
  };
  steps.recorded = [&](const sched_line&, char, const sched_words&, bool written) {
    seen.back().updated = written;
  };
  line_reader reader(sched.inpfile);
  try {
    const auto error =
        boot_pass(sched, reader, std::numeric_limits<std::int64_t>::max(), today, steps);
    if (error) {
      EXPECT_EQ(error->errorcode, 4);
    }
  } catch (const RunEnded&) {
  }
  return seen;
}

std::string show(const std::string& bytes, std::size_t at) {
  std::string out;
  const std::size_t from = at > 16 ? at - 16 : 0;
  for (std::size_t i = from; i < bytes.size() && i < at + 24; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    char b[8];
    if (c >= 0x20 && c < 0x7f) std::snprintf(b, sizeof b, "%c", c);
    else std::snprintf(b, sizeof b, "\\x%02x", c);
    out += b;
  }
  return out;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// A scratch directory on a memory file system where there is one (the loop
// makes thousands of durable writes), removed with what is in it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0) {
      const char* t = std::getenv("TMPDIR");
      base = t && *t ? t : "/tmp";
    }
    std::string tmpl = base + "/kestal-lossless-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

TEST(LosslessUpdate, GeneratedFilesChangeOnlyRecordedDateWords) {
  const std::uint64_t base_seed = env_number("KESTAL_LOSSLESS_SEED", 0x4b657374616cull);
  const std::uint64_t files = env_number("KESTAL_LOSSLESS_FILES", 5000);
  const ScratchDir dir;
  ASSERT_FALSE(dir.path.empty()) << "cannot make a scratch directory";
  const std::string path = dir.path + "/" KS_FILE_NAME;
  schedule_file sched;
  sched.listfile = path;

  std::size_t written = 0, refused = 0, after_ctrl_z = 0, long_lines = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::uint64_t seed = base_seed + i;
    Gen g(seed);
    const std::string file = g.file();
    const std::string today = g.date8();
    const Model m = expect(file, today, g);
    std::map<std::int64_t, Answer> answers;
    for (const ModelEntry& e : m.entries) answers[e.start] = e.answer;

    kt::write_file(path, file);
    sched.open_kestalfil();
    const std::vector<Seen> seen = run_pass(sched, answers, today);
    sched.close_kestalfil();
    const std::string after = kt::read_file(path);

    const std::string where = "seed " + std::to_string(seed) +
                              " (KESTAL_LOSSLESS_SEED=" + std::to_string(seed) +
                              " KESTAL_LOSSLESS_FILES=1), file of " +
                              std::to_string(file.size()) + " bytes";
    ASSERT_EQ(seen.size(), m.entries.size()) << where << ": the run met other entries";
    for (std::size_t k = 0; k < seen.size(); ++k) {
      ASSERT_EQ(seen[k].start, m.entries[k].start) << where << ": entry " << k;
      ASSERT_EQ(seen[k].updated, m.entries[k].written)
          << where << ": entry " << k << " at " << seen[k].start << ", date word \""
          << show(m.entries[k].date_word, 0) << "\", answer " << answer_name(m.entries[k].answer)
          << ", bytes there: " << show(file, static_cast<std::size_t>(seen[k].start));
    }
    ASSERT_EQ(after.size(), file.size()) << where << ": the file changed length";
    if (after != m.expected) {
      std::size_t d = 0;
      while (d < after.size() && after[d] == m.expected[d]) ++d;
      FAIL() << where << ": first wrong byte at " << d << (d >= m.data_end ? " (after the Ctrl-Z)" : "")
             << "\n  expected: " << show(m.expected, d) << "\n  found:    " << show(after, d);
    }

    for (const ModelEntry& e : m.entries) {
      written += e.written;
      refused += (e.answer == Answer::reset || e.answer == Answer::run_ok) && !e.written;
    }
    after_ctrl_z += m.data_end < file.size();
    long_lines += file.size() > (1 << 17);
  }
  // The generator must reach the cases that matter, or the property says little.
  if (files >= 1000) {
    EXPECT_GT(written, files / 3);
    EXPECT_GT(refused, files / 20);
    EXPECT_GT(after_ctrl_z, files / 20);
    EXPECT_GT(long_lines, 0u);
  }
  std::printf("%llu files: %zu dates written, %zu refused, %zu files with a Ctrl-Z, "
              "%zu with a line longer than the read buffer\n",
              static_cast<unsigned long long>(files), written, refused, after_ctrl_z, long_lines);
}

}  // namespace
