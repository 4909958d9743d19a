#!/usr/bin/env python3
"""A terminal's D-Bus interface for tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

--terminal gnome: org.gnome.Terminal with the search provider GNOME Terminal exports
(/org/gnome/Terminal/SearchProvider, org.gnome.Shell.SearchProvider2), whose result ids are the tabs' screen UUIDs:
GetResultMetas answers only for open tabs, and ActivateResult switches to the tab and presents its window (and, like
GNOME Terminal, answers without error for an unknown id).
--terminal konsole: org.kde.konsole-<pid> with /Windows/1 (org.kde.konsole.Window: setCurrentSession,
currentSession, sessionList) and /Sessions/<n>.
--tabs: the tabs' ids (UUIDs, or Konsole session numbers); the first is shown. The test reads the shown tab and the
calls through org.ledgefinch.test.Terminal on /Control. Prints "ready" once the names are owned.
"""
import argparse
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

CONTROL = "org.ledgefinch.test.Terminal"
PROVIDER = "org.gnome.Shell.SearchProvider2"
WINDOW = "org.kde.konsole.Window"


class State:
    def __init__(self, tabs):
        self.tabs = list(tabs)
        self.current = tabs[0] if tabs else ""
        self.presented = 0
        self.calls = []


class SearchProvider(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/org/gnome/Terminal/SearchProvider")
        self.state = state

    @dbus.service.method(PROVIDER, in_signature="as", out_signature="as")
    def GetInitialResultSet(self, terms):
        self.state.calls.append("GetInitialResultSet")
        return self.state.tabs

    @dbus.service.method(PROVIDER, in_signature="as", out_signature="aa{sv}")
    def GetResultMetas(self, ids):
        self.state.calls.append("GetResultMetas")
        return [dbus.Dictionary({"id": i, "name": "tab " + i}, signature="sv") for i in ids if i in self.state.tabs]

    @dbus.service.method(PROVIDER, in_signature="sasu", out_signature="")
    def ActivateResult(self, identifier, terms, timestamp):
        self.state.calls.append("ActivateResult")
        if identifier in self.state.tabs:
            self.state.current = str(identifier)
            self.state.presented += 1


class KonsoleWindow(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/Windows/1")
        self.state = state

    @dbus.service.method(WINDOW, in_signature="i", out_signature="")
    def setCurrentSession(self, session):
        self.state.calls.append("setCurrentSession")
        if str(session) in self.state.tabs:
            self.state.current = str(session)

    @dbus.service.method(WINDOW, in_signature="", out_signature="i")
    def currentSession(self):
        return int(self.state.current)

    @dbus.service.method(WINDOW, in_signature="", out_signature="as")
    def sessionList(self):
        return self.state.tabs


class KonsoleSession(dbus.service.Object):
    @dbus.service.method("org.kde.konsole.Session", in_signature="", out_signature="s")
    def title(self):
        return "shell"


class Control(dbus.service.Object):
    def __init__(self, bus, state, name):
        super().__init__(bus, "/Control")
        self.state = state
        self.name = name

    @dbus.service.method(CONTROL, in_signature="", out_signature="sis")
    def Shown(self):
        return self.state.current, self.state.presented, self.name

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Calls(self):
        return self.state.calls

    @dbus.service.method(CONTROL, in_signature="", out_signature="i")
    def Pid(self):
        return os.getpid()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--terminal", choices=("gnome", "konsole"), required=True)
    parser.add_argument("--tabs", nargs="*", default=[])
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = State(args.tabs)
    if args.terminal == "gnome":
        name = "org.gnome.Terminal"
        objects = [SearchProvider(bus, state)]
    else:
        name = "org.kde.konsole-%d" % os.getpid()
        objects = [KonsoleWindow(bus, state)] + [KonsoleSession(bus, "/Sessions/" + t) for t in args.tabs]
    objects.append(Control(bus, state, name))
    names = [dbus.service.BusName(name, bus), dbus.service.BusName(CONTROL, bus)]
    print("ready", flush=True)
    GLib.MainLoop().run()
    del names, objects


if __name__ == "__main__":
    sys.exit(main())
