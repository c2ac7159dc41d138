// Notifications through sd-bus from libsystemd, loaded with dlopen when
// -notify first needs it: linking the library would cost every start of the
// program its initialisation.
//
// Every call is sent without waiting, and one loop runs the bus until its
// reply comes or the time given runs out: the connection's own
// authentication, the matches and each call share one limit, so a bus or a
// server that never answers cannot hold -notify past it.
#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_notify.h"

namespace plat {

namespace {

constexpr const char* lib_name = "libsystemd.so.0";
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// The bus's own name, the sender of what it says about names.
constexpr const char* bus_driver = "org.freedesktop.DBus";
// The whole exchange up to the notification being shown (connecting, the
// matches, the capabilities, Notify) ends within this many milliseconds, or
// the bus or the server counts as not answering.
constexpr std::int64_t exchange_ms = 10 * 1000;
// How long taking a notification away may take.
constexpr std::int64_t close_ms = 10 * 1000;

// The library's functions that are used, with their own types.
struct sd_api {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_close_unref) close_unref;
  decltype(&sd_bus_is_ready) is_ready;
  decltype(&sd_bus_message_new_method_call) new_method_call;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_message_append_strv) append_strv;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_message_read_strv) read_strv;
  decltype(&sd_bus_message_get_sender) get_sender;
  decltype(&sd_bus_message_get_error) get_error;
  decltype(&sd_bus_message_ref) message_ref;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_call_async) call_async;
  decltype(&sd_bus_match_signal_async) match_signal_async;
  decltype(&sd_bus_slot_unref) slot_unref;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_wait) wait;
};

template <typename F>
bool load(void* lib, const char* name, F& f, std::string& why) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  if (!f) why = std::string("the library ") + lib_name + " has no " + name;
  return f != nullptr;
}

// The library, loaded once; null with WHY when it cannot be.
const sd_api* api(std::string& why) {
  static sd_api a;
  static bool loaded = false;
  if (loaded) return &a;
  void* lib = dlopen(lib_name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    why = std::string("cannot load ") + lib_name + " (" + (e ? e : "unknown error") + ")";
    return nullptr;
  }
  if (!load(lib, "sd_bus_open_user", a.open_user, why) ||
      !load(lib, "sd_bus_close_unref", a.close_unref, why) ||
      !load(lib, "sd_bus_is_ready", a.is_ready, why) ||
      !load(lib, "sd_bus_message_new_method_call", a.new_method_call, why) ||
      !load(lib, "sd_bus_message_append", a.append, why) ||
      !load(lib, "sd_bus_message_append_strv", a.append_strv, why) ||
      !load(lib, "sd_bus_message_read", a.read, why) ||
      !load(lib, "sd_bus_message_read_strv", a.read_strv, why) ||
      !load(lib, "sd_bus_message_get_sender", a.get_sender, why) ||
      !load(lib, "sd_bus_message_get_error", a.get_error, why) ||
      !load(lib, "sd_bus_message_ref", a.message_ref, why) ||
      !load(lib, "sd_bus_message_unref", a.message_unref, why) ||
      !load(lib, "sd_bus_call_async", a.call_async, why) ||
      !load(lib, "sd_bus_match_signal_async", a.match_signal_async, why) ||
      !load(lib, "sd_bus_slot_unref", a.slot_unref, why) ||
      !load(lib, "sd_bus_process", a.process, why) || !load(lib, "sd_bus_wait", a.wait, why)) {
    dlclose(lib);
    return nullptr;
  }
  loaded = true;
  return &a;
}

std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

// What a failed call says: the bus's error message where it gave one.
std::string call_error(const sd_bus_error* e, int r) {
  if (e && e->message && *e->message) return e->message;
  if (e && e->name && *e->name) return e->name;
  return errno_text(r);
}

bool no_owner(const sd_bus_error* e) {
  return e && e->name &&
         (std::strcmp(e->name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 ||
          std::strcmp(e->name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0);
}

// A method call on its way: its slot, and its reply once that has come.
struct pending_call {
  const sd_api* sd = nullptr;
  sd_bus_slot* slot = nullptr;
  sd_bus_message* reply = nullptr;
};

int on_reply(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* p = static_cast<pending_call*>(data);
  if (!p->reply) p->reply = p->sd->message_ref(m);
  return 0;
}

// Drops the call: no reply of it is taken any more.
void forget(pending_call& p) {
  if (p.slot) p.sd->slot_unref(p.slot);
  if (p.reply) p.sd->message_unref(p.reply);
  p.slot = nullptr;
  p.reply = nullptr;
}

}  // namespace

struct NotifyServer {
  const sd_api* sd = nullptr;
  sd_bus* bus = nullptr;
  std::int64_t deadline = 0;  // when the exchange up to Notify's reply gives up
  std::string owner;          // the unique name of the server that showed ours
  std::uint32_t id = 0;
  bool answered = false;
  NotifyAnswer answer = NotifyAnswer::closed;
  std::string key;
  std::string match_refused;  // why the bus refused a match, when it did
  pending_call notify;        // the Notify call, kept past giving up on it
};

namespace {

// A signal of the server about our notification, from the server itself.
bool ours(NotifyServer* s, sd_bus_message* m, std::uint32_t id) {
  const char* sender = s->sd->get_sender(m);
  return !s->answered && s->id != 0 && id == s->id && sender && s->owner == sender;
}

int on_action(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* s = static_cast<NotifyServer*>(data);
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (s->sd->read(m, "us", &id, &key) < 0 || !ours(s, m, id)) return 0;
  s->answered = true;
  s->answer = NotifyAnswer::action;
  s->key = key ? key : "";
  return 0;
}

int on_closed(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* s = static_cast<NotifyServer*>(data);
  std::uint32_t id = 0, reason = 0;
  if (s->sd->read(m, "uu", &id, &reason) < 0 || !ours(s, m, id)) return 0;
  s->answered = true;
  s->answer = NotifyAnswer::closed;
  return 0;
}

// The bus itself says the server's name changed hands. Any client can send
// a signal of that name to us; only the bus's own counts.
int on_owner(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* s = static_cast<NotifyServer*>(data);
  const char* sender = s->sd->get_sender(m);
  if (!sender || std::strcmp(sender, bus_driver) != 0) return 0;
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (s->sd->read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (s->answered || !name || std::strcmp(name, service) != 0) return 0;
  if (!s->owner.empty() && old_owner && s->owner == old_owner) {
    s->answered = true;
    s->answer = NotifyAnswer::gone;
  }
  return 0;
}

// The bus's answer to a match: a refusal is kept, and reported once the
// capabilities' reply, sent after the matches, has come.
int on_match(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* s = static_cast<NotifyServer*>(data);
  const sd_bus_error* e = s->sd->get_error(m);
  if (e && s->match_refused.empty()) s->match_refused = call_error(e, -EIO);
  return 0;
}

// Runs the bus until DONE holds or DEADLINE (monotonic_ms) has passed.
// 0 when DONE holds, -ETIMEDOUT when the time ran out, or the bus's error.
template <typename Done>
int run_until(NotifyServer* s, std::int64_t deadline, Done done) {
  while (!done()) {
    int r = s->sd->process(s->bus, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return -ETIMEDOUT;
    r = s->sd->wait(s->bus, static_cast<std::uint64_t>(left) * 1000);
    if (r < 0 && r != -EINTR) return r;
  }
  return 0;
}

// Sends CALL (which it takes) and records its reply in P. The bus's own
// limit for the reply is set past DEADLINE, so the loop's limit is the one
// that counts.
int send(NotifyServer* s, sd_bus_message* call, pending_call& p, std::int64_t deadline) {
  p.sd = s->sd;
  const std::int64_t left = deadline - monotonic_ms();
  const std::uint64_t usec = static_cast<std::uint64_t>(left > 0 ? left : 0) * 1000 + 60 * 1000000;
  const int r = s->sd->call_async(s->bus, &p.slot, call, on_reply, &p, usec);
  s->sd->message_unref(call);
  return r;
}

// Sends CALL and waits for its reply until DEADLINE. 0 with the reply in P
// (which may be an error reply), or what the bus said.
int call(NotifyServer* s, sd_bus_message* call, pending_call& p, std::int64_t deadline) {
  int r = send(s, call, p, deadline);
  if (r >= 0) r = run_until(s, deadline, [&] { return p.reply != nullptr; });
  return r;
}

// A new method call of the Notifications interface, or null.
sd_bus_message* method(NotifyServer* s, const char* member) {
  sd_bus_message* m = nullptr;
  if (s->sd->new_method_call(s->bus, &m, service, object, interface, member) < 0) return nullptr;
  return m;
}

// Why an exchange that ended with R failed: TIMED_OUT_TEXT when the time ran
// out on a running bus, the bus's own when it never got that far.
std::string failure(NotifyServer* s, int r, const std::string& server_text) {
  if (s->sd->is_ready(s->bus) <= 0)
    return r == -ETIMEDOUT ? "the session bus did not answer (" + errno_text(r) + ")"
                           : "no session bus (" + errno_text(r) + ")";
  return server_text + " (" + errno_text(r) + ")";
}

// Asks the server to take notification ID away, and waits for that until
// DEADLINE.
void close_by(NotifyServer* s, std::uint32_t id, std::int64_t deadline) {
  sd_bus_message* m = method(s, "CloseNotification");
  if (!m) return;
  if (s->sd->append(m, "u", id) < 0) {
    s->sd->message_unref(m);
    return;
  }
  pending_call p;
  call(s, m, p, deadline);
  forget(p);
}

}  // namespace

NotifyServer* notify_connect(std::vector<std::string>& capabilities, std::string& why) {
  const sd_api* sd = api(why);
  if (!sd) return nullptr;
  auto* s = new NotifyServer;
  s->sd = sd;
  s->deadline = monotonic_ms() + exchange_ms;
  int r = sd->open_user(&s->bus);
  if (r < 0) {
    why = r == -ENOMEDIUM
              ? "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)"
              : "no session bus (" + errno_text(r) + ")";
    s->bus = nullptr;
    notify_disconnect(s);
    return nullptr;
  }
  // The signals are matched before anything is shown: the bus handles our
  // messages in order, so no answer can come before its match. The bus
  // delivers only the owner's signals; each handler checks the sender again.
  if ((r = sd->match_signal_async(s->bus, nullptr, service, object, interface, "ActionInvoked",
                                  on_action, on_match, s)) < 0 ||
      (r = sd->match_signal_async(s->bus, nullptr, service, object, interface,
                                  "NotificationClosed", on_closed, on_match, s)) < 0 ||
      (r = sd->match_signal_async(s->bus, nullptr, bus_driver, "/org/freedesktop/DBus",
                                  bus_driver, "NameOwnerChanged", on_owner, on_match, s)) < 0) {
    why = "the session bus refused a match (" + errno_text(r) + ")";
    notify_disconnect(s);
    return nullptr;
  }
  pending_call caps;
  sd_bus_message* m = method(s, "GetCapabilities");
  r = m ? call(s, m, caps, s->deadline) : -ENOMEM;
  char** list = nullptr;
  const sd_bus_error* e = caps.reply ? sd->get_error(caps.reply) : nullptr;
  if (r < 0) {
    why = failure(s, r, "the notification server did not answer");
  } else if (!s->match_refused.empty()) {
    r = -EIO;
    why = "the session bus refused a match (" + s->match_refused + ")";
  } else if (e) {
    r = -EIO;
    why = no_owner(e) ? "no notification server on the session bus (" + call_error(e, r) + ")"
                      : "the notification server did not answer (" + call_error(e, r) + ")";
  } else if ((r = sd->read_strv(caps.reply, &list)) < 0) {
    why = "the notification server did not answer (" + errno_text(r) + ")";
  } else {
    if (const char* sender = sd->get_sender(caps.reply)) s->owner = sender;
    for (char** c = list; c && *c; ++c) {
      capabilities.emplace_back(*c);
      std::free(*c);
    }
    std::free(list);
  }
  forget(caps);
  if (r < 0) {
    notify_disconnect(s);
    return nullptr;
  }
  return s;
}

bool notify_show(NotifyServer* s, const std::string& app, const std::string& summary,
                 const std::string& body, const std::vector<std::string>& actions,
                 std::uint32_t& id, std::string& why) {
  const sd_api* sd = s->sd;
  std::vector<char*> strv;
  for (const std::string& a : actions) strv.push_back(const_cast<char*>(a.c_str()));
  strv.push_back(nullptr);
  // Without buttons the server's own expiry (-1); with them it stays (0)
  // until it is answered, closed, or taken away at the end of the wait.
  const std::int32_t expire = actions.empty() ? -1 : 0;
  sd_bus_message* m = method(s, "Notify");
  int r = m ? 0 : -ENOMEM;
  if (r >= 0) r = sd->append(m, "susss", app.c_str(), 0u, "", summary.c_str(), body.c_str());
  if (r >= 0) r = sd->append_strv(m, strv.data());
  if (r >= 0) r = sd->append(m, "a{sv}", 1, "urgency", "y", static_cast<std::uint8_t>(1));
  if (r >= 0) r = sd->append(m, "i", expire);
  if (r < 0) {
    if (m) sd->message_unref(m);
    why = "the notification server did not show it (" + errno_text(r) + ")";
    return false;
  }
  r = call(s, m, s->notify, s->deadline);
  const sd_bus_error* e = s->notify.reply ? sd->get_error(s->notify.reply) : nullptr;
  std::uint32_t got = 0;
  if (r < 0) {
    // The call stays on its way: notify_abandon may still see its reply.
    why = failure(s, r, "the notification server did not show it");
    return false;
  }
  if (e) {
    why = "the notification server did not show it (" + call_error(e, -EIO) + ")";
  } else if ((r = sd->read(s->notify.reply, "u", &got)) < 0) {
    why = "the notification server did not show it (" + errno_text(r) + ")";
  } else {
    id = s->id = got;
    if (const char* sender = sd->get_sender(s->notify.reply)) s->owner = sender;
  }
  forget(s->notify);
  return !e && r >= 0;
}

void notify_abandon(NotifyServer* s, std::int64_t ms) {
  if (!s->notify.slot) return;  // no Notify on its way
  const std::int64_t deadline = monotonic_ms() + ms;
  pending_call& p = s->notify;
  std::uint32_t got = 0;
  if (run_until(s, deadline, [&] { return p.reply != nullptr; }) == 0 &&
      !s->sd->get_error(p.reply) && s->sd->read(p.reply, "u", &got) >= 0)
    close_by(s, got, deadline);
  forget(p);
}

NotifyAnswer notify_wait(NotifyServer* s, std::uint32_t id, std::int64_t ms, std::string& key) {
  s->id = id;
  const int r = run_until(s, monotonic_ms() + ms, [&] { return s->answered; });
  if (r == -ETIMEDOUT) return NotifyAnswer::timed_out;
  if (r < 0) return NotifyAnswer::gone;
  key = s->key;
  return s->answer;
}

void notify_close(NotifyServer* s, std::uint32_t id) { close_by(s, id, monotonic_ms() + close_ms); }

// Nothing is left to send when this is called (every call has had its
// reply, or was given up), so the connection is closed without a flush: a
// flush would wait for a bus that never answers.
void notify_disconnect(NotifyServer* s) {
  if (!s) return;
  forget(s->notify);
  if (s->bus) s->sd->close_unref(s->bus);
  delete s;
}

}  // namespace plat
