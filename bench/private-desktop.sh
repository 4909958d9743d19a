# Sourced by the bench scripts that run the built app on a desktop of their own: a temporary home, a private Xvfb and
# a window manager (icewm), the environment the app gets there, and the share of a core a process takes.

hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14, $15 }' "/proc/$1/stat"; }
# share PID SECONDS: "user kernel" shares of a core (per cent) of process PID over the next SECONDS.
share() {
  local a b
  a=$(ticks "$1")
  sleep "$2"
  b=$(ticks "$1")
  awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
    printf "%.2f %.2f", 100 * (y[1] - x[1]) / hz / s, 100 * (y[2] - x[2]) / hz / s }'
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
# alive PID: whether process PID still runs (an ended child not yet waited for stays a zombie, which kill still finds).
alive() { [[ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" =~ ^[RSDT]$ ]]; }
# threads PID SECONDS: over the next SECONDS, each thread of process PID that ran, busiest first, as
# "name share% (user U, kernel K, W wake-ups/s)" on one line (a wake-up: the thread slept and was woken), where the
# process's share of a core goes.
threads() {
  python3 - "$1" "$2" <<'PY'
import os, sys, time
pid, secs = sys.argv[1], float(sys.argv[2])
hz = os.sysconf("SC_CLK_TCK")
def snap():
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            st = open(f"/proc/{pid}/task/{t}/stat").read()
            name = st[st.index("(") + 1:st.rindex(")")]
            f = st[st.rindex(")") + 2:].split()
            switches = sum(int(l.split()[1]) for l in open(f"/proc/{pid}/task/{t}/status")
                           if l.startswith("voluntary_ctxt_switches"))
            out[t] = (name, int(f[11]), int(f[12]), switches)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out
a = snap()
time.sleep(secs)
b = snap()
rows = []
for t, (name, u, k, w) in b.items():
    if t in a:
        du, dk, dw = 100 * (u - a[t][1]) / hz / secs, 100 * (k - a[t][2]) / hz / secs, (w - a[t][3]) / secs
        if du + dk > 0 or dw >= 1:
            rows.append((du + dk, f"{name} {du + dk:.2f}% (user {du:.2f}, kernel {dk:.2f}, {dw:.0f} wake-ups/s)"))
print("; ".join(r for _, r in sorted(rows, reverse=True)))
PY
}

# private_desktop NAME SETTLE: makes the home ($h, from /tmp/NAME-XXXXXX), starts the server on a display it chooses
# ($d, pid $xpid) and the window manager ($wpid), then gives the window manager SETTLE seconds to take the screen.
private_desktop() {
  h=$(mktemp -d "/tmp/$1-XXXXXX")
  mkdir -p "$h/run" && chmod 700 "$h/run"
  exec 3>"$h/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null &
  xpid=$!
  for _ in $(seq 50); do [[ -s "$h/display" ]] && break; sleep 0.2; done
  d=:$(head -1 "$h/display")
  DISPLAY=$d icewm >/dev/null 2>&1 &
  wpid=$!
  sleep "$2"
}

# app_environment: the app's whole environment in that home ($app_env, for env -i), its bridge on a free loopback
# port ($port), its resources from the checkout ($here).
app_environment() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  app_env=(PATH=/usr/bin:/bin HOME="$h" XDG_DATA_HOME="$h/.local/share" XDG_CONFIG_HOME="$h/.config"
           XDG_STATE_HOME="$h/.local/state" XDG_CACHE_HOME="$h/.cache" XDG_RUNTIME_DIR="$h/run" LANG=C.UTF-8
           PONTE_PORT="$port" QT_QPA_PLATFORM=xcb DISPLAY="$d" LEDGEFINCH_RESOURCES="$here/Resources")
}
