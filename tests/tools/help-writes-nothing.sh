#!/bin/sh
# Runs each program given with --help in an empty folder, with a private home, configuration and
# runtime folder and no display: each must print its usage on standard output, exit with 0 and
# leave every one of those folders empty.
set -u
failed=0
for program in "$@"; do
    name=$(basename "$program")
    work=$(mktemp -d) || exit 1
    mkdir "$work/cwd" "$work/home" "$work/config" "$work/runtime" "$work/tmp"
    chmod 700 "$work/runtime"
    (
        cd "$work/cwd" || exit 99
        unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
        HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
            TMPDIR="$work/tmp" exec "$program" --help
    ) >"$work/out" 2>"$work/err"
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "$name --help: exit status $status: $(cat "$work/err")"
        failed=1
    fi
    if ! grep -qi -e 'usage' -e '用法' "$work/out"; then
        echo "$name --help: no usage text on standard output: $(cat "$work/out")"
        failed=1
    fi
    left=$(find "$work/cwd" "$work/home" "$work/config" "$work/runtime" "$work/tmp" -mindepth 1)
    if [ -n "$left" ]; then
        echo "$name --help wrote: $left"
        failed=1
    fi
    rm -rf "$work"
done
exit "$failed"
