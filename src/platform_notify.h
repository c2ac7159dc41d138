// The session bus as -notify uses it: a notification on the freedesktop
// Notifications interface. Mechanisms only; what is shown and what an answer means are
// decided by the portable code (notify.h, query.cpp).
//
// On a system with libsystemd (platform_notify_sdbus.cpp) the library is
// loaded when notify_connect is first called, never at start-up, so that
// the other paths of the program do not pay for it. Elsewhere
// (platform_notify_none.cpp) notify_connect always fails and says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace plat {

struct NotifyServer;

// Connects to the session bus and asks the notification server for its
// capabilities ("actions", "body-markup", ...). Null when there is no bus,
// no server, or no library to reach them with; WHY then says which.
NotifyServer* notify_connect(std::vector<std::string>& capabilities, std::string& why);

// Shows one notification from APP with SUMMARY and BODY. ACTIONS are pairs
// of a key and its label; with none, the server's own expiry applies,
// otherwise it stays until it is answered or closed. Sets ID; false with
// WHY when the server refused it, or when the exchange since notify_connect
// has taken longer than its limit (10 seconds).
bool notify_show(NotifyServer* server, const std::string& app, const std::string& summary,
                 const std::string& body, const std::vector<std::string>& actions,
                 std::uint32_t& id, std::string& why);

// After notify_show gave up on a server that had not yet answered: waits
// at most MS milliseconds for the notification's id, and takes the
// notification away if the id comes, so that none is left with buttons
// that nobody waits for.
void notify_abandon(NotifyServer* server, std::int64_t ms);

// How the wait for an answer to notification ID ended.
enum class NotifyAnswer {
  action,     // a button was chosen; KEY holds its key
  closed,     // the notification was closed (dismissed, expired)
  timed_out,  // no answer within the time given
  gone        // the server or the bus went away
};
// Waits at most MS milliseconds for what the user does with notification
// ID. Only signals from the server that showed it count.
NotifyAnswer notify_wait(NotifyServer* server, std::uint32_t id, std::int64_t ms, std::string& key);

// Asks the server to take notification ID away.
void notify_close(NotifyServer* server, std::uint32_t id);

// Closes the connection. Null is allowed.
void notify_disconnect(NotifyServer* server);

}  // namespace plat
