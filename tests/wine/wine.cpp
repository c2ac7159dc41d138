#include "wine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kw {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string the_prefix;

// The variables every Wine process of the tests gets. WINEDLLOVERRIDES
// keeps a new prefix from installing the .NET and HTML runtimes (which it
// would otherwise look for and offer to download).
std::vector<std::pair<std::string, std::string>> wine_env() {
  return {{"WINEPREFIX", the_prefix},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
          {"WINEARCH", "win64"}};
}

// Runs ARGV (a full path first) with Wine's variables, in a session of its
// own with all three standard streams on /dev/null, and waits at most
// LIMIT; on timeout it kills the whole process group. Returns the exit
// status, or -1 when it was killed or could not be started.
int run_quiet(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "WINE", 4) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0)
      env_s.push_back(*e);
  }
  for (auto& kv : wine_env()) env_s.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp, args;
  for (auto& s : env_s) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = argv;
  for (auto& s : argv_s) args.push_back(&s[0]);
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (Clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void remove_tree(const std::string& dir) {
  if (dir.empty()) return;
  run_quiet({"/bin/rm", "-rf", dir}, seconds(120));
}

void append_utf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool highlighted(const VTermScreenCell& cell) {
  if (cell.attrs.bold) return true;
  return VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx >= 8 && cell.fg.indexed.idx <= 15;
}

}  // namespace

const char* kestal_exe() { return KESTAL_WIN_EXE; }
const char* record_exe() { return KT_RECORD_EXE; }

WinePrefix::WinePrefix(const std::string& name) : name_(name) {}

void WinePrefix::SetUp() {
  struct stat st;
  ASSERT_EQ(::stat(KESTAL_WIN_EXE, &st), 0) << "no kestal.exe at " << KESTAL_WIN_EXE;
  the_prefix = std::string(KT_SCRATCH) + "/wineprefix-" + name_;
  // What a test program killed at its time limit left behind.
  run_quiet({KT_WINESERVER, "-k"}, seconds(20));
  remove_tree(the_prefix);
  ASSERT_EQ(run_quiet({KT_WINEBOOT, "-i"}, seconds(180)), 0) << "wineboot -i failed";
  ASSERT_EQ(run_quiet({KT_WINESERVER, "-w"}, seconds(60)), 0) << "wineserver -w failed";
  // One server for all the runs of this program (it ends by itself 30
  // seconds after the last of them, should the program die), and the
  // system's own processes started now, so that no run of the tests starts
  // them with its output pipes open.
  ASSERT_EQ(run_quiet({KT_WINESERVER, "-p30"}, seconds(30)), 0) << "wineserver -p failed";
  ASSERT_EQ(run_quiet({KT_WINE, "cmd", "/c", "exit"}, seconds(120)), 0) << "wine cmd failed";
}

void WinePrefix::TearDown() {
  run_quiet({KT_WINESERVER, "-k"}, seconds(20));
  run_quiet({KT_WINESERVER, "-w"}, seconds(20));
  remove_tree(the_prefix);
}

const std::string& prefix_dir() { return the_prefix; }

std::string win_path(const std::string& unix_path) {
  std::string w = "Z:";
  for (char c : unix_path) w += c == '/' ? '\\' : c;
  return w;
}

kt::Options wine_options(const std::string& cwd, const std::vector<std::string>& args) {
  kt::Options o;
  o.program = KT_WINE;
  o.args.push_back(KESTAL_WIN_EXE);
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = cwd;
  for (auto& kv : wine_env()) o.env[kv.first] = kv.second;
  o.env["LC_ALL"] = "C.UTF-8";
  o.env["KT_LOG"] = win_path(cwd + "/runs.log");
  return o;
}

kt::Options posix_options(const std::string& cwd, const std::vector<std::string>& args) {
  kt::Options o;
  o.args = args;
  o.cwd = cwd;
  return o;
}

std::string lf_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string screen(const std::string& raw, int rows, int cols) {
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* scr = vterm_obtain_screen(vt);
  vterm_screen_reset(scr, 1);
  vterm_input_write(vt, raw.data(), raw.size());
  std::vector<std::string> lines;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    std::string blanks;  // blanks not yet known to be inside the row
    bool in_run = false;
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(scr, VTermPos{r, c}, &cell);
      if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // wide char's second half
      if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
        blanks += ' ';
        continue;
      }
      const bool high = highlighted(cell);
      if (in_run && !high) {
        line += '}';
        in_run = false;
      }
      line += blanks;
      blanks.clear();
      if (high && !in_run) {
        line += '{';
        in_run = true;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        append_utf8(line, cell.chars[i]);
    }
    if (in_run) line += '}';
    lines.push_back(line);
  }
  vterm_free(vt);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace kw
