#!/usr/bin/env bash
# Fetches axe-core (the accessibility checker the browser tests run in each page) with `npm pack`
# into a cache folder, once: the version is pinned and the tarball and the script checked against
# their checksums. Prints nothing when the cache already holds it.
# Usage: tests/browser/fetch-axe-core.sh DEST   (DEST/axe.min.js is the result)
set -euo pipefail
dest="${1:?usage: fetch-axe-core.sh DEST}"
package="axe-core@4.14.1"
tarball_sha256="e6b0ce02b84d892e2e33e403485e7f3d6c29e2be6df65daf44d89ba564139745"
script_sha256="29348999450cdf2849a8e70b7912fc2da85a849da39c0d0d5394f51d4a9ed95c"

if [[ -f "$dest/axe.min.js" ]] &&
    echo "$script_sha256  $dest/axe.min.js" | sha256sum --check --quiet - >/dev/null 2>&1; then
    exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "fetch-axe-core: npm is needed (apt-get install npm)" >&2; exit 1; }
mkdir -p "$dest"
work="$(mktemp -d "$dest/.fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
limit="${FETCH_AXE_SECONDS:-90}"
if ! tarball="$(cd "$work" && timeout --kill-after=5 "$limit" npm pack --ignore-scripts \
        --loglevel=error --no-update-notifier --fetch-retries=1 "$package" 2>"$work/npm.err" | tail -n 1)" ||
    [[ -z "$tarball" || ! -f "$work/$tarball" ]]; then
    echo "fetch-axe-core: npm pack $package failed; npm said:" >&2
    cat "$work/npm.err" >&2
    echo "fetch-axe-core: or place package/axe.min.js of $package at $dest/axe.min.js by hand" >&2
    exit 1
fi
echo "$tarball_sha256  $work/$tarball" | sha256sum --check --quiet - ||
    { echo "fetch-axe-core: $tarball does not match its pinned checksum" >&2; exit 1; }
tar -xzf "$work/$tarball" -C "$work" package/axe.min.js package/LICENSE
echo "$script_sha256  $work/package/axe.min.js" | sha256sum --check --quiet - ||
    { echo "fetch-axe-core: axe.min.js of $package does not match its pinned checksum" >&2; exit 1; }
mv -f "$work/package/LICENSE" "$dest/LICENSE"
mv -f "$work/package/axe.min.js" "$dest/axe.min.js"
