#!/usr/bin/env bash
# Runs a command on a private session bus with a real gnome-keyring-daemon whose keyrings live in a
# throw-away home: the "login" keyring, unlocked, named by the "default" alias. Everything it
# starts ends with it.
#   with-keyring.sh COMMAND [ARG...]
set -euo pipefail
if [ -z "${AMBERVALE_KEYRING_BUS:-}" ]; then
    export AMBERVALE_KEYRING_BUS=1
    exec dbus-run-session -- "$0" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
fi
home="$(mktemp -d /tmp/av-keyring.XXXXXX)"
daemon=""
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/data" "$home/run"
chmod 700 "$home/run"
export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
printf 'keyring-test' | HOME="$home" gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
daemon=$!
# Asking the Secret Service itself before the daemon owns its name would have the bus start a
# second daemon, so wait for the name first.
for _ in $(seq 1 200); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
        break
    fi
    sleep 0.025
done
"$@"
