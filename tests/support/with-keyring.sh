#!/usr/bin/env bash
# Runs a command on a private session bus with a real gnome-keyring-daemon whose keyrings live in a
# throw-away home: the "login" keyring, unlocked, named by the "default" alias. The bus has a
# configuration of its own, so it starts no service from the system's activation files (a keyring
# there would live in the real home). Everything it starts ends with it.
#   with-keyring.sh COMMAND [ARG...]
# Inside, AMBERVALE_KEYRING_CONTROL names this script, for tests that start and stop the keyring:
#   "$AMBERVALE_KEYRING_CONTROL" stop           ends the daemon and waits until its name is free
#   "$AMBERVALE_KEYRING_CONTROL" start          starts it again and waits until it owns its name
#   "$AMBERVALE_KEYRING_CONTROL" activatable S  lets the bus start it (D-Bus activation), S seconds late
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
password="keyring-test"

name_owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}

# Waits (up to 5 s) until the Secret Service's name is owned (yes) or free (no).
wait_name() {
    for _ in $(seq 1 200); do
        if name_owned; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
        sleep 0.025
    done
    echo "with-keyring: the Secret Service's name did not become $1" >&2
    return 1
}

daemon_env() {
    export HOME="$AMBERVALE_KEYRING_HOME" XDG_DATA_HOME="$AMBERVALE_KEYRING_HOME/data" \
        XDG_RUNTIME_DIR="$AMBERVALE_KEYRING_HOME/run"
}

if [ -n "${AMBERVALE_KEYRING_HOME:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    pidfile="$AMBERVALE_KEYRING_HOME/daemon.pid"
    case "${1:-}" in
    start)
        (
            daemon_env
            gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf '%s' "$password") \
                >/dev/null 2>&1 &
            echo $! >"$pidfile"
        )
        wait_name yes
        exit 0
        ;;
    stop)
        if [ -f "$pidfile" ]; then
            pid="$(cat "$pidfile")"
            rm -f "$pidfile"
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 1 200); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.025
            done
        fi
        wait_name no
        exit 0
        ;;
    activatable)
        mkdir -p "$AMBERVALE_KEYRING_HOME/services"
        printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/bash %s activated %s\n' "$script" "$2" \
            >"$AMBERVALE_KEYRING_HOME/services/org.freedesktop.secrets.service"
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.ReloadConfig >/dev/null
        exit 0
        ;;
    activated)
        # Started by the bus: a keyring that takes its time.
        sleep "$2"
        echo $$ >"$pidfile"
        daemon_env
        exec gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf '%s' "$password") \
            >/dev/null 2>&1
        ;;
    esac
fi

if [ -z "${AMBERVALE_KEYRING_HOME:-}" ]; then
    home="$(mktemp -d /tmp/av-keyring.XXXXXX)"
    mkdir -p "$home/data" "$home/run" "$home/services"
    chmod 700 "$home/run"
    cat >"$home/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$home/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    status=0
    AMBERVALE_KEYRING_HOME="$home" dbus-run-session --config-file="$home/bus.conf" -- "$script" "$@" \
        2> >(grep -v "Failed to set fd limit" >&2) || status=$?
    rm -rf "$home"
    exit "$status"
fi

# On the private bus: the daemon, the command, then the daemon ended (whichever started it last).
export AMBERVALE_KEYRING_CONTROL="$script"
cleanup() { "$script" stop >/dev/null 2>&1 || true; }
trap cleanup EXIT
export XDG_DATA_HOME="$AMBERVALE_KEYRING_HOME/data" XDG_RUNTIME_DIR="$AMBERVALE_KEYRING_HOME/run"
"$script" start
"$@"
