// Runs the built kestal with no controlling terminal at all, its standard
// streams on pipes, as a boot script or a service manager would.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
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
  // When the pieces of ERR arrived, counted from just before the program was
  // started: the offset in ERR of each piece's first byte, and the time.
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> err_arrivals;
  // When byte AT of ERR arrived (never sooner than the program wrote it).
  std::chrono::milliseconds err_arrived_at(std::size_t at) const;
};
Detached run_detached(const Options& opt, const std::string& stdin_bytes = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kt
