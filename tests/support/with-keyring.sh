#!/bin/sh
# Runs a command on a private session bus with a private, unlocked keyring in a throw-away HOME, so tests of the
# Secret Service never see the user's keyring. Exports LF_PRIVATE_KEYRING=1 and LF_KEYRING_ROOT (the throw-away
# folder) to the command. Without dbus-run-session or gnome-keyring the command runs with no session bus at all and
# LF_PRIVATE_KEYRING=missing, and the tests skip.
set -u

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "with-keyring.sh: dbus-run-session or gnome-keyring-daemon is missing; running without a Secret Service" >&2
    unset DBUS_SESSION_BUS_ADDRESS
    LF_PRIVATE_KEYRING=missing exec "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/lf-keyring-XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$root/share" "$root/config" "$root/cache" "$root/run"
chmod 700 "$root/run"
export HOME="$root" XDG_DATA_HOME="$root/share" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run" LF_KEYRING_ROOT="$root" LF_PRIVATE_KEYRING=1
unset DBUS_SESSION_BUS_ADDRESS

# With no input at all --unlock creates no login keyring; a bare newline is an empty password and creates it.
# --unlock returns before the daemon owns its bus name, so wait for the name (at most 5 s) rather than let the bus
# activate a second daemon.
dbus-run-session -- sh -c '
    printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    i=0
    while [ $i -lt 50 ]; do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
            break
        fi
        sleep 0.1
        i=$((i + 1))
    done
    exec "$@"' sh "$@"
status=$?
exit $status
