#!/usr/bin/env bash
# Installs the package made by package-deb.sh on this machine with apt-get, as an administrator
# would, and uses it from the installed paths: the layout, the user ardentia and its state folder,
# korvane-cli --version, ardentia-admin, a check against the registry stand-in run as
# ardentia-check.service runs it, the units; then an upgrade (the same package again) keeps the
# database and the settings, a removal keeps them, and a purge leaves nothing of the package but
# the system user (which Debian keeps). Root only; the machine is put back even when a step fails.
# Usage: package-install.sh OUT_DIR VERSION REGISTRY_STANDIN
set -uo pipefail
out="$1" version="$2" standin="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/units.sh"

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: installing the package needs root (apt-get, adduser, runuser); run the suite as root on a machine that is thrown away afterwards"
    exit 77
fi
if dpkg-query -W -f='${Status}' ardentia 2>/dev/null | grep -Eq 'installed|config-files|unpacked'; then
    echo "skipped: a package ardentia is already on this machine; the test would replace it"
    exit 77
fi
if [[ -e /var/lib/ardentia ]]; then
    echo "skipped: /var/lib/ardentia exists on this machine; the test would replace it"
    exit 77
fi
deb="$out/ardentia_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "FAIL: no package $deb (package_deb makes it)"; exit 1; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work="$(mktemp -d)"
chmod 755 "$work"
user_existed=0
getent passwd ardentia >/dev/null && user_existed=1
standin_pid=""
cleanup() {
    [[ -n "$standin_pid" ]] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
    if dpkg-query -W ardentia >/dev/null 2>&1; then
        dpkg --purge ardentia >/dev/null 2>&1 || echo "cleanup: dpkg --purge ardentia failed"
    fi
    rm -rf /var/lib/ardentia
    rm -f /etc/systemd/system/multi-user.target.wants/ardentia-web.service \
        /etc/systemd/system/timers.target.wants/ardentia-check.timer
    if ((!user_existed)); then
        getent passwd ardentia >/dev/null && userdel ardentia
        getent group ardentia >/dev/null && groupdel ardentia
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Paths of this package anywhere in the system folders, to compare before and after.
package_paths() {
    find /usr /etc /var /lib /opt -xdev \( -path /var/tmp -o -path /var/cache/man \) -prune -o \
        \( -iname '*ardentia*' -o -iname '*korvane*' -o -name 'QQWry.Dat' -o -name 'SiteDB.dll*' \) \
        -print 2>/dev/null | sort
}
package_paths >"$work/before"

# --- install, as an administrator would. Nothing may be downloaded: apt-get's plan must hold
# the package alone (every dependency already here), and any download would go to a closed port
# on loopback. (apt-get's own --no-download refuses a local .deb.)
apt_get() {
    apt-get -y -q -o DPkg::Lock::Timeout=300 -o Acquire::http::Proxy=http://127.0.0.1:9 \
        -o Acquire::https::Proxy=http://127.0.0.1:9 "$@"
}
plan="$(apt_get install -s --no-install-recommends "$deb" 2>&1 | sed -n 's/^Inst \([^ ]*\).*/\1/p')"
if [[ "$plan" != ardentia ]]; then
    echo "FAIL: apt-get would install more than the package (this test downloads nothing): $plan"
    exit 1
fi
if ! apt_get install --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"
    echo "FAIL: apt-get install $deb"
    exit 1
fi

for path in /usr/lib/ardentia/korvane /usr/lib/ardentia/korvane-cli /usr/sbin/ardentia-admin; do
    [[ -x "$path" ]] || fail "$path is not installed as a program"
done
[[ "$(readlink -f /usr/bin/korvane-cli)" == /usr/lib/ardentia/korvane-cli ]] ||
    fail "/usr/bin/korvane-cli does not lead to /usr/lib/ardentia/korvane-cli"
[[ "$(readlink -f /usr/bin/korvane)" == /usr/lib/ardentia/korvane ]] ||
    fail "/usr/bin/korvane does not lead to /usr/lib/ardentia/korvane"

# The system user and its state folder, made by postinst.
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd ardentia)
[[ -n "${uid:-}" ]] || fail "postinst made no user ardentia"
((${uid:-0} > 0 && ${uid:-1000} < 1000)) || fail "ardentia is not a system user (uid ${uid:-none})"
[[ "${home:-}" == /var/lib/ardentia ]] || fail "ardentia's home is ${home:-none}"
[[ "${shell:-}" == */nologin || "${shell:-}" == /bin/false ]] || fail "ardentia may log in (shell ${shell:-none})"
[[ "$(getent group ardentia | cut -d: -f3)" == "${gid:-x}" ]] || fail "ardentia's group is not ardentia"
[[ "$(stat -c '%U:%G %a' /var/lib/ardentia)" == "ardentia:ardentia 750" ]] ||
    fail "/var/lib/ardentia: $(stat -c '%U:%G %a' /var/lib/ardentia)"
[[ "$(stat -c '%U:%G %a' /var/lib/ardentia/SiteDB.dll 2>&1)" == "ardentia:ardentia 600" ]] ||
    fail "/var/lib/ardentia/SiteDB.dll: $(stat -c '%U:%G %a' /var/lib/ardentia/SiteDB.dll 2>&1)"
cmp -s /var/lib/ardentia/SiteDB.dll /usr/lib/ardentia/SiteDB.dll ||
    fail "the services' database is not a copy of the empty one"
# The install enables and starts nothing.
enabled="$(find /etc/systemd -name 'ardentia*' 2>/dev/null)"
[[ -z "$enabled" ]] || fail "the install enabled: $enabled"

# korvane-cli --version prints the package's version.
cli_version="$(/usr/bin/korvane-cli --version 2>&1)"
grep -qF "$version" <<<"$cli_version" || fail "korvane-cli --version: $cli_version"

# ardentia-admin: the services' database and settings as the user ardentia; refused to others.
admin() { /usr/sbin/ardentia-admin "$@"; }
if setpriv --reuid=65534 --regid=65534 --clear-groups /usr/sbin/ardentia-admin list >"$work/nobody" 2>&1; then
    fail "ardentia-admin ran for the user nobody"
fi
grep -q 'root' "$work/nobody" || fail "ardentia-admin's refusal does not say to run it as root: $(cat "$work/nobody")"
for site in "示例网 http://www.example.com/" "示例资讯 example.cn" "example.net http://example.net/"; do
    admin add $site >/dev/null || fail "ardentia-admin add $site"
done

# A check as ardentia-check.service runs it: its command, user, folder and environment, read
# from the installed unit, against the stand-in on loopback, with names from a hosts file of
# the test's own (no name query leaves the machine).
"$standin" --port 0 >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
    grep -q listening "$work/standin.log" && break
    sleep 0.1
done
registry="$(sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/standin.log")"
[[ -n "$registry" ]] || fail "the registry stand-in did not start: $(cat "$work/standin.log")"
admin config registry_host "$registry" || fail "ardentia-admin config registry_host"

unit=/lib/systemd/system/ardentia-check.service
unit_value() { sed -n "s/^$1=//p" "$unit" | tail -1; }
exec_start="$(unit_value ExecStart)"
read -r -a unit_env <<<"$(unit_value Environment)"
printf '127.0.0.1 localhost\n93.184.215.14 www.example.com example.com\n' >"$work/hosts"
printf 'passwd: files\ngroup: files\nhosts: files\n' >"$work/nsswitch.conf"
if ! unshare -m true 2>"$work/unshare"; then
    echo "skipped the check: no mount namespace can be made here ($(cat "$work/unshare"))"
else
    # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it (no quotes in it)
    unshare -m --propagation private sh -c '
        mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf || exit 99
        cd "$3" || exit 98
        shift 3
        exec runuser -u "$@"' check "$work/hosts" "$work/nsswitch.conf" "$(unit_value WorkingDirectory)" \
        "$(unit_value User)" -- env -i "${unit_env[@]}" $exec_start >"$work/check.out" 2>&1
    status=$?
    ((status == 0)) || fail "the unit's check ended with $status: $(cat "$work/check.out")"
    grep -q '^checked 3 sites: 1 filed, 1 not filed, 1 under review' "$work/check.out" ||
        fail "the check's summary: $(cat "$work/check.out")"
    listing="$(admin list --json)"
    grep -q '"sitename":"示例网".*"is_register":"已备案".*"siteIP":"93.184.215.14"' <<<"$listing" ||
        fail "www.example.com not stored as filed with its address: $listing"
    grep -q '"sitename":"example.net".*"is_register":"未备案"' <<<"$listing" ||
        fail "example.net not stored as not filed: $listing"
fi
# Everything the programs made in the state folder (only ardentia may enter it) belongs to
# ardentia.
foreign="$(find /var/lib/ardentia ! -user ardentia)"
[[ -z "$foreign" ]] || fail "not owned by ardentia: $foreign"
settings=/var/lib/ardentia/Ardentia/Ardentia.ini
grep -q "registry_host=$registry" "$settings" || fail "$settings lacks registry_host: $(cat "$settings")"

check_units /

# --- upgrade: the same package again runs every maintainer script of an upgrade
sha256sum /var/lib/ardentia/SiteDB.dll "$settings" >"$work/state.sum"
systemctl enable ardentia-web.service ardentia-check.timer >"$work/enable.log" 2>&1 ||
    fail "systemctl enable: $(cat "$work/enable.log")"
if ! apt_get install --reinstall "$deb" >"$work/apt.log" 2>&1; then
    fail "reinstalling the package: $(cat "$work/apt.log")"
fi
sha256sum --quiet -c "$work/state.sum" || fail "the upgrade changed the database or the settings"
[[ "$(stat -c '%U:%G %a' /var/lib/ardentia)" == "ardentia:ardentia 750" ]] ||
    fail "after the upgrade /var/lib/ardentia: $(stat -c '%U:%G %a' /var/lib/ardentia)"

# --- remove: the programs go, the database, the settings and the user stay
if ! dpkg --remove ardentia >"$work/dpkg.log" 2>&1; then
    fail "dpkg --remove: $(cat "$work/dpkg.log")"
fi
for path in /usr/lib/ardentia /usr/bin/korvane /usr/bin/korvane-cli /usr/sbin/ardentia-admin \
    /lib/systemd/system/ardentia-web.service /usr/share/doc/ardentia; do
    [[ ! -e "$path" && ! -L "$path" ]] || fail "the removal left $path"
done
sha256sum --quiet -c "$work/state.sum" || fail "the removal changed the database or the settings"
getent passwd ardentia >/dev/null || fail "the removal deleted the user ardentia"

# --- purge: nothing of the package is left but the system user
if ! dpkg --purge ardentia >"$work/dpkg.log" 2>&1; then
    fail "dpkg --purge: $(cat "$work/dpkg.log")"
fi
dpkg-query -W ardentia >/dev/null 2>&1 && fail "dpkg still knows ardentia after the purge"
package_paths >"$work/after"
left="$(comm -13 "$work/before" "$work/after")"
[[ -z "$left" ]] || fail "the purge left: $left"
if [[ -n "${uid:-}" ]]; then
    owned="$(find /usr /etc /var /lib /opt /home -xdev -path /var/tmp -prune -o -uid "$uid" -print 2>/dev/null)"
    [[ -z "$owned" ]] || fail "files of the user ardentia are left: $owned"
fi
getent passwd ardentia >/dev/null || fail "the purge deleted the system user ardentia (Debian keeps it)"

if ((failures)); then
    echo "$failures fault(s)"
    exit 1
fi
echo "ok: installed, used, upgraded, removed and purged"
