#!/usr/bin/env bash
# Sets up, builds and starts the desktop program, with the local registry stand-in answering its
# checks and a sample site list ready. The demo runs from a folder of its own (BUILD_DIR/demo: the
# programs, the data files and a fresh SiteDB.dll holding scripts/demo-sites.txt), so the
# database beside the built programs is never touched. Without a display, korvane-cli checks the
# same list against the stand-in and prints the table.
# Usage: scripts/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
"$here/scripts/setup.sh" "$build"
bin="$build/bin"
demo="$build/demo"

echo
echo "Preparing $demo with the sample site list (scripts/demo-sites.txt)."
rm -rf "$demo"
mkdir -p "$demo"
cp "$bin/korvane" "$bin/korvane-cli" "$bin/QQWry.Dat" "$bin/about.html" "$demo/"
cli=("$demo/korvane-cli" --db "$demo/SiteDB.dll")
"$demo/korvane-cli" init "$demo/SiteDB.dll"
echo "Imported $("${cli[@]}" import "$here/scripts/demo-sites.txt") sample sites."

# The programs ask the registry host they were built for; a loopback host gets the stand-in.
registry="$(sed -n 's/^ARDENTIA_REGISTRY_HOST:STRING=//p' "$build/CMakeCache.txt")"
standin_pid=""
stop_standin() {
    if [[ -n "$standin_pid" ]]; then
        kill "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" 2>/dev/null || true
    fi
}
trap stop_standin EXIT
if [[ "$registry" == 127.0.0.1:* ]]; then
    log="$demo/registry-standin.log"
    "$bin/registry-standin" --port "${registry##*:}" >"$log" 2>&1 &
    standin_pid=$!
    for _ in $(seq 100); do
        grep -q "listening" "$log" 2>/dev/null && break
        kill -0 "$standin_pid" 2>/dev/null || break
        sleep 0.05
    done
    if ! grep -q "listening" "$log"; then
        echo "The registry stand-in did not start on $registry: $(cat "$log")" >&2
        echo "Another program holds the port? Stop it, or build for another port:" >&2
        echo "  cmake -S . -B build -DARDENTIA_REGISTRY_HOST=127.0.0.1:PORT" >&2
        exit 1
    fi
    echo "The registry stand-in answers on $registry (sample domains: $("$bin/registry-standin" --list | paste -sd ' ')),"
    echo "the host this build asks. For the real registry build with -DARDENTIA_REGISTRY_HOST=HOST."
else
    echo "This build asks the registry at $registry; no stand-in is started."
fi

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo
    echo "Starting Ardentia ($demo/korvane) on the display. Closing its window keeps it in the"
    echo "notification area; 退出程序 ends it (and this script, with the stand-in)."
    "$demo/korvane"
    exit
fi

echo
echo "No display: korvane-cli checks the sample list against the registry instead."
"${cli[@]}" --ipdb "$demo/QQWry.Dat" check
"${cli[@]}" list
echo
echo "To see the desktop program without a display, run it on a private X display and take a"
echo "screenshot (both tools come with the setup):"
echo "  scripts/with-xvfb.sh sh -c '\"$demo/korvane\" & sleep 4; import -window root ardentia.png; kill \$!'"
