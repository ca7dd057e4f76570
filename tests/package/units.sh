# Shared by the package tests: systemd-analyze's verdicts on the package's units.
# check_units ROOT: ROOT holds the units in lib/systemd/system and the programs they start.
# Every unit must pass `systemd-analyze verify` without a word, and each service's exposure
# (systemd-analyze security --offline=true) must be 2.0 or lower. Calls fail() for each fault.
check_units() {
    local root="$1" unit out level
    if ! command -v systemd-analyze >/dev/null; then
        fail "systemd-analyze is missing (Debian package systemd, in scripts/apt-packages.txt)"
        return
    fi
    for unit in ardentia-web.service ardentia-check.service ardentia-check.timer; do
        if [[ "$root" == / ]]; then
            out="$(systemd-analyze verify --man=no "/lib/systemd/system/$unit" 2>&1)"
        else
            out="$(systemd-analyze verify --man=no --root="$root" "/lib/systemd/system/$unit" 2>&1)"
        fi
        [[ $? -eq 0 && -z "$out" ]] || fail "systemd-analyze verify $unit: $out"
    done
    for unit in ardentia-web.service ardentia-check.service; do
        if [[ "$root" == / ]]; then
            out="$(systemd-analyze security --offline=true "$unit" 2>&1)"
        else
            out="$(systemd-analyze security --offline=true --root="$root" "$unit" 2>&1)"
        fi
        level="$(sed -n "s/.*Overall exposure level for $unit: \([0-9.]*\).*/\1/p" <<<"$out")"
        if [[ -z "$level" ]]; then
            fail "systemd-analyze security $unit gave no exposure level: $out"
        elif awk -v l="$level" 'BEGIN { exit !(l > 2.0) }'; then
            fail "$unit: exposure $level, above 2.0: $(grep '✗' <<<"$out")"
        else
            echo "$unit: exposure $level"
        fi
    done
}
