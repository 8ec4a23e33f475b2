#!/bin/sh
# A new user's path from a built tree: cmake --install into a prefix of its own, the installed
# unit naming the installed publisher and passing systemd's verifier, the manual pages rendering
# cleanly, then a job made from the installed example settings file and published by the
# installed publisher: twice with --once, then as a service would run it, without options, with
# the dated copies and on-arrival updates asked for in [Avanzate], for a few photos, to SIGTERM.
# Usage: check-install.sh <build folder>
set -u

build=$1
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix="$dir/prefix"
cmake --install "$build" --prefix "$prefix" >"$dir/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$dir/install.log")"
unit="$prefix/lib/systemd/user/corvane-dravel-publish@.service"
for f in bin/corvane-dravel bin/corvane-dravel-publish lib/systemd/user/corvane-dravel-publish@.service \
    share/man/man1/corvane-dravel.1 share/man/man1/corvane-dravel-publish.1 \
    share/man/man5/CorDravelconfig.INI.5 share/doc/corvane-dravel/CorDravelconfig.INI; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done

# The unit runs the publisher of this prefix, not of the configured one.
grep -qxF "ExecStart=$prefix/bin/corvane-dravel-publish" "$unit" ||
    fail "the installed unit's ExecStart is not $prefix/bin/corvane-dravel-publish: $(grep ExecStart "$unit")"
# Staged with DESTDIR, the unit names where the program will run from; an odd prefix is quoted
# and escaped for systemd.
DESTDIR="$dir/stage" cmake --install "$build" --prefix "/opt/web cam%1" >"$dir/stage.log" 2>&1 ||
    fail "cmake --install with DESTDIR: $(cat "$dir/stage.log")"
grep -qxF 'ExecStart="/opt/web cam%%1/bin/corvane-dravel-publish"' \
    "$dir/stage/opt/web cam%1/lib/systemd/user/corvane-dravel-publish@.service" ||
    fail "the staged unit's ExecStart: $(grep -h ExecStart "$dir/stage/opt/web cam%1/lib/systemd/user/"*)"

# Every manual page renders, is clean to mandoc's checker, and is found by its name.
for page in man1/corvane-dravel.1 man1/corvane-dravel-publish.1 man5/CorDravelconfig.INI.5; do
    out=$(mandoc -T lint "$prefix/share/man/$page" 2>&1) || fail "mandoc -T lint $page: $out"
    [ -z "$out" ] || fail "mandoc -T lint $page: $out"
    MANWIDTH=80 man -l "$prefix/share/man/$page" >"$dir/page" 2>"$dir/page.err" ||
        fail "man -l $page: $(cat "$dir/page.err")"
    [ -s "$dir/page.err" ] && fail "man -l $page warns: $(cat "$dir/page.err")"
    grep -q '^NAME' "$dir/page" || fail "man -l $page shows no NAME section"
done
MANPATH="$prefix/share/man" man -w 5 CorDravelconfig.INI >/dev/null 2>&1 ||
    fail "man 5 CorDravelconfig.INI does not find the installed page"

# systemd's verifier on an instance of the installed unit, its manual pages found where they
# were installed.
mkdir -m 700 "$dir/runtime" "$dir/units"
cp "$unit" "$dir/units/corvane-dravel-publish@cam1.service"
out=$(MANPATH="$prefix/share/man" XDG_RUNTIME_DIR="$dir/runtime" systemd-analyze --user verify \
    "$dir/units/corvane-dravel-publish@cam1.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify warns: $out"

# A job from the installed example: only the two folders changed.
job="$dir/job"
mkdir -p "$job" "$dir/foto" "$dir/pubblicate"
sed -e "s|^Cartelladilavoro=.*|Cartelladilavoro=$dir/foto|" \
    -e "s|^Cartella=.*|Cartella=$dir/pubblicate|" \
    "$prefix/share/doc/corvane-dravel/CorDravelconfig.INI" >"$job/CorDravelconfig.INI"
convert -size 1280x960 gradient:red-blue -quality 90 "$dir/foto/foto1.jpg" ||
    fail "convert could not make a photo"
cd "$job" || fail "no job folder"
# Run as from cron: no session, so no XDG_RUNTIME_DIR either.
env -u XDG_RUNTIME_DIR "$prefix/bin/corvane-dravel-publish" --once >"$dir/out" 2>"$dir/err" ||
    fail "the installed publisher failed: $(cat "$dir/err")"
[ -f "$dir/pubblicate/webcam.jpg" ] || fail "no final image: $(cat "$dir/err")"
size=$(identify -format '%wx%h' "$dir/pubblicate/webcam.jpg") || fail "the final image is no JPEG"
[ "$size" = 640x480 ] || fail "the final image is $size, not the example's 640x480"
grep -q 'published foto1.jpg' "$dir/err" || fail "no 'published' line: $(cat "$dir/err")"
grep -q 'Qt:' "$dir/err" && fail "Qt warns: $(cat "$dir/err")"
# A second run (each --once is a new process, as from cron) on the unchanged folder takes up
# from the journal the photo published last and skips; --force publishes it again, and the
# journal tells it from a new one.
env -u XDG_RUNTIME_DIR "$prefix/bin/corvane-dravel-publish" --once >"$dir/out" 2>"$dir/err" ||
    fail "the second run failed: $(cat "$dir/err")"
grep -q 'published' "$dir/err" && fail "the unchanged folder was published again: $(cat "$dir/err")"
[ "$(grep -c ' published photo=foto1.jpg ' "$job/CorDravel.log")" = 1 ] ||
    fail "the journal does not hold one publish: $(cat "$job/CorDravel.log")"
env -u XDG_RUNTIME_DIR "$prefix/bin/corvane-dravel-publish" --once --force >"$dir/out" 2>"$dir/err" ||
    fail "the forced run failed: $(cat "$dir/err")"
[ "$(grep -c ' published photo=foto1.jpg ' "$job/CorDravel.log")" = 2 ] ||
    fail "the journal does not hold both publishes: $(cat "$job/CorDravel.log")"
grep ' published photo=foto1.jpg ' "$job/CorDravel.log" | tail -n 1 | grep -q ' identical=yes' ||
    fail "the forced run is not told as the same photo: $(cat "$job/CorDravel.log")"

# --check says what the job would do, without writing anything.
"$prefix/bin/corvane-dravel-publish" --check >"$dir/check" 2>"$dir/err" ||
    fail "--check failed: $(cat "$dir/err")"
grep -qxF "period: every 60 s" "$dir/check" || fail "--check: $(cat "$dir/check")"
grep -q "^working folder: $dir/foto, " "$dir/check" || fail "--check: $(cat "$dir/check")"

# As the unit runs it: no options; [Avanzate] (the example's last section) asks for the copies
# and the updates on arrival, and the period is too long to matter.
sed -i 's|^Tempo=.*|Tempo=3600|' CorDravelconfig.INI
# and, through the installed video module, the day's video.
printf 'SalvaSequenza=1\nAllArrivo=1\nTimelapse=1\n' >>CorDravelconfig.INI
"$prefix/bin/corvane-dravel-publish" --check >"$dir/check" 2>"$dir/err" ||
    fail "--check failed: $(cat "$dir/err")"
for line in "period: every 3600 s, and as soon as a photo arrives" \
    "  SalvaSequenza=1: read; the publisher writes a dated copy at every publish" \
    "  AllArrivo=1: read; the publisher also updates as soon as a photo arrives"; do
    grep -qxF "$line" "$dir/check" || fail "--check lacks '$line': $(cat "$dir/check")"
done
# Waits up to 20 s for a line in the service's stderr.
await() {
    n=0
    until grep -q "$1" "$dir/loop.err"; do
        n=$((n + 1))
        [ $n -le 200 ] || fail "no '$1' within 20 s: $(cat "$dir/loop.err")"
        kill -0 "$pid" 2>/dev/null || fail "the publisher ended: $(cat "$dir/loop.err")"
        sleep 0.1
    done
}
env -u XDG_RUNTIME_DIR "$prefix/bin/corvane-dravel-publish" 2>"$dir/loop.err" &
pid=$!
await ' and on arrival, '
for n in 2 3; do
    convert -size 1280x960 gradient:blue-red$n -quality 90 "$dir/foto/.foto$n.jpg" ||
        fail "convert could not make a photo"
    # Moved in whole, as a camera's upload does.
    mv "$dir/foto/.foto$n.jpg" "$dir/foto/foto$n.jpg"
    await "published foto$n.jpg as $dir/pubblicate/webcam.jpg and $dir/pubblicate/webcam_"
done
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ $status = 0 ] || fail "the service ended with $status: $(cat "$dir/loop.err")"
copies=$(ls "$dir/pubblicate" | grep -c '^webcam_.*\.jpg$')
[ "$copies" = 2 ] || fail "$copies dated copies, not 2: $(ls "$dir/pubblicate")"
grep -q 'published foto1.jpg' "$dir/loop.err" && fail "the unchanged folder was published again at the start"
videos=$(ls "$dir/pubblicate" | grep -c '^webcam_.*\.mp4$')
[ "$videos" = 1 ] || fail "$videos videos of the day, not 1: $(ls "$dir/pubblicate"; cat "$dir/loop.err")"
echo ok
