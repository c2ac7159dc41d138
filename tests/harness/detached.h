// Runs the built kestal with no controlling terminal at all, its standard
// streams on pipes, as a boot script or a service manager would.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"
#include "launch.h"

namespace kt {

// Runs the program with no controlling terminal at all (setsid, no pty):
// stdin from STDIN_BYTES. Returns what it wrote.
struct Detached {
  std::string out;
  std::string err;
  int exit_code = -1;
  int term_signal = 0;
  bool timed_out = false;
};
Detached run_detached(const Options& opt, const std::string& stdin_bytes = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));


}  // namespace kt
