// Micro-benchmarks of the schedule reader, the day-number conversion and the
// two parts of a due command (starting the program, the durable date write).
//
//   micro [--benchmark_min_time=0.3]
//
// KESTAL_BENCH_DIR names the directory for the durable-write file (default:
// the current directory); put it on the file system being measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "calendar.h"
#include "platform.h"
#include "schedule.h"

namespace {

// ---- Test data ---------------------------------------------------------------

// A schedule of about SIZE bytes: entries of realistic words and one comment
// line in about twelve, ending each line with EOL.
std::string make_schedule(std::size_t size, const char* eol) {
  static const char* const progs[] = {"CHKDSK.COM", "SCANDISK.EXE", "DEFRAG.EXE", "BACKUP.BAT",
                                      "CLEANUP.BAT", "PURGE.BTM", "MIRROR.COM",
                                      "C:\\UTIL\\NORTON\\SD.EXE", "D:\\TOOLS\\ROTATE.BAT"};
  static const char* const args[] = {"/F", "/Q", "/S", "C:", "E:\\BACKUP", "C:\\TEMP\\*.TMP",
                                     "/ALL", "/NOSAVE", "D:\\DATA\\REPORTS", "*.BAK"};
  static const char* const comments[] = {"; disk checks every two weeks",
                                         "REM nightly clean-up of the temp directory", "",
                                         "    indented note 19920101 14 NOT.COM"};
  std::uint32_t seed = 7;
  auto rnd = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::string s;
  s.reserve(size + 128);
  while (s.size() < size) {
    if (rnd(12) == 0) {
      s += comments[rnd(4)];
    } else {
      s += std::to_string(20261101 + rnd(28));
      s += ' ';
      s += std::to_string(31 + rnd(335));
      s += ' ';
      s += progs[rnd(9)];
      for (std::uint32_t k = rnd(5); k > 0; --k) {
        s += ' ';
        s += args[rnd(10)];
      }
    }
    s += eol;
  }
  return s;
}

struct MemSource {
  const std::string* data;
};

// The in-memory counterpart of a positioned file read.
long long read_mem(void* source, void* buf, std::size_t len, std::int64_t offset) {
  const std::string& d = *static_cast<MemSource*>(source)->data;
  if (offset < 0) return -1;
  std::size_t off = static_cast<std::size_t>(offset);
  if (off >= d.size()) return 0;
  std::size_t n = std::min(len, d.size() - off);
  std::memcpy(buf, d.data() + off, n);
  return static_cast<long long>(n);
}

const std::string& schedule_lf() {
  static const std::string s = make_schedule(8u << 20, "\n");
  return s;
}

const std::string& schedule_crlf() {
  static const std::string s = make_schedule(8u << 20, "\r\n");
  return s;
}

// ---- The reader ------------------------------------------------------------------

void read_all(benchmark::State& state, const std::string& data) {
  MemSource src{&data};
  for (auto _ : state) {
    line_reader reader(read_mem, &src);
    sched_line line;
    std::size_t lines = 0, bytes = 0;
    while (reader.next(line)) {
      ++lines;
      bytes += line.text.size();
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void BM_line_reader_lf(benchmark::State& state) { read_all(state, schedule_lf()); }
void BM_line_reader_crlf(benchmark::State& state) { read_all(state, schedule_crlf()); }

// The floor: find every LF of the same buffer in place, nothing else.
void BM_memchr_lines(benchmark::State& state) {
  const std::string& data = schedule_lf();
  for (auto _ : state) {
    const char* p = data.data();
    const char* end = p + data.size();
    std::size_t lines = 0, bytes = 0;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!lf) lf = end;
      ++lines;
      bytes += static_cast<std::size_t>(lf - p);
      p = lf + 1;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

// Reading and splitting every entry, as the boot run does before it reports.
void BM_read_and_split(benchmark::State& state) {
  const std::string& data = schedule_lf();
  MemSource src{&data};
  std::string_view words[10];
  for (auto _ : state) {
    line_reader reader(read_mem, &src);
    sched_line line;
    std::int64_t sum = 0;
    while (reader.next(line)) {
      if (!is_entry(line.text)) continue;
      split_word_views(line.text, words);
      sum += word_number(words[0]) + word_number(words[1]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

// ---- Day numbers -----------------------------------------------------------------

void BM_conv_julian_date(benchmark::State& state) {
  std::vector<std::int64_t> dates;
  for (int y = 1990; y < 2030; ++y)
    for (int m = 1; m <= 12; ++m) dates.push_back(y * 10000 + m * 100 + 1 + (y + m) % 28);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(conv_julian_date(dates[i]));
    if (++i == dates.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// ---- A due command's pieces ----------------------------------------------------------

std::string bench_file() {
  const char* dir = std::getenv("KESTAL_BENCH_DIR");
  std::string path = std::string(dir && *dir ? dir : ".") + "/micro-date-write.fil";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += "20261201 0 TRUE.COM\n";
    if (::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) body.clear();
    ::fsync(fd);
    ::close(fd);
  }
  return path;
}

// A due command as the boot run handles it: start /bin/true and wait for it,
// then write the date, made durable. The gap to the next benchmark is what
// durability costs where it happens, between two commands.
void BM_command_then_durable_write(benchmark::State& state) {
  const std::string path = bench_file();
  plat::File* f = plat::file_open_rw(path);
  if (!f) {
    state.SkipWithError("cannot open the scratch file");
    return;
  }
  const std::vector<std::string> argv{"/bin/true"};
  std::int64_t entry = 0;
  for (auto _ : state) {
    if (plat::start_program("/bin/true", argv).kind != plat::StartResult::exited) {
      state.SkipWithError("cannot start /bin/true");
      break;
    }
    if (!plat::file_write_durable(f, "20261222", 8, entry * 20)) {
      state.SkipWithError("write failed");
      break;
    }
    entry = (entry + 1) % 1000;
  }
  plat::file_close(f);
  ::unlink(path.c_str());
}

// The same with the date left in the page cache.
void BM_command_then_plain_write(benchmark::State& state) {
  const std::string path = bench_file();
  int fd = ::open(path.c_str(), O_RDWR);
  const std::vector<std::string> argv{"/bin/true"};
  std::int64_t entry = 0;
  for (auto _ : state) {
    if (plat::start_program("/bin/true", argv).kind != plat::StartResult::exited) {
      state.SkipWithError("cannot start /bin/true");
      break;
    }
    benchmark::DoNotOptimize(::pwrite(fd, "20261222", 8, static_cast<off_t>(entry * 20)));
    entry = (entry + 1) % 1000;
  }
  ::close(fd);
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_memchr_lines);
BENCHMARK(BM_line_reader_lf);
BENCHMARK(BM_line_reader_crlf);
BENCHMARK(BM_read_and_split);
BENCHMARK(BM_conv_julian_date);
BENCHMARK(BM_command_then_durable_write)->UseRealTime();
BENCHMARK(BM_command_then_plain_write)->UseRealTime();

BENCHMARK_MAIN();
