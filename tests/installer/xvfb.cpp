/*
 * Starts a virtual X server, learns which display it took and runs xdotool against that display.
 * The constructor leaves either display_ or error_ set, so a caller has to look at ok() before the
 * window calls, which pass display_ on as DISPLAY. The server lives until the destructor ends it
 * and reaps it.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include "winprefix.h"

extern char** environ;

namespace ki {

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Xvfb writes the display number it took to the descriptor -displayfd
  // names, once it accepts connections.
  const std::string fd = std::to_string(fds[1]);
  // The spawned server inherits fds[1] under the same number, so the pipe is made without
  // close-on-exec.
  std::vector<std::string> argv_s{KT_XVFB, "-displayfd", fd, "-screen", "0", "1024x768x24",
                                  "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With our copy of the write end closed, a server that dies early gives end of file below
  // instead of a wait of 30 seconds.
  close(fds[1]);
  if (rc != 0) {
    error_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The number may come in pieces, and only the newline shows that it is whole: "1" and then "2\n"
  // give display ":12", not ":1".
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // pid_ stays set here, so the destructor still ends a server that started but never answered.
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not say which display it took";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::string Xvfb::find_window(const std::string& title) const {
  const Result r = run({KT_XDOTOOL, "search", "--name", title}, std::chrono::seconds(20),
                       {{"DISPLAY", display_}});
  // xdotool prints one window id per line; the first is taken when several titles match.
  if (r.status != 0) return "";
  return r.out.substr(0, r.out.find('\n'));
}

bool Xvfb::type_key(const std::string& window, const std::string& key) const {
  return run({KT_XDOTOOL, "windowfocus", "--sync", window, "key", key}, std::chrono::seconds(20),
             {{"DISPLAY", display_}})
             .status == 0;
}

}  // namespace ki
