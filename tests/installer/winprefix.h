// The Windows packages under Wine: a scratch Wine prefix of the installer
// tests' own, the commands run in it (each with a hard time limit), and
// what a user can look at afterwards: files in the user's folders,
// registry values, and the shortcuts' fields.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "launch.h"

namespace ki {

// What a command wrote (standard output and error together) and its exit
// status; status -1 when it was killed at its time limit.
struct Result {
  int status = -1;
  std::string out;
};

using Env = std::map<std::string, std::string>;

// The variables every Wine process here gets: the scratch prefix, Wine's
// diagnostics off, no .NET or HTML runtime to offer, and no menu entries
// written to the Unix desktop for the shortcuts the installer makes.
Env wine_env();

// Runs ARGV (a full path first) with wine_env() and EXTRA, standard input
// /dev/null, in a session of its own; waits at most LIMIT, then kills the
// whole session. DISPLAY only when EXTRA sets it.
Result run(const std::vector<std::string>& argv, std::chrono::seconds limit,
           const Env& extra = {});

// wine ARGS... (the same limits).
Result wine(const std::vector<std::string>& args, std::chrono::seconds limit,
            const Env& extra = {});

// The prefix of the test program: made before the first test and removed
// after the last one. Between tests a wineserver keeps running without a
// display, with the system's own processes already started.
class Prefix : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  // Ends every Wine process and the server (after a run with a display),
  // then readies the server again as for the tests.
  static void restart_server();
};

const std::string& prefix_dir();

// A Unix path as Windows programs under Wine see it (drive Z: is /).
std::string win_path(const std::string& unix_path);

// The user's profile folder (C:\users\NAME) as a Unix path, and as Windows
// writes it.
std::string profile_dir();
std::string profile_win();

// HKCU\Environment's PATH value ("" when there is none).
std::string user_path_value();

// Every DisplayName of an installed product whose name starts with "Kestal"
// in the uninstall lists (HKCU and HKLM), with its DisplayVersion.
std::map<std::string, std::string> installed_products();

// The fields of a shell link (.lnk) file that a user sees in its
// properties: the target, the arguments and the "Start in" folder.
struct Shortcut {
  bool ok = false;  // the file was read and is a shell link
  std::string target;
  std::string arguments;
  std::string start_in;
};
Shortcut read_shortcut(const std::string& path);

// Options that run PROGRAM (a Windows path or a Unix path of an .exe) with
// ARGS under Wine on the harness's terminal, in CWD.
kt::Options wine_term(const std::string& cwd, const std::string& program,
                      const std::vector<std::string>& args);

// Today's date as the schedule writes it.
std::string today();

bool exists(const std::string& path);

}  // namespace ki
