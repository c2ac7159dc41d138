// The documents' Windows examples under Wine, as written: each block is
// read from its document when the test runs (see tests/docs_blocks.h). The
// try-out under Wine runs from a folder whose build folder (the one it goes
// into) holds kestal.exe; the Startup folder's batch file runs through cmd
// with kestal.exe in C:\Tools and the schedule in %USERPROFILE%\Kestal, as
// docs/WINDOWS.md puts them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "docs_blocks.h"
#include "wine.h"

namespace {

using std::chrono::seconds;

::testing::Environment* const prefix =
    ::testing::AddGlobalTestEnvironment(new kw::WinePrefix("docs"));

std::vector<docs::Block> windows_blocks() {
  std::vector<docs::Block> v;
  for (const auto& b : docs::all_blocks(KESTAL_SOURCE_DIR))
    if (b.kind == docs::Kind::Windows) v.push_back(b);
  return v;
}

// The two forms of Windows block the tests below run.
bool is_try_out(const docs::Block& b) { return b.text.find("wine kestal.exe") != std::string::npos; }
bool is_startup_batch(const docs::Block& b) { return b.lines().at(0) == "@echo off"; }

std::string today_word() {
  std::time_t now = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", std::localtime(&now));
  return buf;
}

// Answers Y at the question on T, then waits for the end.
void answer_yes(kt::Term& t) {
  ASSERT_TRUE(t.wait_for("(Y/N/R)", seconds(60))) << t.text();
  t.settle();
  t.send("Y");
  ASSERT_TRUE(t.wait_exit(seconds(60))) << t.text();
}

kt::Options wine_shell(const std::string& cwd) {
  kt::Options o = kw::wine_options(cwd, {});
  o.args.clear();
  for (const char* v : {"WINEDEBUG", "KT_LOG"}) o.env[v] = std::nullopt;  // the block sets what it needs
  o.env["HOME"] = cwd;
  return o;
}

}  // namespace

// Every Windows block is one of the forms run below, and the Windows notes
// hold both.
TEST(WineDocs, EveryWindowsBlockIsRun) {
  int try_outs = 0, batches = 0;
  for (const auto& b : windows_blocks()) {
    EXPECT_TRUE(is_try_out(b) || is_startup_batch(b)) << b.where() << " is run by no test:\n" << b.text;
    if (b.doc != "docs/WINDOWS.md") continue;
    try_outs += is_try_out(b);
    batches += is_startup_batch(b);
  }
  EXPECT_EQ(try_outs, 1);
  EXPECT_EQ(batches, 1);
}

// The try-out ("cd BUILD-FOLDER" and the lines after it), from a folder
// whose build folder holds the build: the batch entry runs, and its date
// becomes today's.
TEST(WineDocs, TheTryOutUnderWineRunsAsWritten) {
  for (const auto& b : windows_blocks()) {
    if (!is_try_out(b)) continue;
    SCOPED_TRACE(b.where());
    const std::string first = b.lines().at(0);
    ASSERT_EQ(first.rfind("cd ", 0), 0u) << "the try-out starts in the build folder: " << first;
    const std::string folder = first.substr(3);
    kt::TempDir dir;
    ::mkdir((dir / folder).c_str(), 0755);
    std::filesystem::copy_file(kw::kestal_exe(), dir / (folder + "/kestal.exe"));
    kt::Options o = wine_shell(dir.path());
    o.program = "bash";
    o.args = {"-e", "-c", b.text};
    kt::Term t(o);
    answer_yes(t);
    EXPECT_EQ(t.exit_code(), 0) << t.text();
    EXPECT_NE(t.text().find("Hello from the schedule."), std::string::npos) << t.text();
    EXPECT_EQ(dir.read(folder + "/KESTAL.FIL"), today_word() + " 14 HELLO.BAT\r\n");
  }
}

// The Startup folder's kestal.bat through cmd: it starts kestal.exe in the
// schedule's folder, where the schedule's batch file is found.
TEST(WineDocs, TheStartupBatchFileRunsTheScheduleFromItsFolder) {
  for (const auto& b : windows_blocks()) {
    if (!is_startup_batch(b)) continue;
    SCOPED_TRACE(b.where());
    const std::string c = kw::prefix_dir() + "/drive_c";
    std::filesystem::create_directories(c + "/Tools");
    std::filesystem::copy_file(kw::kestal_exe(), c + "/Tools/kestal.exe",
                               std::filesystem::copy_options::overwrite_existing);
    // %USERPROFILE% is C:\users\NAME, NAME the Unix user's.
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string folder = c + "/users/" + pw->pw_name + "/Kestal";
    std::filesystem::create_directories(folder);
    kt::write_file(folder + "/KESTAL.FIL", "19920101 14 HELLO.BAT\r\n");
    kt::write_file(folder + "/HELLO.BAT", "@echo Hello from the Startup folder.\r\n");
    kt::TempDir dir;
    std::string bat;
    for (const auto& l : b.lines()) bat += l + "\r\n";
    dir.write("kestal.bat", bat);
    kt::Options o = wine_shell(dir.path());
    o.env["WINEDEBUG"] = "-all";
    o.args = {"cmd", "/c", kw::win_path(dir / "kestal.bat")};
    kt::Term t(o);
    answer_yes(t);
    EXPECT_NE(t.text().find("Hello from the Startup folder."), std::string::npos) << t.text();
    EXPECT_EQ(t.text().find("ERROR"), std::string::npos) << t.text();
    EXPECT_EQ(kt::read_file(folder + "/KESTAL.FIL"), today_word() + " 14 HELLO.BAT\r\n");
  }
}
