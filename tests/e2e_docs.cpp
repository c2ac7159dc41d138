// The documents' examples (README.md, every docs/*.md, the manual's
// EXAMPLES), run as written: every shell block is taken from its document
// when the test runs, so a document that drifts from the program fails here.
// A block that cannot run here carries "# not run: REASON"; the Windows ones
// run under Wine (tests/wine).
//
// The examples run in a scratch home folder set up as the guide says: the
// ~/.kestal schedule with its scripts (from the guide's own block), and
// ~/bin on PATH as Debian's ~/.profile puts it there, holding kestal and
// recording stand-ins for the outside tools the scripts call (rsync,
// smartctl, an editor), so that nothing outside the scratch folder changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "detached.h"
#include "docs_blocks.h"
#include "fixtures.h"
#include "screen.h"
#include "term.h"

namespace {

using docs::Block;
using docs::Kind;

std::vector<Block> all_blocks() { return docs::all_blocks(KESTAL_SOURCE_DIR); }

std::vector<Block> blocks_of(Kind k, const std::string& doc = "") {
  std::vector<Block> v;
  for (const auto& b : all_blocks())
    if (b.kind == k && (doc.empty() || b.doc == doc)) v.push_back(b);
  return v;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Marked: return "not run";
    case Kind::Text: return "text, no commands";
    case Kind::Screen: return "a screen of the program";
    case Kind::ScheduleFiles: return "schedule files";
    case Kind::LoginHook: return "login hook";
    case Kind::AskWhenDue: return "ask only when due";
    case Kind::Unit: return "systemd unit";
    case Kind::Config: return "sections and KEY=VALUE lines";
    case Kind::Cron: return "crontab line";
    case Kind::Demo: return "the demo";
    case Kind::Windows: return "Windows, under Wine";
    case Kind::Shell: return "shell";
  }
  return "?";
}

// The date the examples run on: the guide's backup (7 days from
// 15 December 2026) is due, its disk check (30 days from 1 December) not yet.
constexpr const char* kToday = "2026-12-24";
constexpr const char* kTodayWord = "20261224";

// Everything under PATH, PATH too, made the unprivileged user's (uid and
// gid 65534, as the harness runs it).
void give_to_nobody(const std::string& path) {
  namespace fs = std::filesystem;
  if (::lchown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "lchown " << path;
  for (const auto& e : fs::recursive_directory_iterator(path))
    if (::lchown(e.path().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "lchown " << e.path();
}

// A scratch home folder as a reader of the guide has it: the files of every
// block of ~/.kestal files (the README shows the guide's schedule again; a
// file shown twice must be the same file). When the tests run as root, it
// belongs to an unprivileged user, who runs the examples.
struct Home {
  kt::TempDir dir;
  std::string home, bin, log;

  Home() {
    home = dir / "home";
    bin = home + "/bin";
    log = dir / "tools.log";
    ::mkdir(home.c_str(), 0755);
    ::mkdir(bin.c_str(), 0755);
    // What the guide's scripts and the editor examples call.
    for (const char* tool : {"rsync", "smartctl", "gvim", "editor"}) dir.recorder(bin + "/" + tool, log);
    dir.write(bin + "/kestal", kt::read_file(kt::kestal_bin()), 0755);
    if (blocks_of(Kind::ScheduleFiles, "docs/GUIDE.md").size() != 1)
      ADD_FAILURE() << "docs/GUIDE.md should hold one block of the ~/.kestal files";
    std::map<std::string, std::pair<std::string, std::string>> shown;  // name -> text, where
    for (const auto& b : blocks_of(Kind::ScheduleFiles)) {
      for (const auto& f : docs::schedule_files(b)) {
        const auto [at, first] = shown.insert({f.name, {f.text, b.where()}});
        if (!first && at->second.first != f.text)
          ADD_FAILURE() << "~/" << f.name << " of " << b.where() << " differs from the one of " << at->second.second
                        << ":\n" << f.text << "\nand\n" << at->second.first;
        dir.write(home + "/" + f.name, f.text, f.mode);
      }
    }
    if (geteuid() == 0) give_to_nobody(dir.path());
  }

  std::string schedule() const { return kt::read_file(home + "/.kestal/KESTAL.FIL"); }
  std::string path() const { return bin + ":/usr/bin:/bin"; }

  kt::Options options() const {
    kt::Options o;
    o.cwd = home;
    o.env["HOME"] = home;
    o.env["PATH"] = path();
    o.env["TERM"] = "xterm";
    o.today = kToday;
    o.cols = 120;
    o.unprivileged = geteuid() == 0;
    return o;
  }

  // The tools' runs: each as its name, then its arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    if (::access(log.c_str(), F_OK) != 0) return out;
    std::vector<std::string> cur;
    for (const auto& l : docs::read_lines(log)) {
      if (l == "--") { out.push_back(cur); cur.clear(); continue; }
      std::string a = l.size() >= 2 && l.front() == '[' && l.back() == ']' ? l.substr(1, l.size() - 2) : l;
      if (cur.empty()) a = a.substr(a.rfind('/') + 1);
      cur.push_back(a);
    }
    return out;
  }
};

// The line of SCHEDULE that names COMMAND.
std::string entry_line(const std::string& schedule, const std::string& command) {
  std::istringstream in(schedule);
  for (std::string l; std::getline(in, l);)
    if (l.find(command) != std::string::npos && !l.empty() && l[0] >= '0' && l[0] <= '9') return l;
  return "";
}

// The schedule after a run in which only BACKUP.BAT's date became today's.
void expect_only_backup_stamped(const std::string& before, const std::string& after) {
  const std::string old_line = entry_line(before, "BACKUP.BAT");
  ASSERT_FALSE(old_line.empty()) << before;
  std::string expected = before;
  expected.replace(expected.find(old_line), 8, kTodayWord);
  EXPECT_EQ(after, expected);
}

// The guide's ~/.kestal hook as a login shell reads it: Debian's ~/.profile
// puts ~/bin on PATH first, the snippet follows.
std::string profile_with(const std::string& hook) {
  return "# ~/bin on PATH, as Debian's ~/.profile does\n"
         "if [ -d \"$HOME/bin\" ] ; then PATH=\"$HOME/bin:$PATH\"; fi\n\n" + hook;
}

// Counts TEXT in S.
std::size_t count(const std::string& s, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = s.find(text, p)) != std::string::npos; ++p) ++n;
  return n;
}

// What the shell prints before each prompt (PROMPT_COMMAND): keys typed
// ahead of a question would be thrown away, so nothing is typed before it.
constexpr const char* kPromptCommand = "echo SHELL-READY-$((6*7))";
constexpr const char* kReady = "SHELL-READY-42";

kt::Options login_shell(const Home& h) {
  kt::Options o = h.options();
  o.program = "bash";
  o.args = {"--login", "-i"};
  o.env["PROMPT_COMMAND"] = kPromptCommand;
  return o;
}

// Follows `bash --login -i` on T until its first prompt, answering each
// question of Kestal with the next of ANSWERS.
void login_and_wait(kt::Term& t, int& questions_answered, const std::string& answers) {
  std::size_t next = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    t.settle(std::chrono::milliseconds(300));
    const std::string raw = t.raw();
    const std::size_t asked = count(raw, "Would you like to run this program now?");
    if (asked > seen) {
      seen = asked;
      ASSERT_LT(next, answers.size()) << "more questions than expected:\n" << t.text();
      ASSERT_TRUE(t.wait_raw()) << t.text();
      t.send(std::string(1, answers[next++]));
      ++questions_answered;
      continue;
    }
    if (count(raw, kReady) > 0) return;
  }
  FAIL() << "the login shell did not finish its profile:\n" << t.text();
}

}  // namespace

// Every block of the documents is of a kind a test here or under Wine runs,
// or says why it is not run; and each document still holds the examples the
// tests below run from it.
TEST(Docs, EveryBlockIsRunOrSaysWhyNot) {
  const auto blocks = all_blocks();
  std::set<std::pair<std::string, Kind>> have;
  int run = 0, marked = 0, text = 0;
  for (const auto& b : blocks) {
    have.insert({b.doc, b.kind});
    (b.kind == Kind::Marked ? marked : b.kind == Kind::Text ? text : run)++;
    std::cout << b.where() << ": " << kind_name(b.kind)
              << (b.reason.empty() ? "" : " (" + b.reason + ")") << "\n";
  }
  std::cout << blocks.size() << " blocks: " << run << " run, " << marked << " not run, " << text
            << " text\n";
  for (const auto& want : std::vector<std::pair<std::string, Kind>>{
           {"README.md", Kind::Screen}, {"README.md", Kind::Demo},
           {"docs/GUIDE.md", Kind::ScheduleFiles}, {"docs/GUIDE.md", Kind::LoginHook},
           {"docs/GUIDE.md", Kind::AskWhenDue}, {"docs/GUIDE.md", Kind::Cron},
           {"docs/WINDOWS.md", Kind::Windows},
           {"docs/kestal.1", Kind::LoginHook}, {"docs/kestal.1", Kind::Unit}, {"docs/kestal.1", Kind::Cron}})
    EXPECT_TRUE(have.count(want)) << want.first << " holds no block of the kind \"" << kind_name(want.second) << "\"";
}

// A document, a piece of the documents or an example that a document names
// by its path (`docs/GUIDE.md`, `examples/demo`) is there.
TEST(Docs, EveryDocumentNamedIsThere) {
  namespace fs = std::filesystem;
  static const std::regex named("`((?:docs|examples)/[A-Za-z0-9_./-]*[A-Za-z0-9_]|README\\.md|LICENSE)`");
  int names = 0;
  for (const auto& doc : docs::markdown_documents(KESTAL_SOURCE_DIR)) {
    const auto ls = docs::read_lines(std::string(KESTAL_SOURCE_DIR "/") + doc);
    for (std::size_t i = 0; i < ls.size(); ++i) {
      for (std::sregex_iterator it(ls[i].begin(), ls[i].end(), named), end; it != end; ++it) {
        ++names;
        EXPECT_TRUE(fs::exists(std::string(KESTAL_SOURCE_DIR "/") + (*it)[1].str()))
            << doc << ":" << i + 1 << " names " << (*it)[1] << ", which is not there";
      }
    }
  }
  EXPECT_GT(names, 10) << "the README points to the other documents by their paths";
}

// A build folder that an example uses (cd into it, cmake --build, ctest
// --test-dir, a file in it) is the one an example of the same document
// makes (cmake -S . -B FOLDER): a reader who follows one document gets no
// folder that only another example, or tests/run, would have made.
TEST(Docs, BuildFoldersAreTheOnesTheDocumentMakes) {
  static const std::regex makes("(?:^|\\s)-B\\s+(build[A-Za-z0-9_-]*)");
  static const std::regex uses(
      "(?:--build|--test-dir|--install|\\bcd)\\s+(build[A-Za-z0-9_-]*)|(?:^|[\\s`./(])(build[A-Za-z0-9_-]*)/");
  std::map<std::string, std::set<std::string>> made;
  const auto blocks = all_blocks();
  for (const auto& b : blocks)
    for (std::sregex_iterator it(b.text.begin(), b.text.end(), makes), end; it != end; ++it) made[b.doc].insert((*it)[1]);
  int used = 0;
  auto check = [&](const std::string& doc, const std::string& where, const std::string& text) {
    for (std::sregex_iterator it(text.begin(), text.end(), uses), end; it != end; ++it) {
      const std::string folder = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      if (folder == "build-logs") continue;  // tests/run's logs, no build
      ++used;
      EXPECT_TRUE(made[doc].count(folder)) << where << " uses the folder " << folder << ", which no example of "
                                           << doc << " makes";
    }
  };
  for (const auto& b : blocks) check(b.doc, b.where(), b.text);
  // The prose's paths into a build folder: `build-win/kestal.exe`.
  static const std::regex span("`([^`]*)`");
  for (const auto& doc : docs::markdown_documents(KESTAL_SOURCE_DIR)) {
    const auto ls = docs::read_lines(std::string(KESTAL_SOURCE_DIR "/") + doc);
    for (std::size_t i = 0; i < ls.size(); ++i)
      for (std::sregex_iterator it(ls[i].begin(), ls[i].end(), span), end; it != end; ++it)
        if ((*it)[1].str().rfind("build", 0) == 0) check(doc, doc + ":" + std::to_string(i + 1), (*it)[1]);
  }
  EXPECT_GT(used, 5);
}

// The login hook, through a real interactive login shell on a terminal:
// answering Y runs the backup script from the schedule's folder, and its
// date becomes today's. A nested login shell does not ask again.
TEST(Docs, TheLoginHookRunsTheScheduleFromItsFolder) {
  const auto hooks = blocks_of(Kind::LoginHook);
  ASSERT_FALSE(hooks.empty());
  for (const auto& hook : hooks) {
    SCOPED_TRACE(hook.where());
    Home h;
    std::string text = hook.text;
    // The manual's snippet names the schedule's folder as the README's does.
    h.dir.write(h.home + "/.profile", profile_with(text));
    const std::string before = h.schedule();
    kt::Term t(login_shell(h));
    int answered = 0;
    login_and_wait(t, answered, "Y");
    if (HasFatalFailure()) return;
    EXPECT_EQ(answered, 1) << t.text();
    EXPECT_NE(t.text().find("Kestal Processing Complete"), std::string::npos) << t.text();
    EXPECT_EQ(t.text().find("ERROR"), std::string::npos) << t.text();
    // The script ran, with its arguments, and its date is today's.
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 1u) << t.text();
    EXPECT_EQ(runs[0], (std::vector<std::string>{"rsync", "-a", "--delete", h.home + "/", "/mnt/backup/home/"}));
    expect_only_backup_stamped(before, h.schedule());
    // A login shell started from it asks nothing.
    t.send("bash --login -i\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (count(t.raw(), kReady) < 2 && std::chrono::steady_clock::now() < until) t.settle();
    EXPECT_EQ(count(t.raw(), kReady), 2u) << t.text();
    t.send("exit\n");
    t.send("exit\n");
    EXPECT_TRUE(t.wait_exit(std::chrono::seconds(10)));
    EXPECT_EQ(count(t.raw(), "Kestal v"), 1u) << t.text();
  }
}

// The login hook on a machine without rsync: the backup fails, and the hook's
// -keepfail keeps its date, so it is offered again at the next login.
TEST(Docs, TheLoginHookKeepsTheDateOfABackupThatFailed) {
  const auto hooks = blocks_of(Kind::LoginHook);
  ASSERT_FALSE(hooks.empty());
  for (const auto& hook : hooks) {
    SCOPED_TRACE(hook.where());
    Home h;
    ASSERT_EQ(::unlink((h.bin + "/rsync").c_str()), 0);
    h.dir.write(h.home + "/.profile", profile_with(hook.text));
    const std::string before = h.schedule();
    kt::Term t(login_shell(h));
    int answered = 0;
    login_and_wait(t, answered, "Y");
    if (HasFatalFailure()) return;
    EXPECT_EQ(answered, 1) << t.text();
    EXPECT_NE(t.text().find("Program BACKUP.BAT Ended With Status 127; Its Date Is Kept."),
              std::string::npos)
        << t.text();
    EXPECT_EQ(h.schedule(), before);
    t.send("exit\n");
    EXPECT_TRUE(t.wait_exit(std::chrono::seconds(10)));
  }
}

// The "ask only when something is due" line, put into the hook in place of
// its start of Kestal: nothing at all on a day nothing is due, the question
// on a day the backup is.
TEST(Docs, TheAskWhenDueFormAsksOnlyWhenSomethingIsDue) {
  const auto asks = blocks_of(Kind::AskWhenDue);
  ASSERT_FALSE(asks.empty());
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.where());
    const auto hooks = blocks_of(Kind::LoginHook, ask.doc);
    ASSERT_EQ(hooks.size(), 1u) << "the hook the line goes into";
    // The line it replaces: the hook's own start of Kestal.
    std::string hook = hooks[0].text;
    const std::string start = "(cd \"$KESTAL\" && kestal -b -keepfail)";
    const auto at = hook.find(start);
    ASSERT_NE(at, std::string::npos) << "the hook has no " << start << ":\n" << hook;
    hook.replace(at, start.size(), docs::trim(ask.lines()[0]));
    for (const auto& [today, due] : {std::pair<const char*, bool>{"2026-12-16", false}, {kToday, true}}) {
      SCOPED_TRACE(today);
      Home h;
      h.dir.write(h.home + "/.profile", profile_with(hook));
      const std::string before = h.schedule();
      kt::Options o = login_shell(h);
      o.today = today;
      kt::Term t(o);
      int answered = 0;
      login_and_wait(t, answered, "N");
      if (HasFatalFailure()) return;
      EXPECT_EQ(answered, due ? 1 : 0) << t.text();
      EXPECT_EQ(t.raw().find("Kestal v") != std::string::npos, due) << t.text();
      EXPECT_EQ(h.schedule(), before);  // N keeps the date
      t.send("exit\n");
      EXPECT_TRUE(t.wait_exit(std::chrono::seconds(10)));
    }
  }
}

// A crontab's @reboot line as cron runs it: /bin/sh -c in the home folder,
// no terminal, cron's short PATH (on which kestal and the tools stand).
TEST(Docs, TheCrontabLineRunsTheScheduleFromItsFolder) {
  const auto lines = blocks_of(Kind::Cron);
  ASSERT_FALSE(lines.empty());
  for (const auto& b : lines) {
    SCOPED_TRACE(b.where());
    Home h;
    const std::string before = h.schedule();
    kt::Options o = h.options();
    o.program = "/bin/sh";
    o.args = {"-c", docs::trim(b.lines()[0]).substr(std::string("@reboot ").size())};
    o.env["SHELL"] = "/bin/sh";
    o.env["TERM"] = std::nullopt;
    o.stdin_file = "/dev/null";
    const auto r = kt::run_detached(o, "", std::chrono::seconds(20));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("ERROR"), std::string::npos) << r.out << r.err;
    ASSERT_EQ(h.runs().size(), 1u) << r.out << r.err;
    EXPECT_EQ(h.runs()[0][0], "rsync");
    expect_only_backup_stamped(before, h.schedule());
  }
}

// A file of sections (a unit, a desktop entry): every line a section, a
// KEY=VALUE line, a comment or blank, as its readers take it.
TEST(Docs, FilesOfSectionsAreWellFormed) {
  static const std::regex line("^(\\s*|[#;].*|\\[[A-Za-z][A-Za-z ]*\\]|[A-Za-z][A-Za-z0-9_\\[\\]@-]*=.*)$");
  for (Kind k : {Kind::Unit, Kind::Config}) {
    for (const auto& b : blocks_of(k)) {
      for (const auto& l : b.lines()) EXPECT_TRUE(std::regex_match(l, line)) << b.where() << ": " << l;
    }
  }
}

// The [Service] section of a unit, as KEY -> VALUE.
std::map<std::string, std::string> service_of(const std::string& text) {
  std::map<std::string, std::string> kv;
  bool in = false;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) {
    if (!l.empty() && l[0] == '[') in = l == "[Service]";
    const auto eq = l.find('=');
    if (in && eq != std::string::npos && l[0] != '#') kv[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return kv;
}

// The boot unit: the documents' units that start a boot run say in
// [Service] what the installed example says, and its command line, run as
// the unit says (its environment and working directory, no terminal,
// standard input from /dev/null), starts a batch file that sits beside the
// schedule. The program and the schedule's folder are the only things put
// elsewhere: the built program for /usr/bin/kestal, a scratch folder for
// /var/lib/kestal.
TEST(Docs, TheBootUnitRunsTheScheduleFromItsFolder) {
  auto example = service_of(kt::read_file(KESTAL_SOURCE_DIR "/examples/kestal-boot.service"));
  int boot_units = 0;
  for (const auto& b : blocks_of(Kind::Unit)) {
    auto unit = service_of(b.text);
    if (unit["ExecStart"].find("kestal -b") == std::string::npos) continue;
    ++boot_units;
    SCOPED_TRACE(b.where());
    for (const char* key : {"Type", "Environment", "WorkingDirectory", "ExecStart"})
      EXPECT_EQ(unit[key], example[key]) << key;
  }
  EXPECT_GE(boot_units, 1) << "the manual shows the boot unit";
  auto unit = example;

  const std::string dir_word = unit["WorkingDirectory"];
  ASSERT_EQ(unit["Environment"], "KESTAL=" + dir_word);
  std::vector<std::string> argv;
  std::istringstream words(unit["ExecStart"]);
  for (std::string w; words >> w;) argv.push_back(w);
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "/usr/bin/kestal");

  kt::TempDir dir;
  dir.write("KESTAL.FIL", "19920101 7 HELLO.BAT\n20261220 30 HELLO.BAT not due\n");
  dir.script("HELLO.BAT", "echo \"hello from the boot, in $(pwd)\"\n");
  kt::Options o;
  o.program = kt::kestal_bin();
  o.args.assign(argv.begin() + 1, argv.end());
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.env["HOME"] = std::nullopt;
  o.env["TERM"] = std::nullopt;
  o.stdin_file = "/dev/null";
  o.today = kToday;
  const auto r = kt::run_detached(o, "", std::chrono::seconds(20));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE((r.out + r.err).find("hello from the boot, in " + dir.path()), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << "escapes in the journal";
  EXPECT_EQ(dir.read("KESTAL.FIL"), std::string(kTodayWord) + " 7 HELLO.BAT\n20261220 30 HELLO.BAT not due\n");
}

// examples/demo on a terminal, answered Y, N and R: it lists the entries
// before the run, and afterwards each entry's old and new date word with
// the answer; the entry due today visibly changes on Y.
TEST(Docs, TheDemoShowsWhatEachAnswerDid) {
  const auto demos = blocks_of(Kind::Demo);
  ASSERT_FALSE(demos.empty());
  for (const auto& demo : demos) {
  SCOPED_TRACE(demo.where());
  kt::TempDir dir;
  kt::Options o;
  o.program = "bash";
  o.args = {"-e", "-c", demo.text};
  o.cwd = KESTAL_SOURCE_DIR;
  o.env["HOME"] = dir.path();
  o.env["TMPDIR"] = dir.path();
  o.env["KESTAL_DEMO_BUILD"] = KESTAL_BUILD_DIR;  // this build tree's program
  o.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  o.cols = 120;
  o.rows = 50;
  kt::Term t(o);
  for (char answer : std::string("YNR")) {
    ASSERT_TRUE(t.wait_for("(Y/N/R)", std::chrono::seconds(120))) << t.text();
    ASSERT_TRUE(t.wait_raw()) << t.text();
    t.send(std::string(1, answer));
    t.settle();
  }
  ASSERT_TRUE(t.wait_exit(std::chrono::seconds(30))) << t.text();
  EXPECT_EQ(t.exit_code(), 0) << t.text();
  const std::string s = t.text();
  // Today and a week ago, as date words (the demo moves its dates to today).
  auto word = [](int days_ago) {
    std::time_t now = std::time(nullptr) - days_ago * 86400L;
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", std::localtime(&now));
    return std::string(buf);
  };
  const std::string today = word(0), week = word(7);
  EXPECT_NE(s.find("before the run:"), std::string::npos) << s;
  // The list before the run: a header, then aligned columns with units.
  auto dashed = [](const std::string& w) { return w.substr(0, 4) + "-" + w.substr(4, 2) + "-" + w.substr(6, 2); };
  EXPECT_NE(s.find("  line  last run    next due    state           command\n"
                   "     5  " + dashed(week) + "  " + dashed(today) + "  due today       HELLO.COM runs every week\n"
                   "     6  "), std::string::npos) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex("\n    10  \\d{4}-\\d\\d-\\d\\d  \\d{4}-\\d\\d-\\d\\d  overdue 1 day   TIDY.BAT\n"))) << s;
  EXPECT_NE(s.find("line 5: " + week + " -> " + today + "  HELLO.COM runs every week: Y, started (exit status 0"),
            std::string::npos) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex("line 6: (\\d{8}) unchanged  DISKFREE.COM .: N, skipped"))) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex("line 10: \\d{8} -> " + today + "  TIDY.BAT: R, date reset"))) << s;
  EXPECT_NE(s.find("Hello from HELLO.COM: runs every week"), std::string::npos) << s;
  }
}

// A screen a document shows, "# the screen of COMMAND in ~/DIR on DAY,
// answered KEYS": the command run in that folder of the scratch home on a
// terminal on that day, each key typed at its question, draws exactly the
// rows shown (from its first non-blank row); and each Y or R stamped one
// entry with the day, the rest of the schedule left as it was.
TEST(Docs, TheScreensShownAreThoseOfARealRun) {
  const auto screens = blocks_of(Kind::Screen);
  ASSERT_FALSE(screens.empty());
  for (const auto& b : screens) {
    SCOPED_TRACE(b.where());
    auto ls = b.lines();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ls[0], m, docs::screen_header()));
    const std::string command = m[1], folder = m[2], day = m[3], keys = m[4];
    ls.erase(ls.begin());
    while (!ls.empty() && docs::blank(ls.back())) ls.pop_back();
    std::string shown;
    for (const auto& l : ls) shown += l.substr(0, l.find_last_not_of(' ') + 1) + "\n";

    Home h;
    const std::string schedule = h.home + "/" + folder + "/KESTAL.FIL";
    const std::string before = kt::read_file(schedule);
    kt::Options o = h.options();
    o.cwd = h.home + "/" + folder;
    o.today = day;
    o.cols = 80;
    o.program = h.bin + "/kestal";  // the home's copy, which its owner may run
    std::istringstream words(command.substr(std::string("kestal").size()));
    for (std::string w; words >> w;) o.args.push_back(w);
    kt::Term t(o);
    for (char key : keys) {
      ASSERT_TRUE(t.wait_for(kt::kQuestion, std::chrono::seconds(10))) << t.text();
      ASSERT_TRUE(t.wait_raw()) << t.text();
      t.send(std::string(1, key));
      t.settle();
    }
    ASSERT_TRUE(t.wait_exit(std::chrono::seconds(20))) << t.text();
    EXPECT_EQ(kt::count_rows(t, kt::kQuestion), static_cast<int>(keys.size())) << t.text();
    std::string drawn = t.text() + "\n";
    drawn.erase(0, drawn.find_first_not_of('\n'));
    EXPECT_EQ(drawn, shown);

    // Each entry answered Y or R, and no other, now holds the day's date.
    std::string stamp = day;
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    std::istringstream was(before), is(kt::read_file(schedule));
    std::size_t stamped = 0;
    for (std::string a, c; std::getline(was, a);) {
      ASSERT_TRUE(std::getline(is, c)) << "the schedule lost lines";
      if (a == c) continue;
      EXPECT_EQ(c.substr(0, 8), stamp) << c;
      EXPECT_EQ(c.substr(8), a.substr(8)) << c;
      ++stamped;
    }
    EXPECT_EQ(kt::read_file(schedule).size(), before.size());
    EXPECT_EQ(stamped, static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), [](char k) {
                return k == 'Y' || k == 'y' || k == 'R' || k == 'r';
              })));
  }
}

// Every other block: commands a reader types in a shell, run as written by
// bash -e in the home folder (KESTAL exported, as the login hook does), on a
// terminal. A trailing comment # "TEXT" says what the screen shows. (A block
// that would change the system, and so should say "# not run", fails as the
// home's unprivileged owner instead of changing it.)
TEST(Docs, TheShellBlocksRunAsWritten) {
  const auto blocks = blocks_of(Kind::Shell);
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.where() + ":\n" + b.text);
    Home h;
    kt::Options o = h.options();
    o.program = "bash";
    o.args = {"-e", "-c", b.text};
    o.env["KESTAL"] = h.home + "/.kestal";
    o.env["EDITOR"] = "editor";
    kt::Term t(o);
    ASSERT_TRUE(t.wait_exit(std::chrono::seconds(30))) << t.text();
    EXPECT_EQ(t.exit_code(), 0) << t.text();
    EXPECT_EQ(t.text().find("ERROR"), std::string::npos) << t.text();
    static const std::regex shows("# \"([^\"]+)\"");
    for (const auto& l : b.lines()) {
      std::smatch m;
      if (std::regex_search(l, m, shows)) {
        EXPECT_NE(t.text().find(m[1]), std::string::npos) << m[1] << "\n" << t.text();
      }
    }
    // A block that edits the schedule started the editor on it: $EDITOR,
    // or the one its wrapper script names.
    if (b.text.find("kestal -e") != std::string::npos) {
      std::vector<std::vector<std::string>> edits;
      for (const auto& run : h.runs())
        if (run[0] == "gvim" || run[0] == "editor") edits.push_back(run);
      ASSERT_EQ(edits.size(), 1u) << t.text();
      EXPECT_EQ(edits[0].back(), h.home + "/.kestal/KESTAL.FIL");
      if (edits[0][0] == "gvim") {
        EXPECT_EQ(edits[0], (std::vector<std::string>{"gvim", "-f", edits[0].back()}));
      }
    }
  }
}
