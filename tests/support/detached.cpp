// The no-terminal runner: the program in a session of its own, standard
// input, output and error on pipes.
#include "detached.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace kt {

using namespace detail;
using std::chrono::milliseconds;

// Takes the time of the last piece that starts at or before AT, which relies on the offsets
// rising. With pieces at 0 (5 ms) and 10 (40 ms), byte 12 gives 40 ms; an offset at or past the
// end of err gives -1.
std::chrono::milliseconds Detached::err_arrived_at(std::size_t at) const {
  std::chrono::milliseconds when{-1};
  for (const auto& [offset, time] : err_arrivals)
    if (offset <= at) when = time;
  return at < err.size() ? when : std::chrono::milliseconds{-1};
}

Detached run_detached(const Options& opt, const std::string& stdin_bytes,
                      std::chrono::milliseconds timeout) {
  ignore_sigpipe_once();
  Prepared p = prepare(opt);
  Detached res;

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, ep[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1],
                    &ep[0], &ep[1]})
      close_fd(*fd);
  };
  // Close-on-exec leaves the program only the copies on 0 to 2. It also closes the child's end of
  // ep when the exec succeeds, so that the report pipe then ends without a report.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0 || pipe2(ep, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    fail("pipe: " + errno_text(e));
  }

  const Clock::time_point started = Clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    fail("fork: " + errno_text(e));
  }
  if (pid == 0) {
    block_all_signals();
    if (setsid() < 0) child_fail(ep[1], kStSetsid, errno);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ::close(ep[0]);
    // The pipes were made while 0-2 were open, so they are all above 2.
    if (!move_fd(in[0], 0) || !move_fd(out[1], 1) || !move_fd(err[1], 2))
      child_fail(ep[1], kStTty, errno);
    child_exec(p, ep[1]);
  }
  // The parent must drop the child's ends: while it held a write end itself, out, err and ep could
  // never reach end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(ep[1]);

  StartReport rep;
  try {
    rep = read_start_report(ep[0]);
  } catch (...) {
    // Without a start report the child's state is unknown, so it is killed and reaped before the
    // exception goes on.
    kill(pid, SIGKILL);
    int st;
    reap_blocking(pid, &st, milliseconds(5000));
    close_all();
    throw;
  }
  close_fd(ep[0]);
  if (rep.failed) {
    int st;
    reap_blocking(pid, &st, milliseconds(5000));
    close_all();
    fail(describe_start_failure(p, rep));
  }

  size_t in_off = 0;
  // With no input the pipe is closed at once, and the program reads end of file rather than
  // waiting.
  if (stdin_bytes.empty())
    close_fd(in[1]);
  else
    set_nonblock(in[1]);
  // drain reads until EAGAIN; on a blocking pipe its last read would hang past the deadline.
  set_nonblock(out[0]);
  set_nonblock(err[0]);

  // The time limit starts only after the exec has been reported, while the arrival times count
  // from before the fork.
  auto deadline = Clock::now() + timeout;
  bool reaped = false;
  int status = 0;
  Clock::time_point last = Clock::now();
  char buf[65536];
  for (;;) {
    if (!reaped) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        forget_faketime_state(pid);
        last = Clock::now();
        close_fd(in[1]);  // nobody will read it any more
      }
    }
    if (reaped && out[0] < 0 && err[0] < 0) break;
    // A grandchild may keep the pipes open: stop once the output is quiet.
    if (reaped && Clock::now() - last >= kDrainQuiet) break;
    // A program that has already ended is not marked as timed out, even if something else holds
    // its pipes until the deadline.
    if (Clock::now() >= deadline) {
      if (!reaped) {
        res.timed_out = true;
        // setsid made the child the leader of its own process group, so the negative pid also
        // reaches the children that stayed in that group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        if (reap_blocking(pid, &status, milliseconds(5000))) reaped = true;
      }
      break;
    }

    struct pollfd pfds[3];
    int nf = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in[1] >= 0) {
      idx_in = nf;
      pfds[nf++] = {in[1], POLLOUT, 0};
    }
    if (out[0] >= 0) {
      idx_out = nf;
      pfds[nf++] = {out[0], POLLIN, 0};
    }
    if (err[0] >= 0) {
      idx_err = nf;
      pfds[nf++] = {err[0], POLLIN, 0};
    }
    // The wait is cut into slices because the program's exit wakes no poll while a grandchild
    // holds the pipes; waitpid has to be tried again regularly.
    int slice = std::min(ms_left(deadline), kPollSliceMs);
    // When all the pipes are closed but the program still runs, there is nothing to poll, and the
    // sleep keeps the loop from spinning.
    int pr = nf ? poll(pfds, static_cast<nfds_t>(nf), slice)
                : (std::this_thread::sleep_for(milliseconds(std::max(slice, 1))), 0);
    if (pr <= 0) continue;

    if (idx_in >= 0 && pfds[idx_in].revents) {
      ssize_t n = ::write(in[1], stdin_bytes.data() + in_off,
                          stdin_bytes.size() - in_off);
      if (n > 0) in_off += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) ||
          in_off >= stdin_bytes.size())
        close_fd(in[1]);  // all given, or the program closed its end
    }
    auto drain = [&](int idx, int& fd, std::string& dst) {
      if (idx < 0 || !pfds[idx].revents) return;
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          // The offset is taken before the append, so it is that of the piece's first byte: with
          // 10 bytes held, a read of 5 is recorded at 10.
          if (&dst == &res.err)
            res.err_arrivals.emplace_back(
                dst.size(),
                std::chrono::duration_cast<milliseconds>(Clock::now() - started));
          dst.append(buf, static_cast<size_t>(n));
          last = Clock::now();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of file or a real error: closing the descriptor takes it out of the next poll and
        // lets the loop finish.
        close_fd(fd);
        return;
      }
    };
    drain(idx_out, out[0], res.out);
    drain(idx_err, err[0], res.err);
  }
  close_all();

  if (reaped) {
    // Only one of the two is filled in: a program killed by a signal keeps exit_code -1, and one
    // that exited keeps term_signal 0.
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.term_signal = WTERMSIG(status);
  }
  return res;
}

}  // namespace kt
