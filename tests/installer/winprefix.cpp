#include "winprefix.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures.h"

extern char** environ;

namespace ki {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string the_prefix;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Env wine_env() {
  return {{"WINEPREFIX", the_prefix},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
          {"WINEARCH", "win64"}};
}

Result run(const std::vector<std::string>& argv, std::chrono::seconds limit, const Env& extra) {
  Result r;
  Env env = wine_env();
  for (auto& kv : extra) env[kv.first] = kv.second;
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    // Nothing of the caller's Wine, display or schedule settings.
    if (name.compare(0, 4, "WINE") == 0 || name == "DISPLAY" || name == "KESTAL") continue;
    if (env.count(name)) continue;
    env_s.push_back(kv);
  }
  for (auto& kv : env) env_s.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp, args;
  for (auto& s : env_s) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = argv;
  for (auto& s : argv_s) args.push_back(&s[0]);
  args.push_back(nullptr);

  // The output goes to a file: a Wine process may leave a child holding it
  // open, which a pipe would wait for.
  char out_name[] = "/tmp/kestal-installer-out.XXXXXX";
  const int out_fd = mkstemp(out_name);
  if (out_fd < 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out_fd);
  if (rc == 0) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (Clock::now() >= deadline) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.status = -1;
        break;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  r.out = slurp(out_name);
  unlink(out_name);
  if (rc != 0) r.out = "cannot start " + argv[0] + ": " + std::strerror(rc);
  return r;
}

Result wine(const std::vector<std::string>& args, std::chrono::seconds limit, const Env& extra) {
  std::vector<std::string> argv{KT_WINE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, limit, extra);
}

void Prefix::SetUp() {
  the_prefix = std::string(KT_SCRATCH) + "/wineprefix-installer";
  // What a run killed at its time limit left behind.
  run({KT_WINESERVER, "-k"}, seconds(20));
  run({"/bin/rm", "-rf", the_prefix}, seconds(120));
  ASSERT_EQ(run({KT_WINEBOOT, "-i"}, seconds(180)).status, 0) << "wineboot -i failed";
  ASSERT_EQ(run({KT_WINESERVER, "-w"}, seconds(60)).status, 0) << "wineserver -w failed";
  restart_server();
}

void Prefix::restart_server() {
  run({KT_WINESERVER, "-k"}, seconds(20));
  run({KT_WINESERVER, "-w"}, seconds(30));
  // One server for the runs that follow (it ends by itself 30 seconds
  // after the last of them), and the system's own processes started now,
  // so that no run on the terminal starts them with the terminal open.
  ASSERT_EQ(run({KT_WINESERVER, "-p30"}, seconds(30)).status, 0) << "wineserver -p failed";
  ASSERT_EQ(wine({"cmd", "/c", "exit"}, seconds(120)).status, 0) << "wine cmd failed";
}

void Prefix::TearDown() {
  run({KT_WINESERVER, "-k"}, seconds(20));
  run({KT_WINESERVER, "-w"}, seconds(20));
  run({"/bin/rm", "-rf", the_prefix}, seconds(120));
}

const std::string& prefix_dir() { return the_prefix; }

std::string win_path(const std::string& unix_path) {
  std::string w = "Z:";
  for (char c : unix_path) w += c == '/' ? '\\' : c;
  return w;
}

std::string profile_dir() {
  const std::string users = the_prefix + "/drive_c/users";
  std::string found;
  if (DIR* d = opendir(users.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != "Public") found = users + "/" + name;
    }
    closedir(d);
  }
  return found;
}

std::string profile_win() {
  const std::string dir = profile_dir();
  return "C:\\users\\" + dir.substr(dir.rfind('/') + 1);
}

namespace {

// The value of NAME in the output of `reg query` (lines "    NAME    TYPE
// VALUE"), or "" when it has none.
std::string reg_value(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string head = "    " + name + "    REG_";
    if (line.compare(0, head.size(), head) != 0) continue;
    const std::size_t type_end = line.find("    ", head.size());
    return type_end == std::string::npos ? "" : line.substr(type_end + 4);
  }
  return "";
}

}  // namespace

std::string user_path_value() {
  const Result r = wine({"reg", "query", "HKCU\\Environment", "/v", "PATH"}, seconds(60));
  return r.status == 0 ? reg_value(r.out, "PATH") : "";
}

std::map<std::string, std::string> installed_products() {
  std::map<std::string, std::string> found;
  for (const char* root : {"HKCU", "HKLM"}) {
    const Result r = wine(
        {"reg", "query", std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
         "/s"},
        seconds(60));
    // One block of values per product key, the key's line first.
    std::istringstream in(r.out);
    std::string block;
    auto take = [&] {
      const std::string name = reg_value(block, "DisplayName");
      if (name.compare(0, 6, "Kestal") == 0) found[name] = reg_value(block, "DisplayVersion");
      block.clear();
    };
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, 5, "HKEY_") == 0) take();
      block += line + "\n";
    }
    take();
  }
  return found;
}

namespace {

uint32_t le(const std::string& b, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

}  // namespace

// The shell link format: a 76-byte header with the link's flags, then the
// item list of the target, the link information (with the target's local
// path), and counted strings (name, relative path, working folder,
// arguments, icon), each present when its flag is set.
Shortcut read_shortcut(const std::string& path) {
  Shortcut s;
  const std::string b = slurp(path);
  try {
    if (b.size() < 76 || le(b, 0, 4) != 0x4c) return s;
    const uint32_t flags = le(b, 20, 4);
    std::size_t at = 76;
    if (flags & 0x1) at += 2 + le(b, at, 2);
    if (flags & 0x2) {
      const uint32_t size = le(b, at, 4);
      const uint32_t base = le(b, at + 16, 4);
      if (base) s.target = b.c_str() + at + base;
      at += size;
    }
    const bool unicode = flags & 0x80;
    auto counted = [&]() {
      const uint32_t n = le(b, at, 2);
      at += 2;
      std::string text;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = unicode ? le(b, at + 2 * i, 2) : static_cast<unsigned char>(b.at(at + i));
        text += c < 0x80 ? static_cast<char>(c) : '?';
      }
      at += unicode ? 2 * n : n;
      // Wine counts the string's terminating NUL too.
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return text;
    };
    if (flags & 0x4) counted();  // name (the description)
    if (flags & 0x8) counted();  // relative path
    if (flags & 0x10) s.start_in = counted();
    if (flags & 0x20) s.arguments = counted();
    s.ok = true;
  } catch (const std::out_of_range&) {
    s.ok = false;
  }
  return s;
}

kt::Options wine_term(const std::string& cwd, const std::string& program,
                      const std::vector<std::string>& args) {
  kt::Options o;
  o.program = KT_WINE;
  o.args.push_back(program);
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = cwd;
  for (auto& kv : wine_env()) o.env[kv.first] = kv.second;
  o.env["LC_ALL"] = "C.UTF-8";
  return o;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", std::localtime(&now));
  return buf;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace ki
