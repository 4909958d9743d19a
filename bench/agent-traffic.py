#!/usr/bin/env python3
"""Agent hook traffic through the app's installed relay for a while, and the app's resident memory as it goes.

Usage: agent-traffic.py APP_PID RELAY [--minutes M] [--sessions N] [--max-sessions N] [--every S]
                        [--display D --hub-every S --card-every S -- HUB_COMMAND...]

Each session (its own id and project folder, in a kitty window) runs turns: a prompt, tool starts and ends (shell
commands, file writes and multi-file edits, each with new text), now and then a notification or a permission
request, then the turn's end; every few turns a session ends and between N and the maximum take its place. Each
event is one run of the relay, as an agent makes it. Every S seconds (60 by default) a line: minutes, events sent,
resident MB, heap-ish anonymous MB, threads, fds; at the end the spread of resident memory after the fifth minute,
its slope and the reports outside 5 % of its mean.

With a display, a person works the app there: each permission request's card is answered by a click on its Allow
button (found in the screen's pixels), every --card-every seconds the island is clicked open, the first agent's card
clicked and the island closed again, and every --hub-every seconds the hub is opened by HUB_COMMAND (the app's second
launch), its Settings and a few other pages clicked and the window closed with Alt+F4. Without one, permission
requests are left out.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import random
import re
import subprocess
import sys
import time


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return int(fields["VmRSS"].split()[0]) / 1024, int(fields.get("RssAnon", "0 kB").split()[0]) / 1024, \
        int(fields["Threads"]), fds


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Desktop:
    """The private X server the app runs on: its pixels through Xlib, a person's pointer and keys through xdotool."""

    # The permission card's Allow button: the primary capsule (#F5F6F8, 32-bit BGRX pixels) of a button's size, with
    # its dark title across the middle row (as tests/support/ScreenProbe.h finds it).
    CAPSULE = re.compile(rb"(?:[\xf6-\xfa][\xf4-\xf8][\xf3-\xf7].){12,}", re.S)

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x = x
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise SystemExit(f"cannot open display {display}")
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env, capture_output=True, text=True)
        self.width = int(screen.stdout.split()[0])

    def rows(self, x0, y0, w, h):
        img = self.x.XGetImage(self.d, self.x.XDefaultRootWindow(self.d), x0, y0, w, h, 0xFFFFFFFF, 2)
        if not img:
            return []
        im = _XImage.from_address(img)
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        self.x.XFree(ctypes.c_void_p(im.data))
        self.x.XFree(ctypes.c_void_p(img))
        return [raw[y * im.bytes_per_line: y * im.bytes_per_line + w * 4] for y in range(h)]

    def allow_button(self):
        """The Allow button's centre on screen, or None: the card's buttons sit in the island's top rows."""
        x0, w, h = self.width // 2 - 360, 720, 200
        rows = self.rows(x0, 0, w, h)
        blobs = []  # [x0, x1, y0, y1] of runs joined across rows
        open_runs = []
        for y, row in enumerate(rows):
            now = []
            for m in self.CAPSULE.finditer(row):
                if m.start() % 4:
                    continue
                a, b = m.start() // 4, m.end() // 4 - 1
                blob = next((o for o in open_runs if o[0] <= b and a <= o[1]), None)
                if blob is None:
                    blob = [a, b, y, y]
                    blobs.append(blob)
                blob[0], blob[1], blob[3] = min(blob[0], a), max(blob[1], b), y
                now.append(blob)
            open_runs = now
        for bx0, bx1, by0, by1 in blobs:
            width, height = bx1 - bx0 + 1, by1 - by0 + 1
            if bx0 < 150 or not 40 <= width <= 120 or not 18 <= height <= 40:
                continue
            mid = rows[(by0 + by1) // 2]
            dark = sum(1 for px in range(bx0, bx1 + 1)
                       if (mid[px * 4] * 11 + mid[px * 4 + 1] * 16 + mid[px * 4 + 2] * 5) // 32 < 90)
            if dark >= 3:
                return x0 + (bx0 + bx1) // 2, (by0 + by1) // 2
        return None

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True).stdout

    def click(self, x, y, hover=0.4):
        # The island takes the pointer at its next poll, which a person's hover outlasts.
        self.xdotool("mousemove", x, y)
        time.sleep(hover)
        self.xdotool("click", 1)

    def hub_window(self):
        for w in self.xdotool("search", "--onlyvisible", "--name", "^LedgeFinch$").split():
            g = self.xdotool("getwindowgeometry", w)
            pos = re.search(r"Position: (\d+),(\d+)", g)
            size = re.search(r"Geometry: (\d+)x(\d+)", g)
            if pos and size and int(size.group(1)) > 400:
                return w, int(pos.group(1)), int(pos.group(2))
        return None


class Session:
    def __init__(self, number, rng, permissions):
        self.rng = rng
        self.permissions = permissions
        self.waiting = None  # the relay of a permission request, until it is answered
        # Every other session runs in VS Code's terminal, whose permission requests get a card for a new user; a
        # terminal's are asked in the terminal until terminal cards are turned on.
        self.vscode = number % 2 == 0
        self.id = f"5e551on-{number:06d}-{rng.randrange(1 << 30):08x}"
        self.cwd = f"/home/dev/project-{number % 7}-{number}"
        self.turns = rng.randrange(3, 9)
        self.tool = 0

    def event(self, name, **fields):
        e = {
            "session_id": self.id,
            "transcript_path": f"/home/dev/.claude/projects/x/{self.id}.jsonl",
            "cwd": self.cwd,
            "permission_mode": "default",
            "hook_event_name": name,
        }
        if not self.vscode:
            e["bundle_id"] = "net.kovidgoyal.kitty"
        e.update(fields)
        return e

    def tool_pair(self):
        self.tool += 1
        r = self.rng
        kind = r.choice(["Bash", "Bash", "Write", "MultiEdit", "Read", "Grep"])
        use = f"toolu_{self.tool:05d}{r.randrange(1 << 20):05x}"
        if kind == "Bash":
            inp = {"command": f"make test -j{r.randrange(1, 9)} TARGET=t{r.randrange(10 ** 6)}",
                   "description": "Run the tests"}
        elif kind == "Write":
            body = "\n".join(f"line {i} {r.randrange(10 ** 9)}" for i in range(r.randrange(5, 120)))
            inp = {"file_path": f"{self.cwd}/src/f{r.randrange(500)}.ts", "content": body}
        elif kind == "MultiEdit":
            inp = {"file_path": f"{self.cwd}/src/m{r.randrange(500)}.ts",
                   "edits": [{"old_string": f"a{r.randrange(10 ** 6)}\nb", "new_string": f"c{r.randrange(10 ** 6)}"}
                             for _ in range(r.randrange(1, 6))]}
        elif kind == "Read":
            inp = {"file_path": f"{self.cwd}/src/r{r.randrange(500)}.ts"}
        else:
            inp = {"pattern": f"needle{r.randrange(10 ** 6)}", "path": self.cwd}
        pre = self.event("PreToolUse", tool_name=kind, tool_input=inp, tool_use_id=use)
        post = self.event("PostToolUse", tool_name=kind, tool_input=inp, tool_use_id=use,
                          tool_response={"stdout": "ok " * r.randrange(1, 200), "success": True})
        return [pre, post]

    def turn(self):
        r = self.rng
        out = [self.event("UserPromptSubmit", prompt=f"Please fix issue {r.randrange(10 ** 6)} in the parser")]
        for _ in range(r.randrange(2, 12)):
            pair = self.tool_pair()
            if self.permissions and r.random() < 0.12:
                ask = dict(pair[0], hook_event_name="PermissionRequest")
                del ask["tool_use_id"]
                pair.insert(1, ask)
            out += pair
        if r.random() < 0.15:
            out.append(self.event("Notification", message="Claude needs your attention"))
        out.append(self.event("Stop", stop_hook_active=False))
        self.turns -= 1
        return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pid", type=int)
    p.add_argument("relay")
    p.add_argument("--minutes", type=float, default=30)
    p.add_argument("--sessions", type=int, default=4)
    p.add_argument("--max-sessions", type=int, default=0)
    p.add_argument("--every", type=float, default=60)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--display")
    p.add_argument("--card-every", type=float, default=120)
    p.add_argument("--hub-every", type=float, default=240)
    argv = sys.argv[1:]
    hub = argv[argv.index("--") + 1:] if "--" in argv else []
    a = p.parse_args(argv[:len(argv) - len(hub) - (1 if hub else 0)])
    a.hub = hub
    rng = random.Random(a.seed)
    most = max(a.sessions, a.max_sessions)
    desktop = Desktop(a.display) if a.display else None
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "LANG": "C.UTF-8"}
    made = 0
    live = []
    queues = []
    counts = {"asked": 0, "allowed": 0, "clicks": 0, "cards": 0, "hubs": 0}
    samples = []

    def fresh():
        nonlocal made
        made += 1
        s = Session(made, rng, desktop is not None)
        return s, [s.event("SessionStart", source="startup")]

    def relay(session, event):
        return subprocess.Popen([a.relay], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(env, TERM_PROGRAM="vscode") if session.vscode else env)

    def answer_permissions():
        waiting = [s for s in live if s.waiting is not None]
        for s in waiting:
            if s.waiting[0].poll() is not None:
                s.waiting = None
        # A card that did not go after a few clicks is left to its relay's own time limit.
        waiting = [s for s in waiting if s.waiting is not None and time.monotonic() - s.waiting[1] > 1.0 and
                   s.waiting[2] < 3]
        if not waiting:
            return
        spot = desktop.allow_button()
        if spot:
            desktop.xdotool("mousemove", spot[0], spot[1] + 40)
            desktop.click(*spot)
            waiting[0].waiting[2] += 1
            counts["clicks"] += 1
            time.sleep(1)
            if waiting[0].waiting[0].poll() is not None:
                counts["allowed"] += 1

    def open_card():
        # The island opens at a click on its compact bar; the first agent's card is the top-left pill.
        mid = desktop.width // 2
        desktop.click(mid, 12)
        time.sleep(1.5)
        desktop.click(mid - 149, 99)
        time.sleep(4)
        desktop.click(mid + 294, 24, hover=0.2)  # the island's close button
        desktop.xdotool("mousemove", mid, 700)
        counts["cards"] += 1

    def open_hub():
        subprocess.run(a.hub, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = None
        for _ in range(50):
            window = desktop.hub_window()
            if window:
                break
            time.sleep(0.2)
        if not window:
            return
        w, x, y = window
        # The sidebar's Settings, General, Agents, Notes and Dictation rows.
        for dx, dy in ((78, 320), (77, 389), (74, 456), (71, 150), (82, 116)):
            desktop.click(x + dx, y + dy, hover=0.1)
            time.sleep(2)
        desktop.xdotool("windowactivate", "--sync", w)
        desktop.xdotool("key", "alt+F4")
        # The visit ends when the window is gone: on a busy machine the window manager and the app take a while
        # over the key, and a report made meanwhile would count the hub as still open.
        for _ in range(30):
            if not desktop.hub_window():
                break
            time.sleep(0.1)
        desktop.xdotool("mousemove", desktop.width // 2, 700)
        counts["hubs"] += 1

    for _ in range(a.sessions):
        s, q = fresh()
        live.append(s)
        queues.append(q)
    start = time.monotonic()
    next_report = start
    next_card = start + a.card_every / 2
    next_hub = start + a.hub_every / 4
    sent = 0
    while True:
        now = time.monotonic()
        if now >= next_report:
            rss, anon, threads, fds = status(a.pid)
            minute = (now - start) / 60
            samples.append((minute, rss))
            print(f"{minute:6.1f} min  {sent:7d} events  {len(live)} sessions  {counts['allowed']:3d}/"
                  f"{counts['asked']:3d} allowed ({counts['clicks']} clicks)  {counts['cards']:3d} cards  {counts['hubs']:2d} hubs  "
                  f"rss {rss:7.1f} MB  anon {anon:7.1f} MB  threads {threads}  fds {fds}", flush=True)
            next_report += a.every
        if now - start >= a.minutes * 60:
            break
        if desktop:
            answer_permissions()
            if not any(s.waiting and s.waiting[2] < 3 for s in live):
                if a.card_every > 0 and now >= next_card:
                    open_card()
                    next_card += a.card_every
                elif a.hub and a.hub_every > 0 and now >= next_hub:
                    open_hub()
                    next_hub += a.hub_every
        ready = [i for i, s in enumerate(live) if s.waiting is None]
        if not ready:
            time.sleep(0.1)
            continue
        i = rng.choice(ready)
        if not queues[i]:
            s = live[i]
            if s.turns <= 0:
                queues[i].append(s.event("SessionEnd", reason="exit"))
                # Between the least and the most sessions at once take its place.
                want = rng.randrange(a.sessions, most + 1)
                event = queues[i].pop(0)
                relay(s, event).communicate(json.dumps(event).encode())
                sent += 1
                del live[i], queues[i]
                while len(live) < want or not live:
                    s2, q2 = fresh()
                    live.append(s2)
                    queues.append(q2)
                continue
            queues[i] = s.turn()
        event = queues[i].pop(0)
        # One card at a time: a request while another waits is left out (it would queue behind it).
        if event["hook_event_name"] == "PermissionRequest" and any(x.waiting for x in live):
            continue
        child = relay(live[i], event)
        child.stdin.write(json.dumps(event).encode())
        child.stdin.close()
        if event["hook_event_name"] == "PermissionRequest":
            live[i].waiting = [child, time.monotonic(), 0]
            counts["asked"] += 1
        else:
            child.wait()
        sent += 1
        time.sleep(rng.uniform(0.02, 0.25))
    for s in live:
        if s.waiting:
            s.waiting[0].kill()
    after = [(minute, rss) for minute, rss in samples if minute >= 5]
    later = [rss for _, rss in after]
    if later:
        mean = sum(later) / len(later)
        print(f"after minute 5: rss {min(later):.1f} to {max(later):.1f} MB, mean {mean:.1f} MB, "
              f"{(min(later) / mean - 1) * 100:+.1f} % to {(max(later) / mean - 1) * 100:+.1f} %; first after it "
              f"{later[0]:.1f} MB, last {later[-1]:.1f} MB", flush=True)
        # The least-squares slope, and the reports outside 5 % of the mean (flat: none), with when they were made.
        mid = sum(minute for minute, _ in after) / len(after)
        spread = sum((minute - mid) ** 2 for minute, _ in after)
        slope = sum((minute - mid) * (rss - mean) for minute, rss in after) / spread if spread else 0
        outside = [(minute, rss) for minute, rss in after if abs(rss / mean - 1) > 0.05]
        print(f"after minute 5: slope {slope:+.3f} MB a minute; {len(outside)} of {len(after)} reports outside 5 % of "
              "the mean" + "".join(f"; {minute:.1f} min {rss:.1f} MB ({(rss / mean - 1) * 100:+.1f} %)"
                                   for minute, rss in outside), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
