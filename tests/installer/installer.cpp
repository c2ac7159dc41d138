// The Windows installer and the portable zip under Wine, in a scratch
// prefix of their own: what a user gets from a silent install, with and
// without the logon feature, at a logon, from an upgrade and from the
// removal, and from unpacking the zip.
//
// What Wine cannot show, and these tests therefore do not: the installer
// database's validation (ICE; Wine has none), UAC prompts (a per-user
// install needs no elevation, and Wine has no UAC), signatures (the
// packages are not signed), and a real Windows logon (wineboot stands in:
// under Xvfb it processes the Startup folder as a logon does). Wine keeps
// no per-machine Startup folder of its own either.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures.h"
#include "screen.h"
#include "term.h"
#include "winprefix.h"
#include "xvfb.h"

namespace {

using kt::TempDir;
using std::chrono::milliseconds;
using std::chrono::seconds;

::testing::Environment* const prefix = ::testing::AddGlobalTestEnvironment(new ki::Prefix);

const std::string kVersion = KESTAL_VERSION;
const std::string kMsi = KT_MSI;

// Where the installer puts things, as Unix paths in the prefix.
std::string install_dir() { return ki::profile_dir() + "/AppData/Local/Programs/Kestal"; }
std::string install_win() { return ki::profile_win() + "\\AppData\\Local\\Programs\\Kestal"; }
std::string programs_dir() {
  return ki::profile_dir() + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
}
// Wine names the user's Startup folder "StartUp".
std::string startup_lnk() { return programs_dir() + "/StartUp/Kestal.lnk"; }
std::string menu_readme_lnk() { return programs_dir() + "/Kestal/Kestal README.lnk"; }
std::string schedule_dir() { return ki::profile_dir() + "/Kestal"; }
std::string schedule_file() { return schedule_dir() + "/KESTAL.FIL"; }

const char* const kInstalledFiles[] = {"kestal.exe", "README.txt", "LICENSE.txt", "kestal.html"};

ki::Result msiexec(const std::string& what, const std::string& msi,
                   const std::vector<std::string>& props = {}) {
  std::vector<std::string> args{"msiexec", what, ki::win_path(msi), "/qn"};
  args.insert(args.end(), props.begin(), props.end());
  return ki::wine(args, seconds(180));
}

void install(const std::string& msi, const std::vector<std::string>& props = {}) {
  const ki::Result r = msiexec("/i", msi, props);
  ASSERT_EQ(r.status, 0) << "msiexec /i failed:\n" << r.out;
}

void uninstall(const std::string& msi) {
  const ki::Result r = msiexec("/x", msi);
  ASSERT_EQ(r.status, 0) << "msiexec /x failed:\n" << r.out;
}

// Does PATH (as the registry holds it) name the install folder, and how
// often?
int path_mentions(const std::string& path) {
  int n = 0;
  const std::string dir = install_win();
  for (std::size_t at = 0; (at = path.find(dir, at)) != std::string::npos; at += dir.size()) ++n;
  return n;
}

// What the removal must leave: none of the files or shortcuts, no PATH
// entry, no product.
void expect_nothing_installed() {
  for (const char* name : kInstalledFiles)
    EXPECT_FALSE(ki::exists(install_dir() + "/" + name)) << name << " is still there";
  EXPECT_FALSE(ki::exists(install_dir())) << "the install folder is still there";
  EXPECT_FALSE(ki::exists(startup_lnk())) << "the Startup shortcut is still there";
  EXPECT_FALSE(ki::exists(menu_readme_lnk())) << "the Start menu entry is still there";
  EXPECT_EQ(path_mentions(ki::user_path_value()), 0) << ki::user_path_value();
  EXPECT_TRUE(ki::installed_products().empty());
  EXPECT_NE(ki::wine({"reg", "query", "HKCU\\Software\\Kestal"}, seconds(60)).status, 0)
      << "HKCU\\Software\\Kestal is still there";
}

// Each test starts with no schedule folder: the installer's own
// decisions about it are what is tested.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st;
    ASSERT_EQ(::stat(kMsi.c_str(), &st), 0)
        << "no " << kMsi << ": make it with cmake --build BUILD-WIN --target msi";
    ASSERT_EQ(ki::run({"/bin/rm", "-rf", schedule_dir()}, seconds(30)).status, 0);
  }
  // A case that failed half-way leaves no install to the next one.
  void TearDown() override {
    if (HasFailure()) msiexec("/x", kMsi);
  }
};

TEST_F(Installer, PlainInstallPutsKestalOnPathAndInTheStartMenuButNotAtLogon) {
  // A PATH of the user's own, which the install adds to and the removal
  // gives back.
  ASSERT_EQ(ki::wine({"reg", "add", "HKCU\\Environment", "/v", "PATH", "/t", "REG_SZ", "/d",
                      "C:\\Tools", "/f"},
                     seconds(60))
                .status,
            0);
  install(kMsi);
  for (const char* name : kInstalledFiles)
    EXPECT_TRUE(ki::exists(install_dir() + "/" + name)) << name << " not installed";
  EXPECT_EQ(kt::read_file(install_dir() + "/kestal.exe").substr(0, 2), "MZ");

  // The user's PATH holds the install folder once, after what it held.
  EXPECT_EQ(ki::user_path_value(), "C:\\Tools;" + install_win() + "\\");
  // The Start menu entry opens the README.
  const ki::Shortcut readme = ki::read_shortcut(menu_readme_lnk());
  ASSERT_TRUE(readme.ok) << "no Start menu entry " << menu_readme_lnk();
  EXPECT_EQ(readme.target, install_win() + "\\README.txt");
  // The logon feature is off unless chosen: no Startup shortcut, and no
  // schedule folder made.
  EXPECT_FALSE(ki::exists(startup_lnk()));
  EXPECT_FALSE(ki::exists(schedule_dir()));
  EXPECT_EQ(ki::installed_products(),
            (std::map<std::string, std::string>{{"Kestal " + kVersion, KT_PRODUCT_VERSION}}));

  // A new console finds kestal by name through that PATH.
  {
    TempDir dir;
    dir.write("KESTAL.FIL", "29991231 1 LATER.BAT\r\n");
    kt::Term t(ki::wine_term(dir.path(), "cmd", {"/c", "kestal -b"}));
    EXPECT_TRUE(t.wait_exit(seconds(60))) << t.text();
    EXPECT_EQ(t.exit_code(), 0) << t.text();
    const std::string screen = t.text();
    EXPECT_NE(screen.find("Kestal v" + kVersion + " - Boot-Up Program Scheduler."),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("LATER.BAT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Kestal Processing Complete"), std::string::npos) << screen;
  }

  uninstall(kMsi);
  expect_nothing_installed();
  // (Wine leaves the separator: "C:\\Tools;".)
  EXPECT_EQ(ki::user_path_value().compare(0, 8, "C:\\Tools"), 0) << ki::user_path_value();
  ki::wine({"reg", "delete", "HKCU\\Environment", "/v", "PATH", "/f"}, seconds(60));
}

// The starter schedule: comments only, CR LF lines that the program reads.
void expect_starter_schedule(const std::string& bytes) {
  ASSERT_FALSE(bytes.empty());
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF at the end";
    const std::string line = bytes.substr(start, end - start);
    EXPECT_LE(line.size(), 97u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(line.empty() || !(line[0] >= '0' && line[0] <= '9')) << "an entry: " << line;
    start = end + 2;
  }
}

// Waits until PRED holds, at most LIMIT.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(200));
  }
  return true;
}

TEST_F(Installer, LogonFeatureRunsTheScheduleAtLogonAndRemovalKeepsIt) {
  install(kMsi, {"ADDLOCAL=Logon"});
  // The program itself comes with the feature.
  EXPECT_TRUE(ki::exists(install_dir() + "/kestal.exe"));
  EXPECT_EQ(path_mentions(ki::user_path_value()), 1);

  const ki::Shortcut logon = ki::read_shortcut(startup_lnk());
  ASSERT_TRUE(logon.ok) << "no Startup shortcut " << startup_lnk();
  EXPECT_EQ(logon.target, install_win() + "\\kestal.exe");
  EXPECT_EQ(logon.arguments, "-b");
  std::string start_in = logon.start_in;
  if (!start_in.empty() && start_in.back() == '\\') start_in.pop_back();
  EXPECT_EQ(start_in, ki::profile_win() + "\\Kestal");

  // No schedule was there: the folder is made, with a starter schedule.
  ASSERT_TRUE(ki::exists(schedule_file()));
  expect_starter_schedule(kt::read_file(schedule_file()));

  // A due entry whose batch file writes into the folder it runs in.
  const std::string schedule = kt::read_file(schedule_file()) + "20000101 1 HELLO.BAT\r\n";
  kt::write_file(schedule_file(), schedule);
  kt::write_file(schedule_dir() + "/HELLO.BAT", "@echo ran> ran.txt\r\n");
  std::string after = schedule;
  after.replace(after.find("20000101"), 8, ki::today());

  // The logon: every Wine process ended, then wineboot on a display of its
  // own processes the Startup folder.
  {
    ki::run({KT_WINESERVER, "-k"}, seconds(20));
    ki::run({KT_WINESERVER, "-w"}, seconds(30));
    ki::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    const ki::Env display{{"DISPLAY", x.display()}};
    const ki::Result boot = ki::run({KT_WINEBOOT}, seconds(120), display);
    ASSERT_EQ(boot.status, 0) << "wineboot: " << boot.out;

    // A console window opens with the program in it, and it waits at the
    // question: nothing has run and the schedule is as it was.
    std::string window;
    ASSERT_TRUE(wait_until([&] { return !(window = x.find_window("kestal.exe")).empty(); },
                           seconds(60)))
        << "no console window with kestal.exe opened";
    std::this_thread::sleep_for(seconds(2));
    EXPECT_EQ(kt::read_file(schedule_file()), schedule);
    EXPECT_FALSE(ki::exists(schedule_dir() + "/ran.txt"));

    // Y answers it: the batch file runs in the schedule's folder and the
    // entry's date becomes today's.
    ASSERT_TRUE(x.type_key(window, "y"));
    EXPECT_TRUE(wait_until([&] { return kt::read_file(schedule_file()) == after; }, seconds(30)))
        << kt::read_file(schedule_file());
    EXPECT_TRUE(wait_until([&] { return ki::exists(schedule_dir() + "/ran.txt"); }, seconds(30)));
    // The run is over and its window closes.
    EXPECT_TRUE(wait_until([&] { return x.find_window("kestal.exe").empty(); }, seconds(30)));
    ki::run({KT_WINESERVER, "-k"}, seconds(20));
  }
  ki::Prefix::restart_server();

  uninstall(kMsi);
  expect_nothing_installed();
  // The schedule stays, as the logon run left it.
  ASSERT_TRUE(ki::exists(schedule_file()));
  EXPECT_EQ(kt::read_file(schedule_file()), after);
}

TEST_F(Installer, ExistingScheduleIsNeverReplacedNorRemoved) {
  const std::string mine = "; my own\r\n20000101 7 C:\\TOOLS\\BACKUP.BAT\r\n";
  ASSERT_EQ(::mkdir(schedule_dir().c_str(), 0755), 0);
  kt::write_file(schedule_file(), mine);
  install(kMsi, {"ADDLOCAL=Logon"});
  ASSERT_TRUE(ki::read_shortcut(startup_lnk()).ok);
  EXPECT_EQ(kt::read_file(schedule_file()), mine);
  uninstall(kMsi);
  expect_nothing_installed();
  ASSERT_TRUE(ki::exists(schedule_file()));
  EXPECT_EQ(kt::read_file(schedule_file()), mine);
}

TEST_F(Installer, StarterScheduleIsKeptAtRemoval) {
  install(kMsi, {"ADDLOCAL=Logon"});
  ASSERT_TRUE(ki::exists(schedule_file()));
  const std::string starter = kt::read_file(schedule_file());
  uninstall(kMsi);
  expect_nothing_installed();
  ASSERT_TRUE(ki::exists(schedule_file())) << "the starter schedule was removed";
  EXPECT_EQ(kt::read_file(schedule_file()), starter);
}

TEST_F(Installer, UpgradeReplacesTheOlderInstall) {
  // The same program packaged as the version before: 2.1r, ProductVersion
  // 2.1.18.
  TempDir work;
  const std::string older = work / "kestal-2.1r-win64.msi";
  const ki::Result made =
      ki::run({KT_CMAKE, "-DKESTAL_EXE=" + std::string(KT_WIN_EXE), "-DDOCS_DIR=" KT_WIN_DOCS,
               "-DVERSION=2.1r", "-DWORK_DIR=" + work / "msi", "-DOUTPUT=" + older,
               "-DWIXL=" KT_WIXL, "-DMSIBUILD=" KT_MSIBUILD, "-P", KT_MSI_SCRIPT},
              seconds(120));
  ASSERT_EQ(made.status, 0) << made.out;

  install(older, {"ADDLOCAL=Logon"});
  EXPECT_EQ(ki::installed_products(),
            (std::map<std::string, std::string>{{"Kestal 2.1r", "2.1.18"}}));
  const std::string mine = "20000101 7 C:\\TOOLS\\BACKUP.BAT\r\n";
  kt::write_file(schedule_file(), mine);

  install(kMsi);
  EXPECT_EQ(ki::installed_products(),
            (std::map<std::string, std::string>{{"Kestal " + kVersion, KT_PRODUCT_VERSION}}));
  EXPECT_EQ(kt::read_file(install_dir() + "/kestal.exe").substr(0, 2), "MZ");
  EXPECT_EQ(path_mentions(ki::user_path_value()), 1) << ki::user_path_value();
  // The features chosen for the older install stay chosen.
  EXPECT_EQ(ki::read_shortcut(startup_lnk()).arguments, "-b") << "the logon feature was lost";
  EXPECT_EQ(kt::read_file(schedule_file()), mine);

  uninstall(kMsi);
  expect_nothing_installed();
  EXPECT_EQ(kt::read_file(schedule_file()), mine);
}

TEST(PortableZip, UnpacksAndRuns) {
  struct stat st;
  ASSERT_EQ(::stat(KT_ZIP, &st), 0) << "no " << KT_ZIP << ": make it with cpack -G ZIP in BUILD-WIN";
  TempDir dir;
  const ki::Result unpack = ki::run({KT_CMAKE, "-E", "chdir", dir.path(), KT_CMAKE, "-E", "tar",
                                     "xf", KT_ZIP},
                                    seconds(60));
  ASSERT_EQ(unpack.status, 0) << unpack.out;
  const std::string top = dir / ("kestal-" + kVersion + "-win64");
  for (const char* name : kInstalledFiles)
    EXPECT_TRUE(ki::exists(top + "/" + name)) << name << " not in the zip";
  // The README, then the guide and the Windows notes, in CR LF lines.
  const std::string readme = kt::read_file(top + "/README.txt");
  const auto front = readme.find("# Kestal\r\n"), guide = readme.find("\r\n# Kestal user guide\r\n"),
             windows = readme.find("\r\n# Kestal on Windows\r\n");
  EXPECT_EQ(front, 0u) << "README.txt does not start with the README";
  EXPECT_TRUE(guide != std::string::npos && windows != std::string::npos && guide < windows)
      << "README.txt without the guide and the Windows notes, in CR LF lines";
  EXPECT_EQ(kt::count(readme, "\n"), kt::count(readme, "\r\n")) << "a line end without its CR";
  EXPECT_NE(kt::read_file(top + "/kestal.html").find("<title>KESTAL(1)</title>"), std::string::npos);

  // The unpacked program, run where its schedule is, answered Y.
  TempDir run;
  run.write("KESTAL.FIL", "20000101 1 HELLO.BAT\r\n");
  run.write("HELLO.BAT", "@echo ran> ran.txt\r\n");
  kt::Term t(ki::wine_term(run.path(), top + "/kestal.exe", {"-b"}));
  ASSERT_TRUE(t.wait_for("(Y/N/R)", seconds(60))) << t.text();
  EXPECT_NE(t.text().find("Kestal v" + kVersion), std::string::npos) << t.text();
  t.send("y");
  EXPECT_TRUE(t.wait_exit(seconds(60))) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(run.read("KESTAL.FIL"), ki::today() + " 1 HELLO.BAT\r\n");
  EXPECT_TRUE(run.exists("ran.txt"));
}

}  // namespace
