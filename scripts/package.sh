#!/usr/bin/env bash
# Builds the Debian package ardentia_VERSION_ARCH.deb (VERSION: the project's version) in a build
# folder of its own, compiled with Debian's build flags (optimised, hardened), and checks it with
# lintian. Only the programs and the data files are built, not the tests.
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-deb; the package is left there)
# ARDENTIA_REGISTRY_HOST in the environment sets the registry host built in (see the README).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-deb}"

# The Debian packages the build needs (scripts/apt-packages.txt), and the open IP data sets.
missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done <"$here/scripts/apt-packages.txt"
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "package.sh: missing packages (install them as root, or run scripts/setup.sh): ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$here/scripts/fetch-ipdata.sh"

# dpkg-buildflags: -O2, fortify, stack protector, relro and bind-now, as Debian builds packages.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
CFLAGS="$CFLAGS $CPPFLAGS"
CXXFLAGS="$CXXFLAGS $CPPFLAGS"

configure=(-G Ninja -DCMAKE_BUILD_TYPE=None)
if [[ -n "${ARDENTIA_REGISTRY_HOST:-}" ]]; then
    configure+=("-DARDENTIA_REGISTRY_HOST=$ARDENTIA_REGISTRY_HOST")
fi
if command -v ccache >/dev/null; then
    configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" --target package_files
(cd "$build" && cpack -G DEB)

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/ardentia_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "package.sh: $deb was not made" >&2; exit 1; }
lintian --fail-on error "$deb"
echo "$deb"
