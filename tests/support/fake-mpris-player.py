#!/usr/bin/python3
"""A media player on the session bus for the tests: the MPRIS root and player interfaces (and a playlist list),
driven by JSON lines on standard input, and every call it receives written as one JSON line on standard output.

Usage: fake-mpris-player.py NAME IDENTITY [DESKTOP-ENTRY]   (takes org.mpris.MediaPlayer2.NAME)

Input lines: {"track": {"trackid", "title", "artist": [...], "album", "length" (µs), "artUrl"}}, {"status": ...},
{"position": µs}, {"volume": 0..1}, {"playlists": ["name", ...]}, {"quit": true}. End of input quits too.
Output: {"ready": true} once the name is taken, {"call": NAME, "args": [...]} per call, {"done": N} after the N-th input
line has been applied and its signal sent.
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ROOT = "org.mpris.MediaPlayer2"
PLAYER = ROOT + ".Player"
PLAYLISTS = ROOT + ".Playlists"
PROPS = "org.freedesktop.DBus.Properties"
PATH = "/org/mpris/MediaPlayer2"


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def plain(value):
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class Player(dbus.service.Object):
    def __init__(self, bus, identity, desktop):
        super().__init__(bus, PATH)
        self.root = {
            "Identity": identity, "DesktopEntry": desktop, "CanRaise": True, "CanQuit": True, "HasTrackList": False,
            "SupportedUriSchemes": dbus.Array([], signature="s"), "SupportedMimeTypes": dbus.Array([], signature="s"),
        }
        self.player = {
            "PlaybackStatus": "Stopped", "LoopStatus": "None", "Rate": dbus.Double(1.0), "Shuffle": False,
            "Metadata": dbus.Dictionary({}, signature="sv"), "Volume": dbus.Double(0.5), "Position": dbus.Int64(0),
            "MinimumRate": dbus.Double(1.0), "MaximumRate": dbus.Double(1.0), "CanGoNext": True,
            "CanGoPrevious": True, "CanPlay": True, "CanPause": True, "CanSeek": True, "CanControl": True,
        }
        self.playlist_names = []
        self.holding = False
        self.held = []

    def props(self, interface):
        if interface == ROOT:
            return self.root
        if interface == PLAYER:
            return self.player
        raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")

    def changed(self, names):
        self.PropertiesChanged(PLAYER, dbus.Dictionary({n: self.player[n] for n in names}, signature="sv"),
                               dbus.Array([], signature="s"))

    def set_status(self, status):
        self.player["PlaybackStatus"] = status
        self.changed(["PlaybackStatus"])

    # org.freedesktop.DBus.Properties
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props(interface)[name]

    # A read of the player's properties asked while {"hold": true} stands is answered with the values of its asking
    # at {"release": true}, after whatever the player signalled meanwhile.
    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("reply", "error"))
    def GetAll(self, interface, reply, error):
        values = dbus.Dictionary(dict(self.props(interface)), signature="sv")
        if self.holding and interface == PLAYER:
            say({"call": "GetAll", "args": [str(interface)]})
            self.held.append(lambda: reply(values))
        else:
            reply(values)

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        say({"call": "Set", "args": [str(name), plain(value)]})
        if name == "Volume":
            value = dbus.Double(value)
        self.props(interface)[name] = value
        self.changed([name])

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    # org.mpris.MediaPlayer2
    @dbus.service.method(ROOT)
    def Raise(self):
        say({"call": "Raise", "args": []})

    @dbus.service.method(ROOT)
    def Quit(self):
        say({"call": "Quit", "args": []})
        GLib.idle_add(loop.quit)

    # org.mpris.MediaPlayer2.Player
    @dbus.service.method(PLAYER)
    def PlayPause(self):
        say({"call": "PlayPause", "args": []})
        self.set_status("Paused" if self.player["PlaybackStatus"] == "Playing" else "Playing")

    @dbus.service.method(PLAYER)
    def Play(self):
        say({"call": "Play", "args": []})
        self.set_status("Playing")

    @dbus.service.method(PLAYER)
    def Pause(self):
        say({"call": "Pause", "args": []})
        self.set_status("Paused")

    @dbus.service.method(PLAYER)
    def Stop(self):
        say({"call": "Stop", "args": []})
        self.set_status("Stopped")

    @dbus.service.method(PLAYER)
    def Next(self):
        say({"call": "Next", "args": []})

    @dbus.service.method(PLAYER)
    def Previous(self):
        say({"call": "Previous", "args": []})

    @dbus.service.method(PLAYER, in_signature="x")
    def Seek(self, offset):
        say({"call": "Seek", "args": [int(offset)]})
        self.player["Position"] = dbus.Int64(max(int(self.player["Position"]) + int(offset), 0))
        self.Seeked(self.player["Position"])

    @dbus.service.method(PLAYER, in_signature="ox")
    def SetPosition(self, track, position):
        say({"call": "SetPosition", "args": [str(track), int(position)]})
        if str(track) != str(self.player["Metadata"].get("mpris:trackid", "")):
            return
        self.player["Position"] = dbus.Int64(position)
        self.Seeked(self.player["Position"])

    @dbus.service.method(PLAYER, in_signature="s")
    def OpenUri(self, uri):
        say({"call": "OpenUri", "args": [str(uri)]})

    @dbus.service.signal(PLAYER, signature="x")
    def Seeked(self, position):
        pass

    # org.mpris.MediaPlayer2.Playlists (only what the app uses)
    @dbus.service.method(PLAYLISTS, in_signature="uusb", out_signature="a(oss)")
    def GetPlaylists(self, index, count, order, reverse):
        return dbus.Array([(dbus.ObjectPath("/playlist/%d" % i), n, "") for i, n in enumerate(self.playlist_names)],
                          signature="(oss)")

    @dbus.service.method(PLAYLISTS, in_signature="o")
    def ActivatePlaylist(self, playlist):
        say({"call": "ActivatePlaylist", "args": [str(playlist)]})
        self.set_status("Playing")

    def apply(self, command):
        if "track" in command:
            t = command["track"]
            md = {}
            if "trackid" in t:
                md["mpris:trackid"] = dbus.ObjectPath(t["trackid"])
            if "title" in t:
                md["xesam:title"] = t["title"]
            if "artist" in t:
                md["xesam:artist"] = dbus.Array(t["artist"], signature="s")
            if "album" in t:
                md["xesam:album"] = t["album"]
            if "length" in t:
                md["mpris:length"] = dbus.Int64(t["length"])
            if "artUrl" in t:
                md["mpris:artUrl"] = t["artUrl"]
            self.player["Metadata"] = dbus.Dictionary(md, signature="sv")
            self.player["Position"] = dbus.Int64(0)
            self.changed(["Metadata"])
        if "position" in command:
            self.player["Position"] = dbus.Int64(command["position"])
        if "volume" in command:
            self.player["Volume"] = dbus.Double(command["volume"])
            self.changed(["Volume"])
        if "status" in command:
            self.set_status(command["status"])
        if "playlists" in command:
            self.playlist_names = list(command["playlists"])
        if "hold" in command:
            self.holding = bool(command["hold"])
        if command.get("release"):
            self.holding = False
            for answer in self.held:
                answer()
            self.held = []
        if command.get("quit"):
            loop.quit()


def main():
    global loop
    DBusGMainLoop(set_as_default=True)
    name, identity = sys.argv[1], sys.argv[2]
    desktop = sys.argv[3] if len(sys.argv) > 3 else name
    bus = dbus.SessionBus()
    player = Player(bus, identity, desktop)
    held = dbus.service.BusName(ROOT + "." + name, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    applied = [0]
    pending = [b""]

    # Raw reads: several lines may come in one read, which a buffered reader would hide from the watch.
    def on_input(source, condition):
        chunk = os.read(sys.stdin.fileno(), 65536)
        if not chunk:
            loop.quit()
            return False
        pending[0] += chunk
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            line = line.strip()
            if not line:
                continue
            try:
                player.apply(json.loads(line))
            except (ValueError, KeyError, TypeError) as error:
                say({"error": str(error)})
            applied[0] += 1
            say({"done": applied[0]})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say({"ready": True})
    loop.run()
    del held


if __name__ == "__main__":
    main()
