#!/usr/bin/env bash
# Makes the Debian package from this build (CPack) and checks it as a file: its control data and
# dependencies, its layout, the copyright's credits against the README's Data section, the
# changelog, lintian (no error), and systemd-analyze on its units (verify clean, exposure <= 2.0).
# Usage: package-deb.sh BUILD_DIR OUT_DIR VERSION SOURCE_DIR   (leaves OUT_DIR/ardentia_*.deb)
set -uo pipefail
build="$1" out="$2" version="$3" source="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/units.sh"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$out"
mkdir -p "$out"
arch="$(dpkg --print-architecture)"
deb="$out/ardentia_${version}_${arch}.deb"
if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out") >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack did not make the package"
    exit 1
fi
rm -rf "$out/_CPack_Packages"
if [[ ! -f "$deb" ]]; then
    echo "FAIL: no $deb; made: $(ls "$out")"
    exit 1
fi

# Control data: the project's version, dependencies found by dpkg-shlibdeps plus those of the
# maintainer scripts and of the libcurl loaded at run time.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == ardentia ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), not $version"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
dep_names="$(tr ',' '\n' <<<"$depends" | awk '{print $1}')"
for dep in adduser libcurl4 libc6 libqt6widgets6 libsqlite3-0 libstdc++6; do
    grep -qxF "$dep" <<<"$dep_names" || fail "Depends lacks $dep: $depends"
done
[[ "$(field Description | sed -n 2p)" == " "* ]] || fail "no extended description"
scripts="$(dpkg-deb -I "$deb")"
for script in postinst prerm postrm; do
    grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$scripts" ||
        fail "no executable $script in the control archive"
done

# Layout: every path and its kind; nothing else outside /usr and the unit folder.
dpkg-deb -x "$deb" "$out/root"
root="$out/root"
while read -r kind path target; do
    case "$kind" in
    x) [[ -f "$root/$path" && -x "$root/$path" && ! -L "$root/$path" ]] || fail "no program /$path" ;;
    f) [[ -f "$root/$path" && ! -L "$root/$path" ]] || fail "no file /$path" ;;
    l) [[ "$(readlink "$root/$path")" == "$target" ]] || fail "/$path is not a link to $target" ;;
    esac
done <<'LAYOUT'
x usr/lib/ardentia/korvane
x usr/lib/ardentia/korvane-cli
f usr/lib/ardentia/QQWry.Dat
f usr/lib/ardentia/SiteDB.dll
f usr/lib/ardentia/about.html
l usr/bin/korvane ../lib/ardentia/korvane
l usr/bin/korvane-cli ../lib/ardentia/korvane-cli
x usr/sbin/ardentia-admin
f usr/share/applications/korvane.desktop
f usr/share/icons/hicolor/scalable/apps/korvane.svg
f usr/share/doc/ardentia/copyright
f usr/share/doc/ardentia/changelog.gz
f usr/share/man/man1/korvane.1.gz
f usr/share/man/man1/korvane-cli.1.gz
f usr/share/man/man8/ardentia-admin.8.gz
f lib/systemd/system/ardentia-web.service
f lib/systemd/system/ardentia-check.service
f lib/systemd/system/ardentia-check.timer
LAYOUT
if [[ -d "$source/web/pages" ]]; then
    [[ -f "$root/usr/lib/ardentia/pages/index.html" ]] ||
        fail "web/pages exists but the package has no /usr/lib/ardentia/pages/index.html"
fi
stray="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -Ev '^\./($|usr/|lib/$|lib/systemd/$|lib/systemd/system/)')"
[[ -z "$stray" ]] || fail "paths outside /usr and /lib/systemd/system: $stray"
owners="$(dpkg-deb -c "$deb" | awk '$2 != "root/root" {print $2, $6}')"
[[ -z "$owners" ]] || fail "not owned by root: $owners"
# The programs must find their data files through the /usr/bin links (beside the resolved path).
grep -q '^Exec=.*/usr/lib/ardentia/korvane' "$root/usr/share/applications/korvane.desktop" ||
    fail "the desktop entry does not start /usr/lib/ardentia/korvane"

# The empty database shipped is the one the build made.
cmp -s "$root/usr/lib/ardentia/SiteDB.dll" "$build/bin/SiteDB.dll" || fail "SiteDB.dll differs from the build's"

# copyright: machine-readable, with every credit and version the README's Data section gives.
copyright="$root/usr/share/doc/ardentia/copyright"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "copyright is not in the machine-readable format"
data_section="$(sed -n '/^## Data/,/^## /p' "$source/README.md")"
while read -r package pversion; do
    grep -qF "$package $pversion" "$copyright" || fail "copyright lacks $package $pversion (README: Data)"
done < <(sed -n 's/^| [^|]* | `\(@[^`]*\)` | \([0-9.]*\) | .*/\1 \2/p' <<<"$data_section")
[[ -n "$(sed -n 's/^| [^|]* | `\(@[^`]*\)` |.*/\1/p' <<<"$data_section")" ]] ||
    fail "the README's Data section lists no data package"
for credit in "DB-IP" "nro.net" "routeviews.org" "CC BY 4.0" "CC0" "iso-codes 4.15.0" "LGPL 2.1 or later"; do
    grep -qF "$credit" "$copyright" || fail "copyright lacks the credit '$credit'"
done

# changelog.gz: gzip -9n (no file name, no time stamp), its first entry this version.
changelog="$root/usr/share/doc/ardentia/changelog.gz"
header="$(od -An -tx1 -N8 "$changelog" | tr -d ' \n')"
[[ "${header:0:6}" == 1f8b08 ]] || fail "changelog.gz is not gzip"
(( (16#${header:6:2} & 8) == 0 )) || fail "changelog.gz keeps a file name (not gzip -n)"
[[ "${header:8:8}" == 00000000 ]] || fail "changelog.gz keeps a time stamp (not gzip -n)"
zcat "$changelog" | head -1 | grep -q "^ardentia ($version) " ||
    fail "changelog's first entry is not $version: $(zcat "$changelog" | head -1)"

# lintian: no error; the warnings and notes are printed for the record.
if ! command -v lintian >/dev/null; then
    fail "lintian is missing (in scripts/apt-packages.txt)"
else
    lintian --fail-on error --display-level '>=pedantic' "$deb" >"$out/lintian.log" 2>&1
    status=$?
    grep -v 'running with root privileges' "$out/lintian.log"
    ((status == 0)) || fail "lintian reports errors (status $status)"
fi

# Units, against the package's own tree beside the system's standard units (which they name).
cp -rn /lib/systemd/system/. "$root/lib/systemd/system/" 2>/dev/null
check_units "$root"
rm -rf "$root"

if ((failures)); then
    echo "$failures fault(s)"
    exit 1
fi
echo "ok: $deb"
