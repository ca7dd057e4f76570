#!/usr/bin/env bash
# Runs a command with a private D-Bus session bus and an accessibility (AT-SPI) bus beside it, as a
# desktop session provides them, so that the Qt programs it starts expose their widgets to
# accessibility clients (QT_LINUX_ACCESSIBILITY_ALWAYS_ON). Run it inside scripts/with-xvfb.sh.
# Everything it starts is ended by process id when the command ends. Exit status: the command's.
# Usage: tests/app/with-a11y-bus.sh COMMAND [ARG...]   Needs dbus-daemon and at-spi2-core.
set -euo pipefail
(($#)) || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
launcher=/usr/libexec/at-spi-bus-launcher
[[ -x "$launcher" ]] || { echo "with-a11y-bus: $launcher missing (at-spi2-core)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/with-a11y-bus.XXXXXX")"
pids=()
descendants() { # the processes below a process, deepest first
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        descendants "$child"
        echo "$child"
    done
}
stop() {
    local pid all=()
    for pid in "${pids[@]}"; do
        all+=($(descendants "$pid") "$pid")
    done
    for pid in "${all[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/address" 2>"$work/dbus.log" &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/address" ]] && break; sleep 0.05; done
[[ -s "$work/address" ]] || { echo "with-a11y-bus: no session bus" >&2; cat "$work/dbus.log" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/address")"

# The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus; --a11y=1
# says accessibility is on (org.a11y.Status.IsEnabled).
"$launcher" --launch-immediately --a11y=1 >"$work/launcher.log" 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

set +e
"$@"
status=$?
set -e
exit "$status"
