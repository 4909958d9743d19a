#!/usr/bin/env python3
"""KWin's scripting interface for tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

Serves org.kde.KWin the way KWin does: /Scripting loadScript(file, plugin) returns a script number (-1 when that
plugin is loaded already), the loaded script's object (/Scripting/Script<n> for KWin 6, /<n> for KWin 5) starts it on
run(), after the call has returned, and unloadScript(plugin) drops it. The script itself runs in node against a
workspace of that generation (KWin 6: windowList(), activeWindow, window.desktops and stackingOrder; KWin 5:
clientList(), activeClient, window.desktop) holding the test's windows; its callDBus calls are made on the bus from
KWin's own name, and setting the active window raises that window. A control interface on /Scripting
(org.ledgefinch.test.KWinControl) sets the windows and reads what happened. Prints "ready" once the name is owned.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

CONTROL = "org.ledgefinch.test.KWinControl"

# The workspace the script sees. STATE holds the windows, front last, and the current desktop's number.
PRELUDE = r"""
"use strict";
const STATE = JSON.parse(process.env.FAKE_KWIN_STATE);
const GENERATION = STATE.generation;
function emit(line) { process.stdout.write(JSON.stringify(line) + "\n"); }
const desktops = [1, 2, 3, 4].map(n => ({ x11DesktopNumber: n, name: "Desktop " + n }));
const windows = STATE.windows.map(w => {
  const o = {
    internalId: w.id, pid: w.pid, caption: w.caption, resourceClass: w.resourceClass,
    resourceName: w.resourceName, desktopFileName: w.desktopFile,
    frameGeometry: { x: w.x, y: w.y, width: w.width, height: w.height },
    normalWindow: w.type === "normal", dialog: w.type === "dialog", onAllDesktops: w.desktop === -1,
  };
  let minimized = !!w.minimized;
  Object.defineProperty(o, "minimized", {
    get: () => minimized,
    set: v => { minimized = !!v; emit({ minimized: w.id, value: minimized }); },
  });
  if (GENERATION === 6) o.desktops = w.desktop === -1 ? desktops.slice() : [desktops[w.desktop - 1]];
  else o.desktop = w.desktop;
  return o;
});
let active = windows.find(w => w.internalId === STATE.active) || null;
const workspace = {};
function makeActive(w) { active = w; emit({ activate: w ? w.internalId : "" }); }
if (GENERATION === 6) {
  workspace.windowList = () => windows.slice();
  workspace.stackingOrder = windows.slice();
  Object.defineProperty(workspace, "activeWindow", { get: () => active, set: makeActive });
  workspace.currentDesktop = desktops[STATE.desktop - 1];
} else {
  workspace.clientList = () => windows.slice();
  Object.defineProperty(workspace, "activeClient", { get: () => active, set: makeActive });
  workspace.currentDesktop = STATE.desktop;
}
function callDBus(service, path, iface, method, ...args) {
  emit({ call: [service, path, iface, method, args.map(a => String(a))] });
}
function print(...args) { emit({ print: args.map(a => String(a)).join(" ") }); }
"""


class Script(dbus.service.Object):
    def __init__(self, kwin, number, path, file, plugin):
        super().__init__(kwin.bus, path)
        self.kwin = kwin
        self.number = number
        self.file = file
        self.plugin = plugin

    @dbus.service.method("org.kde.kwin.Script", in_signature="", out_signature="")
    def run(self):
        # KWin reads and starts the script after the call returned.
        GLib.timeout_add(10, self.start)

    @dbus.service.method("org.kde.kwin.Script", in_signature="", out_signature="")
    def stop(self):
        self.kwin.unload(self.plugin)

    def start(self):
        self.kwin.execute(self.file)
        return False


class KWin(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, "/Scripting")
        self.bus = bus
        self.generation = args.generation
        self.silent = args.silent
        self.windows = []
        self.active = ""
        self.desktop = 1
        self.scripts = {}
        self.next = 0
        self.ran = []
        self.errors = []

    def unload(self, plugin):
        script = self.scripts.pop(plugin, None)
        if script:
            script.remove_from_connection()
        return script is not None

    def execute(self, file):
        try:
            with open(file, encoding="utf-8") as f:
                source = f.read()
        except OSError as error:
            self.errors.append(str(error))
            return
        self.ran.append(source)
        state = {"generation": self.generation, "windows": self.windows, "active": self.active,
                 "desktop": self.desktop}
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as program:
            program.write(PRELUDE + source)
        try:
            done = subprocess.run(["node", program.name], capture_output=True, text=True, timeout=20,
                                  env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                       "FAKE_KWIN_STATE": json.dumps(state)})
        finally:
            os.unlink(program.name)
        if done.returncode != 0:
            self.errors.append(done.stderr)
        for line in done.stdout.splitlines():
            event = json.loads(line)
            if "activate" in event:
                self.active = event["activate"]
                # The raised window goes to the front of the stack.
                raised = [w for w in self.windows if w["id"] == self.active]
                self.windows = [w for w in self.windows if w["id"] != self.active] + raised
            elif "minimized" in event:
                for w in self.windows:
                    if w["id"] == event["minimized"]:
                        w["minimized"] = event["value"]
            elif "call" in event and not self.silent:
                service, path, iface, method, values = event["call"]
                self.bus.call_async(service, path, iface, method, "s" * len(values), values,
                                    reply_handler=lambda *a: None,
                                    error_handler=lambda e: self.errors.append(str(e)))

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="ss", out_signature="i")
    def loadScript(self, file, plugin):
        if plugin in self.scripts:
            return -1
        number = self.next
        self.next += 1
        path = "/Scripting/Script%d" % number if self.generation == 6 else "/%d" % number
        self.scripts[plugin] = Script(self, number, path, str(file), str(plugin))
        return number

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="s", out_signature="b")
    def unloadScript(self, plugin):
        return self.unload(str(plugin))

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="s", out_signature="b")
    def isScriptLoaded(self, plugin):
        return str(plugin) in self.scripts

    # The test's side.
    @dbus.service.method(CONTROL, in_signature="ssi", out_signature="")
    def SetWindows(self, windows, active, desktop):
        self.windows = json.loads(windows)
        self.active = str(active)
        self.desktop = int(desktop)

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def State(self):
        return json.dumps({"windows": self.windows, "active": self.active, "loaded": sorted(self.scripts),
                           "ran": len(self.ran), "errors": self.errors})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--generation", type=int, choices=(5, 6), default=6)
    parser.add_argument("--silent", action="store_true", help="run scripts but never make their D-Bus calls")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    KWin(bus, args)
    name = dbus.service.BusName("org.kde.KWin", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    sys.exit(main())
