#!/usr/bin/env bash
# Runs a command on a private X display of its own, with a window manager (openbox) and a
# notification area (trayer, at the bottom right), and stops them all when the command ends.
# The display number is one the X server found free; the command sees DISPLAY, QT_QPA_PLATFORM=xcb
# and a private XDG_RUNTIME_DIR. Exit status: the command's.
# Usage: scripts/with-xvfb.sh [--screen WxHxD] COMMAND [ARG...]
set -euo pipefail
screen="1280x800x24"
if [[ "${1:-}" == "--screen" ]]; then
    screen="$2"
    shift 2
fi
(($#)) || { echo "usage: $0 [--screen WxHxD] COMMAND [ARG...]" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")"
pids=()
stop() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid="${pids[i]}"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

wait_for() { # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 test -s "$work/display" || { echo "with-xvfb: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { echo "with-xvfb: openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }

# trayer is up once the window manager has taken its panel in and the panel's strut off the work
# area. A panel mapped while the window manager is still starting may stay unmanaged: then the
# panel is started again.
height="${screen#*x}"
height="${height%%x*}"
# The outputs are read whole before they are searched: under pipefail, grep -q leaving early
# would make the writer's SIGPIPE fail the test now and then.
trayer_up() {
    local tree workarea
    tree="$(xwininfo -root -tree)" && workarea="$(xprop -root _NET_WORKAREA)" || return 1
    [[ "$tree" == *'("trayer" "Trayer")'* && "$workarea" != *", ${height},"* ]]
}
for attempt in 1 2 3; do
    trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
        --SetPartialStrut true --transparent false --tint 0xd0d0d0 >"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    if wait_for 10 trayer_up; then
        pids+=("$trayer_pid")
        break
    fi
    kill "$trayer_pid" 2>/dev/null || true
    wait "$trayer_pid" 2>/dev/null || true
    if ((attempt == 3)); then
        echo "with-xvfb: trayer did not start on $DISPLAY" >&2
        cat "$work/trayer.log" "$work/openbox.log" >&2
        exit 1
    fi
done

set +e
"$@"
status=$?
set -e
exit "$status"
