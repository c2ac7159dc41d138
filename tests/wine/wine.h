// Running the Windows build (kestal.exe) under Wine from the tests: a
// scratch Wine prefix for each test program, the options that start the
// program through Wine, and the screen as the user sees it, with Wine's
// bright colours counted as highlighted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "detached.h"
#include "fixtures.h"
#include "launch.h"
#include "term.h"

namespace kw {

// The built kestal.exe under test, and the Windows program the schedules
// of the tests start (record.cpp).
const char* kestal_exe();
const char* record_exe();

// The scratch Wine prefix of one test program: made and readied before the
// first test (wineboot -i, then wineserver -w), kept running for the tests
// (a persistent wineserver, the system's own processes started once with
// no output of the tests open), and ended and removed after the last one.
// Register it with ::testing::AddGlobalTestEnvironment.
class WinePrefix : public ::testing::Environment {
 public:
  explicit WinePrefix(const std::string& name);
  void SetUp() override;
  void TearDown() override;

 private:
  std::string name_;
};

// The prefix directory of this test program (valid once it is set up).
const std::string& prefix_dir();

// A Unix path as Windows programs under Wine see it (drive Z: is /).
std::string win_path(const std::string& unix_path);

// Options that run kestal.exe with ARGS under Wine in CWD, with record.exe
// logging to runs.log in CWD. More variables for the Windows side go into
// env as usual; WINEPATH adds directories to the Windows PATH.
kt::Options wine_options(const std::string& cwd, const std::vector<std::string>& args);

// Options that run the POSIX build with ARGS in CWD, for comparison.
kt::Options posix_options(const std::string& cwd, const std::vector<std::string>& args);

// Every line end CR LF made LF.
std::string lf_lines(const std::string& text);

// The screen that RAW (every byte a program wrote to its terminal) leaves
// on a ROWS x COLS terminal, as text with each highlighted run in braces:
// "Program {CHKDSK.COM /F}". A cell is highlighted when it is bold or has a
// bright foreground colour (SGR 90-97, which is how Wine shows the
// intensity bit of the Windows console). Blanks carry no intensity here (a
// written blank and an erased cell look alike, and Wine erases where it
// can), so a run covers its highlighted characters and the blanks between
// them; rows end at their last character; empty rows at the end are cut.
std::string screen(const std::string& raw, int rows = 25, int cols = 80);

}  // namespace kw
