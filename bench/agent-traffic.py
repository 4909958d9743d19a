#!/usr/bin/env python3
"""Agent hook traffic through the app's installed relay for a while, and the app's resident memory as it goes.

Usage: agent-traffic.py APP_PID RELAY [--minutes M] [--sessions N] [--every S]

Each session (its own id and project folder, in a kitty window) runs turns: a prompt, tool starts and ends (shell
commands, file writes and multi-file edits, each with new text), now and then a notification, then the turn's end;
every few turns a session ends and a new one takes its place. Each event is one run of the relay, as an agent makes
it. Every S seconds (60 by default) a line: minutes, events sent, resident MB, heap-ish anonymous MB, threads, fds.
"""
import argparse
import json
import os
import random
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


class Session:
    def __init__(self, number, rng):
        self.rng = rng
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
            "bundle_id": "net.kovidgoyal.kitty",
        }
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
            out += self.tool_pair()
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
    p.add_argument("--every", type=float, default=60)
    p.add_argument("--seed", type=int, default=7)
    a = p.parse_args()
    rng = random.Random(a.seed)
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "LANG": "C.UTF-8"}
    made = 0
    live = []
    queues = []

    def fresh():
        nonlocal made
        made += 1
        s = Session(made, rng)
        return s, [s.event("SessionStart", source="startup")]

    for _ in range(a.sessions):
        s, q = fresh()
        live.append(s)
        queues.append(q)
    start = time.monotonic()
    next_report = start
    sent = 0
    while True:
        now = time.monotonic()
        if now >= next_report:
            rss, anon, threads, fds = status(a.pid)
            print(f"{(now - start) / 60:6.1f} min  {sent:7d} events  rss {rss:7.1f} MB  anon {anon:7.1f} MB  "
                  f"threads {threads}  fds {fds}", flush=True)
            next_report += a.every
        if now - start >= a.minutes * 60:
            break
        i = rng.randrange(len(live))
        if not queues[i]:
            s = live[i]
            if s.turns <= 0:
                queues[i].append(s.event("SessionEnd", reason="exit"))
                live[i], queues[i] = fresh()
                continue
            queues[i] = s.turn()
        event = queues[i].pop(0)
        subprocess.run([a.relay], input=json.dumps(event).encode(), env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        sent += 1
        time.sleep(rng.uniform(0.02, 0.25))
    return 0


if __name__ == "__main__":
    sys.exit(main())
