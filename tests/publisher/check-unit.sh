#!/bin/sh
# Checks the user unit template as cmake --install puts it: systemd's own verifier on an
# instance of it, with ExecStart pointed at the built program (the installed path need not
# exist here), and the keys that make it a notify service reloaded by SIGHUP.
# Its Documentation= pages are looked for in the built manual pages.
# Usage: check-unit.sh <configured unit> <built program> <built manual folder>
set -eu

unit=$1
program=$2
manuals=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for line in 'Type=notify' 'WorkingDirectory=%h/.config/corvane-dravel/%i' \
    'ExecReload=/bin/kill -HUP $MAINPID' 'Restart=on-failure' 'WantedBy=default.target'; do
    grep -qxF "$line" "$unit" || fail "the unit lacks '$line'"
done
grep -q '^WatchdogSec=[1-9]' "$unit" || fail "the unit sets no watchdog"
grep -qxF 'Documentation=man:corvane-dravel-publish(1) man:CorDravelconfig.INI(5)' "$unit" ||
    fail "the unit names no manual page"
# Refused for a job another process holds (75): restarted, so it takes over when that one ends.
grep '^RestartPreventExitStatus=' "$unit" | grep -qw 75 && fail "status 75 is never restarted"
grep -qx 'RestartPreventExitStatus=2' "$unit" || fail "status 2 is restarted"
grep -q '^ExecStart=/.*/corvane-dravel-publish$' "$unit" || fail "ExecStart is not the program"

if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is not installed: the unit is only checked by its keys"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/runtime"
sed "s|^ExecStart=.*|ExecStart=$program|" "$unit" >"$dir/corvane-dravel-publish@cam1.service"
# --user needs a runtime folder; no running systemd is needed.
out=$(MANPATH="$manuals" XDG_RUNTIME_DIR="$dir/runtime" systemd-analyze --user verify \
    "$dir/corvane-dravel-publish@cam1.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify warns: $out"
# The hardening stays: systemd's own exposure score (0 to 100) of the unit, 66 when written,
# 98 without it.
out=$(XDG_RUNTIME_DIR="$dir/runtime" systemd-analyze --user security --offline=yes --threshold=70 \
    "$dir/corvane-dravel-publish@cam1.service" 2>&1) || fail "systemd-analyze security: $out"
echo "ok"
