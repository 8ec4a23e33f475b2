#!/usr/bin/env bash
# Runs the speed and memory benchmarks side by side and prints one table: every figure and
# ratio with its minimum, median and maximum over the runs, the target, and whether the median
# meets it. Measurements only: nothing here is part of ctest.
#
#   scripts/bench.sh [--runs N] [--dir DIR] [--jobs N]
#   scripts/bench.sh --against REV [--runs N] [--dir DIR] [--jobs N]
#
# --runs     rounds of measurements (default 5, with --against 21); each round measures every
#            line once, in fresh processes, so the ratios of one round are taken side by side.
# --dir      where the generated photos, the folders of 10, 100,000 and 1,000,000 photos and
#            the folder of 43,200 dated copies live (default /tmp/corvane-bench); they are made
#            once and reused.
# --jobs     parallel compile jobs (default: every core).
# --against  instead of the table: the cycle of this tree against the cycle of REV (any commit
#            git names), to show what a change of layout or code costs. REV's benchmark is built
#            in Release in a temporary worktree with a build folder of its own, both removed
#            afterwards; then the two benchmarks run in turn, old, new, old, new, for the
#            rounds, on the 24 MP photo, and each side's median and the ratio new / old of the
#            medians are printed, judged against 1.03. Only the two are compared, in the same
#            run: the machine's noise from one run to another is larger than the difference
#            looked for, so never compare with a figure of an earlier run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=
data=/tmp/corvane-bench
jobs="$(nproc)"
against=
usage="usage: scripts/bench.sh [--against REV] [--runs N] [--dir DIR] [--jobs N]"
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --dir) data="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --against) against="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
# The comparison looks for a few per cent: more rounds than the table.
[ -n "$runs" ] || runs=$([ -n "$against" ] && echo 21 || echo 5)
case "$runs" in *[!0-9]* | 0) echo "--runs needs a positive number" >&2; exit 2 ;; esac
case "$jobs" in '' | *[!0-9]* | 0) echo "--jobs needs a positive number" >&2; exit 2 ;; esac
if [ -n "$against" ]; then
    againstCommit=$(git rev-parse --verify --quiet "$against^{commit}") ||
        { echo "--against: $against names no commit" >&2; exit 2; }
fi

bash scripts/install-deps.sh

build=build/bench # the bench preset's folder
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target cycle_bench corvane-dravel-publish \
    region_floor bare_core upload_bench >/dev/null
bench="$build/bench/cycle_bench"
floor="$build/bench/region_floor"
bare="$build/bench/bare_core"
publisher="$build/publisher/corvane-dravel-publish"
export QT_QPA_PLATFORM=offscreen
runtime= # a runtime folder of our own when there is none, removed with the rest at the end
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    runtime="$(mktemp -d)"
    export XDG_RUNTIME_DIR="$runtime"
fi

ms() { cut -d' ' -f1 <<<"$1"; }
kib() { cut -d' ' -f2 <<<"$1"; }
# min median max of the numbers in a text
spread() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m, v[NR] }'; }

# ImageMagick proper: /usr/local/bin/convert on this kind of machine may be something else.
convert=/usr/bin/convert
font=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf

mkdir -p "$data"
photo24="$data/scene-6000x4000-q92.jpg"
photo50="$data/scene-8660x5774-q92.jpg"
folder="$data/folder-100000"
folder1m="$data/folder-1000000"
folder10="$data/folder-10"
[ -s "$photo24" ] || { echo "making $photo24"; "$bench" make-photo "$photo24" 6000 4000 92; }

# The cycle of this tree against REV's, interleaved; nothing else is measured.
against_rev() {
    local old
    tmp="$(mktemp -d)" # global: the trap runs after this function has returned
    # The worktree and its build go, whatever ends the script.
    trap 'git worktree remove --force "$tmp/src" 2>/dev/null || true; rm -rf "$tmp" ${runtime:+"$runtime"}' EXIT
    echo "building $against ($againstCommit) in $tmp" >&2
    git worktree add --quiet --detach "$tmp/src" "$againstCommit"
    # The bench preset's settings, spelt out: an older tree may have no such preset.
    cmake -S "$tmp/src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DCD_BUILD_TESTS=ON \
        -DCD_BUILD_BENCH=ON >/dev/null
    cmake --build "$tmp/build" -j "$jobs" --target cycle_bench >/dev/null
    old=$(find "$tmp/build" -type f -name cycle_bench -perm -u+x | head -n 1)
    [ -n "$old" ] || { echo "--against: $against builds no cycle_bench" >&2; exit 1; }
    cat "$photo24" >/dev/null

    # The window's cycle (Timer3Timer) and the core cycle as the publisher runs it; a mode the
    # older benchmark does not know yet is left out (its first, untimed run says so).
    local modes=() mode
    for mode in cycle publisher-cycle; do
        if "$old" "$mode" "$photo24" >/dev/null 2>"$tmp/probe" &&
            "$bench" "$mode" "$photo24" >/dev/null; then
            modes+=("$mode")
        elif grep -q "unknown mode" "$tmp/probe"; then
            echo "($against's benchmark has no mode $mode: left out)" >&2
        else
            cat "$tmp/probe" >&2
            echo "--against: the $mode benchmark failed" >&2
            exit 1
        fi
    done
    [ ${#modes[@]} -gt 0 ] || { echo "--against: nothing to compare" >&2; exit 1; }

    # One timing: the milliseconds the benchmark printed, or the end of the script.
    time_of() {
        local line
        if ! line=$("$1" "$2" "$photo24") || ! [[ "$(ms "$line")" =~ ^[0-9.]+$ ]]; then
            echo "--against: $1 $2 failed" >&2
            exit 1
        fi
        ms "$line"
    }
    declare -A old_ms new_ms
    local r t
    for r in $(seq 1 "$runs"); do
        echo "round $r of $runs" >&2
        for mode in "${modes[@]}"; do
            t=$(time_of "$old" "$mode") || exit 1
            old_ms[$mode]+="$t "
            t=$(time_of "$bench" "$mode") || exit 1
            new_ms[$mode]+="$t "
        done
    done

    echo
    echo "this tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- || echo ', changed')) against $against ($(git rev-parse --short "$againstCommit"))"
    echo "photo: $photo24; $runs rounds, old and new in turn; each figure the fastest of 3 in its process (ms)"
    echo
    printf '| %-28s | %-26s | %-26s | %7s | %-7s | %-4s |\n' "cycle" "old: min median max" \
        "new: min median max" "new/old" "target" ""
    printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..30})" \
        "$(printf -- '-%.0s' {1..28})" "$(printf -- '-%.0s' {1..28})" "--------:" "---------" "------"
    local o n ratio
    for mode in "${modes[@]}"; do
        o=$(spread "${old_ms[$mode]}")
        n=$(spread "${new_ms[$mode]}")
        ratio=$(awk -v a="$(cut -d' ' -f2 <<<"$n")" -v b="$(cut -d' ' -f2 <<<"$o")" \
            'BEGIN { printf "%.3f", a / b }')
        printf '| %-28s | %-26s | %-26s | %7s | %-7s | %-4s |\n' "$mode" "$o" "$n" "$ratio" \
            "<= 1.03" "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.03) ? "PASS" : "MISS" }')"
    done
}
if [ -n "$against" ]; then
    against_rev
    exit 0
fi
[ -s "$photo50" ] || { echo "making $photo50"; "$bench" make-photo "$photo50" 8660 5774 92; }
make_folder() { # folder, count, [sparse]
    if [ ! -e "$1/.complete" ]; then
        echo "making $1 ($2 photos)"
        rm -rf "$1"
        "$bench" make-folder "$@"
        touch "$1/.complete"
    fi
}
make_folder "$folder" 100000
make_folder "$folder10" 10
# All empty but the newest: only the newest is ever opened, and a million real ones would
# take 4 GB.
make_folder "$folder1m" 1000000 sparse
# Thirty days of dated copies at one a minute, the newest at a fixed moment (the benchmark's).
copies="$data/copies-43200"
copiesEnd=1766400000
if [ ! -e "$copies/.complete" ]; then
    echo "making $copies (43,200 dated copies)"
    rm -rf "$copies"
    "$bench" make-copies "$copies" 43200
    touch "$copies/.complete"
fi
out="$(mktemp -d)"
trap 'rm -rf "$out" ${runtime:+"$runtime"}' EXIT

# The publisher's jobs: the cycle's job on the 24 MP photo (the same settings as the window's
# benchmark), and an idle one that finds nothing new (only a refused, read-only entry and no
# name), for its start-up's peak memory.
pubjob="$out/publisher"
mkdir -p "$pubjob/work" "$pubjob/out" "$pubjob/idle" "$pubjob/idle-out"
ln -sf "$photo24" "$pubjob/work/photo.jpg"
pubini() { # folder, name, final folder
    printf '[Immagine iniziale]\nCartelladilavoro=%s\nNome=%s\n[Selezione]\nX=3000\nY=2000\n' "$1" "$2"
    printf 'Larghezza=1280\nAltezza=960\n[Immagine finale]\nLarghezza=640\nAltezza=480\n'
    printf 'Cartella=%s\nNome=cam\nTestosuimm=Corvane Dravel\nOrasuimm=1\n[Automatico]\nTempo=60\n' "$3"
}
pubini "$pubjob/work" 00 "$pubjob/out" >"$pubjob/cycle.INI"
cp "$photo24" "$pubjob/idle/refused.jpg" && chmod 444 "$pubjob/idle/refused.jpg"
pubini "$pubjob/idle" "" "$pubjob/idle-out" >"$pubjob/idle.INI"
"$publisher" --once --config "$pubjob/cycle.INI" 2>/dev/null # fails early if it cannot
# The same job without a stamp (text nor time), for the lines against the shell pipeline and
# the start-up: a single run that stamps nothing starts no GUI application.
nostamp() { sed -e 's/^Testosuimm=.*/Testosuimm=/' -e 's/^Orasuimm=.*/Orasuimm=0/'; }
nostamp <"$pubjob/cycle.INI" >"$pubjob/nostamp.INI"
nostamp <"$pubjob/idle.INI" >"$pubjob/idle-nostamp.INI"
# The journal beside the settings: a job folder with two 1 MB journals (the lines a publisher
# writes, over and over) and one whose journal starts empty; both publish the cycle's job
# without a stamp, and the first also has a job that finds nothing new.
mkdir -p "$pubjob/journals" "$pubjob/no-journal" "$pubjob/journals-idle" "$pubjob/no-journal-idle"
"$publisher" --once --config "$pubjob/nostamp.INI" 2>/dev/null
fill_journal() { # folder: its journal and the older one, 1 MB each of the publisher's lines,
    # as the program's writer writes them (the carried lines with the rest)
    rm -f "$1/CorDravel.log" "$1/CorDravel.log.1"
    "$bench" journal "$pubjob/nostamp.log" "$1/CorDravel.log"
}
fill_journal "$pubjob/journals"
fill_journal "$pubjob/journals-idle"
cp "$pubjob/nostamp.INI" "$pubjob/journals/CorDravelconfig.INI"
cp "$pubjob/nostamp.INI" "$pubjob/no-journal/CorDravelconfig.INI"
cp "$pubjob/idle-nostamp.INI" "$pubjob/journals-idle/CorDravelconfig.INI"
cp "$pubjob/idle-nostamp.INI" "$pubjob/no-journal-idle/CorDravelconfig.INI"
# The shell pipeline a script from cron would run for the same job (no stamp: an empty white
# box pasted where the stamp goes), the final file synced and renamed into place like ours.
# djpeg decodes only the box (its -crop is the library's region decode, widened on the left to
# the 16-pixel iMCU boundary, which pamcut takes off again), so it is the pipeline at its best.
ppmmake white 64 13 >"$out/box.ppm"
pipeline=(/bin/sh -c 'djpeg -dct float -crop 1280x960+2360+1520 "$1" |
    pamcut -left 8 -top 0 -width 1280 -height 960 | pamscale -width 640 -height 480 |
    pnmpaste "$2" 10 450 | cjpeg -dct float -quality 90 >"$3.tmp" && sync "$3.tmp" &&
    mv "$3.tmp" "$3"' pipeline "$photo24" "$out/box.ppm" "$out/pipeline.jpg")
"${pipeline[@]}" # once untimed, and to fail early if netpbm cannot do it

# On arrival: a working folder of its own, where the benchmark writes each new photo.
mkdir -p "$pubjob/arrival" "$pubjob/arrival-out"
ln -sf "$photo24" "$pubjob/arrival/first.jpg"
pubini "$pubjob/arrival" 00 "$pubjob/arrival-out" >"$pubjob/arrival.INI"

# Warm caches: the files read once before anything is timed.
cat "$photo24" "$photo50" >/dev/null
find "$folder" -maxdepth 1 -iname '*.jpg' -printf '%T@ %p\n' >/dev/null
"$bench" scan "$folder" >/dev/null
"$bench" scan "$folder1m" >/dev/null
"$bench" retention "$copies" 30 >/dev/null

# A cycle's job for ImageMagick: the same 1280 x 960 cut-out at the centre, stretched to
# 640 x 480 by nearest pixels (-sample, its cheapest resize), the stamp's text on white at the
# lower left, written at quality 90, the float DCT both ways.
stamp="Corvane Dravel $(date +%x)  $(date +%X)"
magick_job=("$convert" -define jpeg:dct-method=float "$photo24" -crop 1280x960+2360+1520 +repage
    -sample '640x480!' -font "$font" -pointsize 11 -fill black -undercolor white
    -annotate +10+460 "$stamp" -quality 90 "$out/magick.jpg")
"${magick_job[@]}" # once untimed, and to fail early if ImageMagick cannot do it
# For comparison only: the same with ImageMagick's usual filtered resize.
magick_resize=("${magick_job[@]}")
magick_resize[7]=-resize


declare -A series
add() { series[$1]+="$2 "; }

for r in $(seq 1 "$runs"); do
    echo "round $r of $runs" >&2
    decode=$("$bench" decode "$photo24")
    cycle=$("$bench" cycle "$photo24")
    painted=$("$bench" cycle-painted "$photo24")
    pubCycle=$("$bench" publisher-cycle "$photo24")
    # Each round's publisher starts as the first did: a journal that names the photo published
    # last would have it skip the folder's photo, which the benchmark waits for first.
    rm -f "$pubjob/arrival.log" "$pubjob/arrival.log.1"
    arrival=$("$bench" arrival "$publisher" "$pubjob/arrival.INI" "$pubjob/arrival" \
        "$pubjob/arrival-out" "$photo24" 20)
    # (its log lines on stderr are not part of the table)
    # --force: the journal names the photo as published by the run before, which would skip it.
    pubOnce=$("$bench" run "$publisher" --once --force --config "$pubjob/cycle.INI" 2>/dev/null)
    pubIdle=$("$bench" run "$publisher" --once --config "$pubjob/idle.INI" 2>/dev/null)
    # The floor: the library's own region decode of the same boxes, at the centre and at the
    # lower right corner, and the publisher's cycle on the latter.
    floorCentre=$("$floor" "$photo24" 2360 1520 3640 2480)
    floorCorner=$("$floor" "$photo24" 4720 3040 6000 4000)
    ourRegion=$("$bench" region "$photo24" 2360 1520 3640 2480)
    pubCorner=$("$bench" publisher-cycle "$photo24" 5360 3520)
    pubNoStamp=$("$bench" run "$publisher" --once --force --config "$pubjob/nostamp.INI" 2>/dev/null)
    pipe=$("$bench" run "${pipeline[@]}")
    pubIdleNoStamp=$("$bench" run "$publisher" --once --config "$pubjob/idle-nostamp.INI" 2>/dev/null)
    bareCore=$("$bench" run "$bare")
    startRead=$("$bench" rchar "$publisher" --once --config "$pubjob/journals-idle/CorDravelconfig.INI")
    noJournalRead=$("$bench" rchar "$publisher" --once --config "$pubjob/no-journal-idle/CorDravelconfig.INI")
    withJournals=$("$bench" run "$publisher" --once --force --config "$pubjob/journals/CorDravelconfig.INI" 2>/dev/null)
    noJournal=$("$bench" run "$publisher" --once --force --config "$pubjob/no-journal/CorDravelconfig.INI" 2>/dev/null)
    windowOnce=$("$bench" run "$bench" cycle-once "$photo24")
    toFile=$("$bench" cycle-to-file "$photo24")
    preview=$("$bench" preview "$photo24")
    magick=$("$bench" run "${magick_job[@]}")
    magickResize=$("$bench" run "${magick_resize[@]}")
    idle=$("$bench" idle "$photo50")
    once=$("$bench" cycle-once "$photo50")
    idlePainted=$("$bench" idle "$photo50" painted)
    oncePainted=$("$bench" cycle-once "$photo50" painted)
    scan=$("$bench" scan "$folder")
    found=$("$bench" run /usr/bin/find "$folder" -maxdepth 1 -iname '*.jpg' -printf '%T@ %p\n')
    skip=$("$bench" skip "$folder")
    skip1m=$("$bench" skip "$folder1m")
    indexBuild=$("$bench" index-build "$folder")
    memory=$("$bench" index-memory "$folder1m")
    newPhoto=$("$bench" new-photo "$folder" "$photo24")
    newPhoto10=$("$bench" new-photo "$folder10" "$photo24")
    # The removal of copies older than 30 days, which finds none: its pass once a minute.
    retention=$("$bench" retention "$copies" 30)
    expired=$("$bench" run /usr/bin/find "$copies" -maxdepth 1 -name 'cam_*.jpg' \
        ! -newermt "@$((copiesEnd - 30 * 86400))")

    add floorCentre "$(ms "$floorCentre")"
    add floorCorner "$(ms "$floorCorner")"
    add rOurRegion "$(awk -v a="$(ms "$ourRegion")" -v b="$(ms "$floorCentre")" 'BEGIN { printf "%.3f", a / b }')"
    add pubCorner "$(ms "$pubCorner")"
    add rFloor "$(awk -v a="$(ms "$pubCycle")" -v b="$(ms "$floorCentre")" 'BEGIN { printf "%.3f", a / b }')"
    add rFloorWindow "$(awk -v a="$(ms "$cycle")" -v b="$(ms "$floorCentre")" 'BEGIN { printf "%.3f", a / b }')"
    add rFloorCorner "$(awk -v a="$(ms "$pubCorner")" -v b="$(ms "$floorCorner")" 'BEGIN { printf "%.3f", a / b }')"
    add pubNoStamp "$(ms "$pubNoStamp")"
    add pipe "$(ms "$pipe")"
    add rPipe "$(awk -v a="$(ms "$pipe")" -v b="$(ms "$pubNoStamp")" 'BEGIN { printf "%.3f", a / b }')"
    add pubIdleNoStamp "$(ms "$pubIdleNoStamp")"
    add bareCore "$(ms "$bareCore")"
    add rStart "$(awk -v a="$(ms "$pubIdleNoStamp")" -v b="$(ms "$bareCore")" 'BEGIN { printf "%.3f", a / b }')"
    add rStartStamp "$(awk -v a="$(ms "$pubIdle")" -v b="$(ms "$bareCore")" 'BEGIN { printf "%.3f", a / b }')"
    add startRead "$(awk -v a="$startRead" 'BEGIN { printf "%.1f", a / 1024 }')"
    add noJournalRead "$(awk -v a="$noJournalRead" 'BEGIN { printf "%.1f", a / 1024 }')"
    add journalRead "$(awk -v a="$startRead" -v b="$noJournalRead" 'BEGIN { printf "%.1f", (a - b) / 1024 }')"
    add withJournals "$(ms "$withJournals")"
    add noJournal "$(ms "$noJournal")"
    add rJournals "$(awk -v a="$(ms "$withJournals")" -v b="$(ms "$noJournal")" 'BEGIN { printf "%.3f", a / b }')"
    add decode "$(ms "$decode")"
    add cycle "$(ms "$cycle")"
    add painted "$(ms "$painted")"
    add pubCycle "$(ms "$pubCycle")"
    add arrival95 "$(cut -d' ' -f1 <<<"$arrival")"
    add arrival50 "$(cut -d' ' -f2 <<<"$arrival")"
    add rArrival "$(awk -v a="$(cut -d' ' -f1 <<<"$arrival")" -v b="$(ms "$pubCycle")" 'BEGIN { printf "%.3f", a - b }')"
    add pubOnce "$(ms "$pubOnce")"
    add pubOnceMib "$(awk -v a="$(kib "$pubOnce")" 'BEGIN { printf "%.1f", a / 1024 }')"
    add pubIdleMs "$(ms "$pubIdle")"
    add windowOnce "$(ms "$windowOnce")"
    add rOnce "$(awk -v a="$(ms "$pubOnce")" -v b="$(ms "$windowOnce")" 'BEGIN { printf "%.3f", a / b }')"
    add pubIdleMib "$(awk -v a="$(kib "$pubIdle")" 'BEGIN { printf "%.1f", a / 1024 }')"
    add rPublisher "$(awk -v a="$(ms "$pubCycle")" -v b="$(ms "$cycle")" 'BEGIN { printf "%.3f", a / b }')"
    add toFile "$(ms "$toFile")"
    add rToFile "$(awk -v a="$(ms "$toFile")" -v b="$(ms "$decode")" 'BEGIN { printf "%.3f", a / b }')"
    add preview "$(ms "$preview")"
    add magick "$(ms "$magick")"
    add magickResize "$(ms "$magickResize")"
    add scan "$(ms "$scan")"
    add find "$(ms "$found")"
    add skip "$(ms "$skip")"
    add skip1m "$(ms "$skip1m")"
    add build "$(ms "$indexBuild")"
    add memory "$(cut -d' ' -f1 <<<"$memory")"
    add memoryRss "$(cut -d' ' -f2 <<<"$memory")"
    add newPhoto "$(ms "$newPhoto")"
    add newPhoto10 "$(ms "$newPhoto10")"
    add rBuild "$(awk -v a="$(ms "$indexBuild")" -v b="$(ms "$found")" 'BEGIN { printf "%.3f", a / b }')"
    add rNewPhoto "$(awk -v a="$(ms "$newPhoto")" -v b="$(ms "$newPhoto10")" 'BEGIN { printf "%.3f", a / b }')"
    add retention "$(ms "$retention")"
    add expired "$(ms "$expired")"
    add decodeMib "$(awk -v a="$(kib "$decode")" 'BEGIN { printf "%.1f", a / 1024 }')"
    add magickMib "$(awk -v a="$(kib "$magick")" 'BEGIN { printf "%.1f", a / 1024 }')"
    add memCycle "$(awk -v a="$(kib "$once")" -v b="$(kib "$idle")" 'BEGIN { printf "%.1f", (a - b) / 1024 }')"
    add memPainted "$(awk -v a="$(kib "$oncePainted")" -v b="$(kib "$idlePainted")" 'BEGIN { printf "%.1f", (a - b) / 1024 }')"
    add idleMib "$(awk -v a="$(kib "$idle")" 'BEGIN { printf "%.1f", a / 1024 }')"
    add rCycle "$(awk -v a="$(ms "$cycle")" -v b="$(ms "$decode")" 'BEGIN { printf "%.3f", a / b }')"
    add rPainted "$(awk -v a="$(ms "$painted")" -v b="$(ms "$decode")" 'BEGIN { printf "%.3f", a / b }')"
    add rMagick "$(awk -v a="$(ms "$magick")" -v b="$(ms "$cycle")" 'BEGIN { printf "%.2f", a / b }')"
    add rScan "$(awk -v a="$(ms "$scan")" -v b="$(ms "$found")" 'BEGIN { printf "%.3f", a / b }')"
    add rSkip "$(awk -v a="$(ms "$skip")" -v b="$(ms "$scan")" 'BEGIN { printf "%.3f", a / b }')"
    add rRetention "$(awk -v a="$(ms "$retention")" -v b="$(ms "$expired")" 'BEGIN { printf "%.3f", a / b }')"
done

# min median max of a series
stats() { spread "${series[$1]}"; }

row() { # key, label, target text, comparison ("<=" or ">=" or ""), target value
    read -r lo med hi <<<"$(stats "$1")"
    local verdict=""
    if [ -n "$4" ]; then
        verdict=$(awk -v m="$med" -v t="$5" -v op="$4" \
            'BEGIN { ok = (op == "<=") ? (m <= t) : (m >= t); print ok ? "PASS" : "MISS" }')
    fi
    printf '| %-66s | %9s | %9s | %9s | %-7s | %-4s |\n' "$2" "$lo" "$med" "$hi" "$3" "$verdict"
}

echo
echo "photo 24 MP: $photo24 ($(stat -c %s "$photo24") bytes); 50 MP: $photo50 ($(stat -c %s "$photo50") bytes)"
echo "$runs rounds; each line in fresh processes; each timing the fastest of 3 after one untimed run; PASS/MISS on the median"
echo
printf '| %-66s | %9s | %9s | %9s | %-7s | %-4s |\n' "figure" "min" "median" "max" "target" ""
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..68})" "----------:" "----------:" "----------:" "---------" "------"
row floorCentre "region floor: libjpeg-turbo's region decode of the box (ms)" "" "" ""
row rOurRegion "the cycle's region decode alone / region floor, same box" "" "" ""
row rFloor "warm cycle (the publisher's) / region floor, same box" "<= 1.15" "<=" 1.15
row rFloorWindow "the window's cycle / region floor, same box" "" "" ""
row floorCorner "region floor of the 1280x960 box at the lower right corner (ms)" "" "" ""
row pubCorner "publisher's cycle, the box at the lower right corner (ms)" "" "" ""
row rFloorCorner "cut-out at the lower right corner / its region floor" "<= 1.15" "<=" 1.15
row pipe "djpeg -crop | pamcut | pamscale | pnmpaste | cjpeg, sync, mv (ms)" "" "" ""
row pubNoStamp "publisher --once, the same job without stamp (ms)" "" "" ""
row rPipe "the shell pipeline / --once, whole processes, no stamp" ">= 0.95" ">=" 0.95
row bareCore "a process that starts a QCoreApplication and exits (ms)" "" "" ""
row pubIdleNoStamp "publisher --once, nothing new, no stamp (ms)" "" "" ""
row rStart "--once start-up and exit, nothing new, no stamp / QCoreApplication" "<= 1.3" "<=" 1.3
row rStartStamp "the same with a stamp in the settings / QCoreApplication" "" "" ""
row startRead "bytes read by --once, nothing new, two 1 MB journals (KiB)" "<= 64" "<=" 64
row noJournalRead "bytes read by --once, nothing new, a journal of a few lines (KiB)" "" "" ""
row journalRead "of which the two 1 MB journals' (KiB)" "<= 64" "<=" 64
row withJournals "publisher --once, no stamp, two 1 MB journals (ms)" "" "" ""
row noJournal "publisher --once, no stamp, journal empty at first (ms)" "" "" ""
row rJournals "--once with two 1 MB journals / with an empty journal" "<= 1.05" "<=" 1.05
row decode "full float decode, 24 MP (ms)" "" "" ""
row cycle "cycle, 1280x960 -> 640x480 + stamp, preview not painted (ms)" "" "" ""
row painted "the same cycle, preview on screen and painted (ms)" "" "" ""
row preview "the preview's decode alone, at the preview's size (ms)" "" "" ""
row magick "ImageMagick, the same job (ms, whole process)" "" "" ""
row magickResize "ImageMagick, the same with -resize instead of -sample (ms)" "" "" ""
row rCycle "cycle, preview not painted / full decode" "<= 0.40" "<=" 0.40
row rPainted "cycle, preview painted / full decode" "<= 0.75" "<=" 0.75
row toFile "preview painted: handler start to final file in place (ms)" "" "" ""
row rToFile "preview painted: handler start to final file / full decode" "<= 0.30" "<=" 0.30
row rMagick "ImageMagick / cycle (preview not painted)" ">= 5" ">=" 5
row pubCycle "publisher's cycle (core cycle over the settings), same job (ms)" "" "" ""
row rPublisher "publisher's cycle / window's cycle (preview not painted)" "<= 1.05" "<=" 1.05
row arrival50 "on arrival: writer's close to final file in place, median (ms)" "" "" ""
row arrival95 "on arrival: the same, 95th percentile of 20 photos (ms)" "" "" ""
row rArrival "on arrival p95 minus the publisher's cycle (ms)" "<= 20" "<=" 20
row pubOnce "publisher --once on the 24 MP photo, whole process (ms)" "" "" ""
row windowOnce "window's one-cycle process on that photo, whole process (ms)" "" "" ""
row rOnce "publisher --once / window's one-cycle process" "<= 1.05" "<=" 1.05
row pubIdleMs "publisher --once, nothing new: its start-up and exit (ms)" "" "" ""
row idleMib "idle cycle process, peak RSS (MiB)" "" "" ""
row pubIdleMib "publisher --once, nothing new (start-up), peak RSS (MiB)" "" "" ""
row pubOnceMib "publisher --once on the 24 MP photo, peak RSS (MiB)" "" "" ""
row memCycle "cycle on 50 MP above idle, preview not painted (MiB)" "<= 40" "<=" 40
row memPainted "cycle on 50 MP above idle, preview painted (MiB)" "<= 40" "<=" 40
row decodeMib "full decode process, 24 MP, peak RSS (MiB)" "" "" ""
row magickMib "ImageMagick process, 24 MP job, peak RSS (MiB)" "" "" ""
row scan "scan of 100,000 photos (ms)" "" "" ""
row find "find -maxdepth 1 -iname '*.jpg' -printf on the same folder (ms)" "" "" ""
row skip "skipped run on that folder (ms)" "<= 1" "<=" 1
row skip1m "skipped run on a folder of 1,000,000 photos (ms)" "<= 1" "<=" 1
row rScan "scan / find" "<= 1.0" "<=" 1.0
row rSkip "skipped run / scan" "<= 1.05" "<=" 1.05
row build "the folder index's first full listing, 100,000 photos (ms)" "" "" ""
row rBuild "first full listing / find" "<= 1.0" "<=" 1.0
row memory "index memory per photo, 1,000,000 photos (bytes, as it counts)" "<= 64" "<=" 64
row memoryRss "the same as the resident size grew (bytes)" "" "" ""
row newPhoto "run with a new photo, 100,000-photo folder (ms)" "" "" ""
row newPhoto10 "the same run, 10-photo folder (ms)" "" "" ""
row rNewPhoto "new photo: 100,000-photo folder / 10-photo folder" "<= 1.05" "<=" 1.05
row retention "removal pass over 43,200 dated copies, none expired (ms)" "" "" ""
row expired "find -name 'cam_*.jpg' ! -newermt on the same folder (ms)" "" "" ""
row rRetention "removal pass / find" "<= 1.0" "<=" 1.0

# ---- The day's time-lapse (Timelapse=1) ----------------------------------------------------
# A frame against the cycle that published it (1280 x 720, the default FPS and quality), in
# every round; the day built as it goes against ffmpeg over the same day's copies at midnight,
# CPU seconds, in every round; and once, for its peak memory, 10,000 frames of 3840 x 2160
# (about a quarter of an hour on 15 cores: it never runs in the test command).
cmake --build --preset bench -j "$jobs" --target timelapse_bench >/dev/null
tbench="$build/bench/timelapse_bench"
day="$data/day-720-1280x720"
if [ ! -e "$day/.complete" ]; then
    echo "making $day (720 dated copies of 1280 x 720)"
    rm -rf "$day"
    "$tbench" make-day "$day" 720 1280 720
    touch "$day/.complete"
fi
ffmpeg_day=(/usr/bin/ffmpeg -y -framerate 25 -i "$day/copy_%05d.jpg" -c:v libx264 -crf 23
    -pix_fmt yuv420p "$out/day.mp4")
ffmpeg_day_fast=("${ffmpeg_day[@]:0:8}" -preset veryfast "${ffmpeg_day[@]:8}")
for r in $(seq 1 "$runs"); do
    echo "time-lapse round $r of $runs" >&2
    frame=$("$tbench" frame "$photo24" 2>/dev/null)
    ours=$("$tbench" day "$day")
    theirs=$("$tbench" cpu "${ffmpeg_day_fast[@]}")
    theirsDefault=$("$tbench" cpu "${ffmpeg_day[@]}")
    add tlCycle "$(cut -d' ' -f1 <<<"$frame")"
    add tlFrame "$(cut -d' ' -f2 <<<"$frame")"
    add rTlFrame "$(cut -d' ' -f3 <<<"$frame")"
    add tlDay "$ours"
    add tlFfmpeg "$theirs"
    add tlFfmpegDefault "$theirsDefault"
    add rTlDay "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
    add rTlDayDefault "$(awk -v a="$ours" -v b="$theirsDefault" 'BEGIN { printf "%.3f", a / b }')"
done
memory4k=$("$tbench" memory 3840 2160 "${TIMELAPSE_FRAMES:-10000}")
add tlMem100 "$(awk -v a="$(cut -d' ' -f1 <<<"$memory4k")" 'BEGIN { printf "%.1f", a / 1024 }')"
add tlMemEnd "$(awk -v a="$(cut -d' ' -f2 <<<"$memory4k")" 'BEGIN { printf "%.1f", a / 1024 }')"
add rTlMem "$(cut -d' ' -f3 <<<"$memory4k")"
row tlCycle "publisher's cycle, 24 MP -> 1920x1080 cut-out -> 1280x720 (ms)" "" "" ""
row tlFrame "the time-lapse's frame of that image, default settings (ms)" "" "" ""
row rTlFrame "time-lapse frame / the cycle that published it" "<= 0.5" "<=" 0.5
row tlMem100 "3840x2160 frames: peak RSS at the 100th frame (MiB)" "" "" ""
row tlMemEnd "the same at the ${TIMELAPSE_FRAMES:-10000}th frame (MiB)" "" "" ""
row rTlMem "peak RSS, the ${TIMELAPSE_FRAMES:-10000}th frame / the 100th" "<= 1.05" "<=" 1.05
row tlDay "a day of 720 frames of 1280x720 built as it goes (CPU s)" "" "" ""
row tlFfmpeg "ffmpeg -preset veryfast over the day's copies (CPU s)" "" "" ""
row tlFfmpegDefault "ffmpeg, its default preset, over the same copies (CPU s)" "" "" ""
row rTlDay "built as the day goes / ffmpeg at the same preset, CPU" "<= 1.1" "<=" 1.1
row rTlDayDefault "built as the day goes / ffmpeg at its default preset, CPU" "" "" ""

# The built-in uploader against the uploader's test servers on 127.0.0.1 (started and stopped
# by upload_bench itself), each round: the upload alone, final file in place to the public copy
# replaced, through the program's uploader with its connection kept, against the example script
# (one sh and one curl an upload; for WebDAV its plain PUT, having no DAV branch); the publisher
# --on-arrival on the 24 MP photo to the public copy replaced, beside the publisher's cycle of
# the same round; and the main window's longest stall while an upload hangs on a frozen
# server (and, before the freeze, while its uploads succeed), with the preview painted and with
# the window minimised; and a remote archive's record at 10,000 copies, one copy recorded as it
# is now against the record written whole, as each copy cost before.
photo24b="$data/scene-6000x4000-q90.jpg" # the same scene at another quality: a new final image
[ -s "$photo24b" ] || { echo "making $photo24b"; "$bench" make-photo "$photo24b" 6000 4000 90; }
mkdir -p "$pubjob/upload-arrival" "$pubjob/upload-arrival-out"
ln -sf "$photo24" "$pubjob/upload-arrival/first.jpg"
pubini "$pubjob/upload-arrival" 00 "$pubjob/upload-arrival-out" >"$pubjob/upload-arrival.INI"
for r in $(seq 1 "$runs"); do
    echo "uploads, round $r of $runs" >&2
    while read -r key value; do
        add "$key" "$value"
    done < <("$build/bench/upload_bench" transfer docs/examples/ftpCaricaImm.bat 20
        "$build/bench/upload_bench" arrival "$publisher" "$pubjob/upload-arrival.INI" \
            "$pubjob/upload-arrival" "$photo24" "$photo24b" 20
        "$build/bench/upload_bench" stall "$photo24" 10 | sed 's/^stall_/stall_shown_/'
        "$build/bench/upload_bench" stall "$photo24" 10 minimised | sed 's/^stall_/stall_min_/'
        "$build/bench/upload_bench" record 20)
    upCycle=$(ms "$("$bench" publisher-cycle "$photo24")")
    add upCycle "$upCycle"
    last() { awk '{ print $NF }' <<<"${series[$1]}"; }
    for p in ftp dav; do
        add "${p}_ratio" "$(awk -v s="$(last ${p}_script_ms)" -v b="$(last ${p}_builtin_ms)" \
            'BEGIN { printf "%.2f", s / b }')"
        add "${p}_cpu_ratio" "$(awk -v s="$(last ${p}_script_cpu_ms)" \
            -v b="$(last ${p}_builtin_cpu_ms)" 'BEGIN { printf "%.2f", b / s }')"
        add "${p}_arrival_over" "$(awk -v a="$(last ${p}_arrival95_ms)" -v c="$upCycle" \
            'BEGIN { printf "%.3f", a - c }')"
    done
    add record_ratio "$(awk -v w="$(last record_whole_ms)" -v c="$(last record_copy_ms)" \
        'BEGIN { printf "%.2f", w / c }')"
done
echo
row upload_image_kib "upload: the final image sent (KiB)" "" "" ""
row ftp_builtin_ms "upload alone, FTP, built in, connection kept (ms)" "" "" ""
row ftp_script_ms "upload alone, FTP, the example script with curl (ms)" "" "" ""
row ftp_ratio "FTP: the example script / built in" ">= 3" ">=" 3
row ftp_builtin_cpu_ms "FTP, CPU of the upload, built in (ms)" "" "" ""
row ftp_script_cpu_ms "FTP, CPU of the upload, the example script (ms)" "" "" ""
row ftp_cpu_ratio "FTP, CPU of the upload: built in / the example script" "<= 0.5" "<=" 0.5
row dav_builtin_ms "upload alone, WebDAV PUT + MOVE, built in, kept (ms)" "" "" ""
row dav_script_ms "upload alone, the example script's plain PUT (ms)" "" "" ""
row dav_ratio "WebDAV: the example script / built in" ">= 3" ">=" 3
row dav_builtin_cpu_ms "WebDAV, CPU of the upload, built in (ms)" "" "" ""
row dav_script_cpu_ms "WebDAV, CPU of the upload, the example script (ms)" "" "" ""
row dav_cpu_ratio "WebDAV, CPU of the upload: built in / the example script" "<= 0.5" "<=" 0.5
row upCycle "publisher's cycle, 24 MP, the same rounds (ms)" "" "" ""
row ftp_arrival50_ms "on arrival, closed to FTP public copy replaced, median (ms)" "" "" ""
row ftp_arrival95_ms "on arrival, the same, 95th percentile of 20 photos (ms)" "" "" ""
row ftp_arrival_over "on arrival to FTP, p95 minus the publisher's cycle (ms)" "<= 25" "<=" 25
row dav_arrival50_ms "on arrival, closed to WebDAV public copy replaced, median (ms)" "" "" ""
row dav_arrival95_ms "on arrival, the same, 95th percentile of 20 photos (ms)" "" "" ""
row dav_arrival_over "on arrival to WebDAV, p95 minus the publisher's cycle (ms)" "<= 25" "<=" 25
row stall_shown_longest_ms "window's loop, upload hung, longest stall outside cycle runs (ms)" "<= 5" "<=" 5
row stall_shown_longest_with_cycle_ms "the same, longest interval holding a cycle run and its paint (ms)" "" "" ""
row stall_min_longest_ms "the same, window minimised (no preview painted) (ms)" "<= 5" "<=" 5
row stall_shown_cycles "cycles run while the loop was probed (10 s)" "" "" ""
row stall_shown_flowing_longest_ms "window's loop while its uploads succeed, longest stall (ms)" "" "" ""
row stall_min_flowing_longest_ms "the same, window minimised (ms)" "" "" ""
row record_bytes_kib "archive record of 10,000 copies (KiB)" "" "" ""
row record_copy_ms "archive record: one copy recorded, pending then sent (ms)" "" "" ""
row record_whole_ms "archive record: one copy as before, written whole twice (ms)" "" "" ""
row record_ratio "archive record: written whole / one copy recorded" "" "" ""
