#!/usr/bin/env python3
"""A desktop portal service for tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

Offers the interfaces named on the command line (Screenshot, GlobalShortcuts, RemoteDesktop) the way
xdg-desktop-portal does: each call returns its request path at once and answers later with the Request's Response
signal. A control interface on the same object (org.ledgefinch.test.PortalControl) lets the test press and release
bound shortcuts and read what the portal was asked. Prints "ready" once the name is owned.
"""
import argparse
import os
import shutil
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal."
PATH = "/org/freedesktop/portal/desktop"
CONTROL = "org.ledgefinch.test.PortalControl"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class RemoteDesktopSessions(dbus.service.Object):
    # dbus-python finds a method by its name and interface through the class hierarchy: the remote-desktop portal's
    # CreateSession lives here, the shortcuts portal's in the class below.
    @dbus.service.method(PORTAL + "RemoteDesktop", in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.need("RemoteDesktop")
        return self.answer(sender, options, 0, {"session_handle": self.session(sender, options)})


class Portal(RemoteDesktopSessions):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.offered = set(args.serve)
        self.bound = []
        self.keys = []
        self.device_types = 0
        self.calls = []
        self.requests = []
        self.saved = 0

    def answer(self, sender, options, code, results):
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), options.get("handle_token", "t"))
        request = Request(self.bus, path)
        self.requests.append(request)

        def emit():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(20, emit)
        return dbus.ObjectPath(path)

    def session(self, sender, options):
        return "%s/session/%s/%s" % (PATH, sender_part(sender), options.get("session_handle_token", "s"))

    def need(self, interface):
        if interface not in self.offered:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        self.calls.append(interface)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        short = interface[len(PORTAL):] if interface.startswith(PORTAL) else ""
        if short not in self.offered or name != "version":
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(1)

    @dbus.service.method(PORTAL + "Screenshot", in_signature="sa{sv}", out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        self.need("Screenshot")
        if self.args.picture:
            picture = self.args.picture
            if self.args.save_copies:
                # As the desktops do: a new file for each request, next to the others.
                self.saved += 1
                picture = os.path.join(os.path.dirname(picture), "Screenshot-%d.png" % self.saved)
                shutil.copyfile(self.args.picture, picture)
            return self.answer(sender, options, 0, {"uri": "file://" + picture})
        return self.answer(sender, options, 2, {})

    @dbus.service.method(PORTAL + "GlobalShortcuts", in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.need("GlobalShortcuts")
        return self.answer(sender, options, 0, {"session_handle": self.session(sender, options)})

    @dbus.service.method(PORTAL + "GlobalShortcuts", in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        self.need("GlobalShortcuts")
        self.bound = [(str(i), str(p.get("preferred_trigger", "")), str(p.get("description", ""))) for i, p in shortcuts]
        if self.args.refuse_shortcuts:
            return self.answer(sender, options, 2, {})
        result = dbus.Array([dbus.Struct((i, dbus.Dictionary({"description": d}, signature="sv")))
                             for i, _, d in self.bound], signature="(sa{sv})")
        return self.answer(sender, options, 0, {"shortcuts": result})

    @dbus.service.signal(PORTAL + "GlobalShortcuts", signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal(PORTAL + "GlobalShortcuts", signature="osta{sv}")
    def Deactivated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(PORTAL + "RemoteDesktop", in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        self.need("RemoteDesktop")
        self.device_types = int(options.get("types", 0))
        return self.answer(sender, options, 0, {})

    @dbus.service.method(PORTAL + "RemoteDesktop", in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.need("RemoteDesktop")
        if self.args.decline_remote:
            return self.answer(sender, options, 1, {})
        return self.answer(sender, options, 0, {"devices": dbus.UInt32(self.device_types)})

    @dbus.service.method(PORTAL + "RemoteDesktop", in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.keys.append((int(keysym), int(state)))

    # The test's side.
    @dbus.service.method(CONTROL, in_signature="sb", out_signature="")
    def Press(self, shortcut, down):
        session = dbus.ObjectPath(PATH + "/session/test")
        signal = self.Activated if down else self.Deactivated
        signal(session, shortcut, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(ss)")
    def Bound(self):
        return [(i, t) for i, t, _ in self.bound]

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(iu)")
    def Keys(self):
        return self.keys

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Calls(self):
        return self.calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", nargs="*", default=[])
    parser.add_argument("--picture", default="")
    parser.add_argument("--save-copies", action="store_true", help="answer each request with a new copy of the picture")
    parser.add_argument("--refuse-shortcuts", action="store_true")
    parser.add_argument("--decline-remote", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Portal(bus, args)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
