// A build without desktop notifications: the Windows program, the statically
// linked one, and any built where the sd-bus header was not found.
#include <cerrno>

#include "platform_notify.h"

namespace plat {

struct NotifyServer {};

NotifyServer* notify_connect(std::vector<std::string>&, std::string& why) {
  why = "this kestal was built without desktop notifications";
  return nullptr;
}

bool notify_show(NotifyServer*, const std::string&, const std::string&, const std::string&,
                 const std::vector<std::string>&, std::uint32_t&, std::string& why) {
  why = "this kestal was built without desktop notifications";
  return false;
}

NotifyAnswer notify_wait(NotifyServer*, std::uint32_t, std::int64_t, std::string&) {
  return NotifyAnswer::gone;
}

void notify_abandon(NotifyServer*, std::int64_t) {}

void notify_close(NotifyServer*, std::uint32_t) {}

void notify_disconnect(NotifyServer* server) { delete server; }

bool notify_lock(const std::string&) { return true; }

void notify_unlock() {}

std::string own_path() { return {}; }

std::string absolute_dir(const std::string& dir) { return dir; }

StartResult start_in_dir(const std::vector<std::string>&, const std::string&) {
  StartResult result;
  result.error = ENOSYS;
  return result;
}

}  // namespace plat
