// A test-only build of kestal, never installed: a boot run that writes each
// due entry's date before it starts the command and makes it durable only
// once the command has ended (linked with -Wl,--wrap=fdatasync, which puts
// the date write's own fdatasync off until then). A power cut while the
// command runs can then leave the date of a command that has not run on the
// disk, which the power-cut test must find; the writeback of the kernel is
// free to write the date at any time meanwhile.
#include <cstdint>
#include <string>
#include <string_view>

#include "boot.h"
#include "calendar.h"
#include "schedule.h"

namespace {
int put_off = -1;  // the descriptor whose fdatasync was put off
}  // namespace

extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fdatasync(int fd) {
  put_off = fd;
  return 0;
}

int main() {
  plat::init_standard_streams();
  schedule_file sched;
  sched.get_kestalfil();
  if (!sched.open_kestalfil()) return 2;
  const std::int32_t today = get_cur_date();
  const std::string c_cur_date = std::to_string(today);
  line_reader reader(sched.inpfile);
  const boot_steps steps{
      [](const sched_line&, const std::string_view (&)[10], std::int64_t, std::int64_t) {},
      [](const sched_line&, const sched_words&) { return 'Y'; },
      [&](const sched_line& line, const sched_words& w) {
        sched.upd_kestalfil(line, w.c_last_date, c_cur_date);
        run_batch(w.process_name, w.p_argv);
        if (put_off >= 0) __real_fdatasync(put_off);
        return false;  // its date is written already
      },
      [](const sched_line&, char, const sched_words&, bool) {},
      nullptr};
  return boot_pass(sched, reader, conv_julian_date(today), c_cur_date, steps) ? 1 : 0;
}
