#!/usr/bin/env bash
# Fetches the open IP data sets that QQWry.Dat is built from, with `npm pack`, and unpacks their
# IPv4 CSVs into a cache folder outside git. Skips the download when the cache already holds
# these versions. The versions are pinned (and the tarballs checked against their checksums) so
# that every build makes the same data file.
# Usage: scripts/fetch-ipdata.sh [DEST]   (default: .cache/ipdata in the repository)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="${1:-$here/.cache/ipdata}"

# package@version  sha256 of the tarball  files to unpack
packages=(
    "@ip-location-db/geo-whois-asn-country@2.3.2026061719 2a3e609015884c93c2d398e777ce1d2d34cab026054c43559bff32b25669f606 geo-whois-asn-country-ipv4-num.csv NRO_LICENSE"
    "@ip-location-db/asn@2.3.2026061719 b9425daf2f011c28f8586685d4f89166e77627e2c15fd93c6262c3e2dead6153 asn-ipv4-num.csv DBIP-LICENSE ROUTEVIEWS-LICENSE NRO_LICENSE"
)
stamp="$dest/.versions"
wanted="$(printf '%s\n' "${packages[@]}" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
    exit 0
fi

command -v npm >/dev/null 2>&1 || { echo "fetch-ipdata: npm is needed (apt-get install npm)" >&2; exit 1; }
mkdir -p "$dest"
work="$(mktemp -d "$dest/.fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for entry in "${packages[@]}"; do
    read -r pkg sum files <<<"$entry"
    name="${pkg%@*}"
    echo "fetch-ipdata: npm pack $pkg"
    tarball="$(cd "$work" && npm pack --silent --ignore-scripts "$pkg" | tail -n 1)"
    echo "$sum  $work/$tarball" | sha256sum --check --quiet - ||
        { echo "fetch-ipdata: $tarball does not match its pinned checksum" >&2; exit 1; }
    mkdir -p "$work/unpacked"
    members=()
    for f in $files; do members+=("package/$f"); done
    tar -xzmf "$work/$tarball" -C "$work/unpacked" "${members[@]}"
    for f in $files; do
        # Licence files of both packages share names: keep them apart by package.
        case "$f" in
            *.csv) target="$f" ;;
            *) target="${name##*/}-$f" ;;
        esac
        mv -f "$work/unpacked/package/$f" "$dest/$target"
    done
done
# The stamp goes last: a cache without it is fetched again.
printf '%s\n' "$wanted" >"$stamp.tmp" && mv -f "$stamp.tmp" "$stamp"
