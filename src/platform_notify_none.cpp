// A build without desktop notifications: the Windows program, the statically
// linked one, and any built where the sd-bus header was not found.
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

}  // namespace plat
