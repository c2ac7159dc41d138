#!/usr/bin/python3
"""A notification server for the tests, on the session bus it is started on.

    own_server.py DIR CAPABILITIES [NOTIFY_DELAY [CAPABILITIES_DELAY]]

It owns org.freedesktop.Notifications and implements what kestal calls:
GetCapabilities (the blank-separated CAPABILITIES), Notify and
CloseNotification. Its ids start at 41. Notify is answered after
NOTIFY_DELAY seconds, GetCapabilities after CAPABILITIES_DELAY (default 0). What it is asked is appended to DIR/log,
one line a call ("Notify 41", "CloseNotification 41"); the unique name of the
client of the last Notify is written to DIR/client. Once it owns its name it
writes DIR/ready.

The tests steer it through the interface org.kestal.TestServer on the object
/org/kestal/TestServer: Emit(member, id, extra) sends ActionInvoked(id,
extra) or NotificationClosed(id, int(extra)) from this server's own
connection, unicast to the last Notify's client, and answers once the signal
has been sent.
"""

import os
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def later(seconds, what):
    """WHAT now, or after SECONDS from the main loop."""
    if seconds <= 0:
        what()
        return

    def once():
        what()
        return False

    GLib.timeout_add(int(seconds * 1000), once)


class Server(dbus.service.Object):
    def __init__(self, bus, folder, caps, delay, caps_delay):
        super().__init__(bus, PATH)
        self.bus = bus
        self.folder = folder
        self.caps = caps
        self.delay = delay
        self.caps_delay = caps_delay
        self.next_id = 41
        self.client = None

    def record(self, line):
        with open(os.path.join(self.folder, "log"), "a") as f:
            f.write(line + "\n")

    @dbus.service.method(NAME, in_signature="", out_signature="as",
                         async_callbacks=("ok", "fail"))
    def GetCapabilities(self, ok, fail):
        later(self.caps_delay, lambda: ok(self.caps))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("kestal-test", "kestal", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender", async_callbacks=("ok", "fail"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire, sender, ok, fail):
        nid = self.next_id
        self.next_id += 1
        self.client = sender
        tmp = os.path.join(self.folder, "client.tmp")
        with open(tmp, "w") as f:
            f.write(sender)
        os.rename(tmp, os.path.join(self.folder, "client"))
        self.record("Notify %d" % nid)

        def answer():
            ok(dbus.UInt32(nid))
            self.record("answered Notify %d" % nid)

        later(self.delay, answer)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.record("CloseNotification %d" % nid)


class Control(dbus.service.Object):
    def __init__(self, bus, server):
        super().__init__(bus, "/org/kestal/TestServer")
        self.server = server

    @dbus.service.method("org.kestal.TestServer", in_signature="sus", out_signature="")
    def Emit(self, member, nid, extra):
        msg = dbus.lowlevel.SignalMessage(PATH, NAME, member)
        if member == "ActionInvoked":
            msg.append(dbus.UInt32(nid), extra, signature="us")
        else:
            msg.append(dbus.UInt32(nid), dbus.UInt32(int(extra)), signature="uu")
        msg.set_destination(self.server.client)
        self.server.bus.send_message(msg)
        self.server.bus.flush()


def main():
    folder, caps = sys.argv[1], sys.argv[2].split()
    delay = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    caps_delay = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, folder, caps, delay, caps_delay)
    Control(bus, server)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write(bus.get_unique_name())
    loop = GLib.MainLoop()
    loop.run()
    del name


if __name__ == "__main__":
    main()
