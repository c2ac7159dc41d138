// Notifications through sd-bus from libsystemd, loaded with dlopen when
// -notify first needs it: linking the library would cost every start of the
// program its initialisation.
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
// How long a method call may take before the server counts as not answering.
constexpr std::uint64_t call_usec = 10 * 1000 * 1000;

// The library's functions that are used, with their own types.
struct sd_api {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_flush_close_unref) flush_close_unref;
  decltype(&sd_bus_message_new_method_call) new_method_call;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_message_append_strv) append_strv;
  decltype(&sd_bus_message_open_container) open_container;
  decltype(&sd_bus_message_close_container) close_container;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_message_read_strv) read_strv;
  decltype(&sd_bus_message_get_sender) get_sender;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_match_signal) match_signal;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_wait) wait;
  decltype(&sd_bus_error_free) error_free;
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
      !load(lib, "sd_bus_flush_close_unref", a.flush_close_unref, why) ||
      !load(lib, "sd_bus_message_new_method_call", a.new_method_call, why) ||
      !load(lib, "sd_bus_message_append", a.append, why) ||
      !load(lib, "sd_bus_message_append_strv", a.append_strv, why) ||
      !load(lib, "sd_bus_message_open_container", a.open_container, why) ||
      !load(lib, "sd_bus_message_close_container", a.close_container, why) ||
      !load(lib, "sd_bus_message_read", a.read, why) ||
      !load(lib, "sd_bus_message_read_strv", a.read_strv, why) ||
      !load(lib, "sd_bus_message_get_sender", a.get_sender, why) ||
      !load(lib, "sd_bus_message_unref", a.message_unref, why) ||
      !load(lib, "sd_bus_call", a.call, why) ||
      !load(lib, "sd_bus_match_signal", a.match_signal, why) ||
      !load(lib, "sd_bus_process", a.process, why) || !load(lib, "sd_bus_wait", a.wait, why) ||
      !load(lib, "sd_bus_error_free", a.error_free, why)) {
    dlclose(lib);
    return nullptr;
  }
  loaded = true;
  return &a;
}

std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

// What a failed call says: the bus's error message where it gave one.
std::string call_error(const sd_bus_error& e, int r) {
  if (e.message && *e.message) return e.message;
  if (e.name && *e.name) return e.name;
  return errno_text(r);
}

bool no_owner(const sd_bus_error& e) {
  return e.name && (std::strcmp(e.name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 ||
                    std::strcmp(e.name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0);
}

}  // namespace

struct NotifyServer {
  const sd_api* sd = nullptr;
  sd_bus* bus = nullptr;
  std::string owner;  // the unique name of the server that showed ours
  std::uint32_t id = 0;
  bool answered = false;
  NotifyAnswer answer = NotifyAnswer::closed;
  std::string key;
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

}  // namespace

NotifyServer* notify_connect(std::vector<std::string>& capabilities, std::string& why) {
  const sd_api* sd = api(why);
  if (!sd) return nullptr;
  auto* s = new NotifyServer;
  s->sd = sd;
  int r = sd->open_user(&s->bus);
  if (r < 0) {
    why = r == -ENOMEDIUM
              ? "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)"
              : "no session bus (" + errno_text(r) + ")";
    s->bus = nullptr;
    notify_disconnect(s);
    return nullptr;
  }
  // The signals are matched before anything is shown, so that no answer
  // can come before the match. The bus delivers only the owner's signals;
  // each handler checks the sender again.
  if ((r = sd->match_signal(s->bus, nullptr, service, object, interface, "ActionInvoked", on_action,
                            s)) < 0 ||
      (r = sd->match_signal(s->bus, nullptr, service, object, interface, "NotificationClosed",
                            on_closed, s)) < 0 ||
      (r = sd->match_signal(s->bus, nullptr, bus_driver, "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", on_owner, s)) < 0) {
    why = r == -ENOENT || r == -ECONNREFUSED || r == -ECONNRESET
              ? "no session bus (" + errno_text(r) + ")"
              : "the session bus refused a match (" + errno_text(r) + ")";
    notify_disconnect(s);
    return nullptr;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  r = sd->new_method_call(s->bus, &call, service, object, interface, "GetCapabilities");
  if (r >= 0) r = sd->call(s->bus, call, call_usec, &error, &reply);
  char** caps = nullptr;
  if (r >= 0) r = sd->read_strv(reply, &caps);
  if (r < 0) {
    why = no_owner(error)
              ? "no notification server on the session bus (" + call_error(error, r) + ")"
              : "the notification server did not answer (" + call_error(error, r) + ")";
  } else {
    if (const char* sender = sd->get_sender(reply)) s->owner = sender;
    for (char** c = caps; c && *c; ++c) {
      capabilities.emplace_back(*c);
      std::free(*c);
    }
    std::free(caps);
  }
  sd->error_free(&error);
  sd->message_unref(reply);
  sd->message_unref(call);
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
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::vector<char*> strv;
  for (const std::string& a : actions) strv.push_back(const_cast<char*>(a.c_str()));
  strv.push_back(nullptr);
  // Without buttons the server's own expiry (-1); with them it stays (0)
  // until it is answered, closed, or taken away at the end of the wait.
  const std::int32_t expire = actions.empty() ? -1 : 0;
  int r = sd->new_method_call(s->bus, &call, service, object, interface, "Notify");
  if (r >= 0) r = sd->append(call, "susss", app.c_str(), 0u, "", summary.c_str(), body.c_str());
  if (r >= 0) r = sd->append_strv(call, strv.data());
  if (r >= 0) r = sd->append(call, "a{sv}", 1, "urgency", "y", static_cast<std::uint8_t>(1));
  if (r >= 0) r = sd->append(call, "i", expire);
  if (r >= 0) r = sd->call(s->bus, call, call_usec, &error, &reply);
  std::uint32_t got = 0;
  if (r >= 0) r = sd->read(reply, "u", &got);
  if (r < 0) {
    why = "the notification server did not show it (" + call_error(error, r) + ")";
  } else {
    id = s->id = got;
    if (const char* sender = sd->get_sender(reply)) s->owner = sender;
  }
  sd->error_free(&error);
  sd->message_unref(reply);
  sd->message_unref(call);
  return r >= 0;
}

NotifyAnswer notify_wait(NotifyServer* s, std::uint32_t id, std::int64_t ms, std::string& key) {
  s->id = id;
  const std::int64_t deadline = monotonic_ms() + ms;
  while (!s->answered) {
    const int r = s->sd->process(s->bus, nullptr);
    if (r < 0) return NotifyAnswer::gone;
    if (r > 0) continue;
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return NotifyAnswer::timed_out;
    if (s->sd->wait(s->bus, static_cast<std::uint64_t>(left) * 1000) < 0 && errno != EINTR)
      return NotifyAnswer::gone;
  }
  key = s->key;
  return s->answer;
}

void notify_close(NotifyServer* s, std::uint32_t id) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = s->sd->new_method_call(s->bus, &call, service, object, interface, "CloseNotification");
  if (r >= 0) r = s->sd->append(call, "u", id);
  if (r >= 0) s->sd->call(s->bus, call, call_usec, nullptr, &reply);
  s->sd->message_unref(reply);
  s->sd->message_unref(call);
}

void notify_disconnect(NotifyServer* s) {
  if (!s) return;
  if (s->bus) s->sd->flush_close_unref(s->bus);
  delete s;
}

}  // namespace plat
