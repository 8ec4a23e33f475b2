#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in
# build/fuzz), makes the seed corpora and runs the targets side by side, each for a bounded time.
#   scripts/fuzz.sh [--time SECONDS] [TARGET...] [-- LIBFUZZER-FLAG...]
# TARGET is photo, settings or inttext (default: all three); SECONDS defaults to 60. Flags after
# "--" go to every target after the standard ones, so they win (e.g. -fork=8, or raised
# limits together with CD_FUZZ_MAX_PIXELS for the photo target's big photos).
# Fails when any target finds a crash, a leak, an input that takes over 1 s, or one that needs
# over 512 MB. What the targets learn is kept in build/fuzz/corpus/<target> and used by the next
# run; a failing input is saved in build/fuzz/findings/ and replayed with
#   build/fuzz/fuzz/fuzz_<target> build/fuzz/findings/<file>
# libFuzzer's random draws start from a fixed seed, printed; CD_TEST_SEED=N (1 to 4294967295)
# draws others, as in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
    --)
        shift
        extra=("$@")
        break
        ;;
    --time)
        seconds=$2
        shift 2
        ;;
    photo | settings | inttext)
        targets+=("$1")
        shift
        ;;
    *)
        echo "usage: scripts/fuzz.sh [--time SECONDS] [photo|settings|inttext ...] [-- FLAG...]" >&2
        exit 2
        ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(photo settings inttext)
# libFuzzer reads a seed of 0 as one of its own choosing.
seed=${CD_TEST_SEED:-20261223}
if ! [[ $seed =~ ^[0-9]+$ ]] || [ "$seed" -lt 1 ] || [ "$seed" -gt 4294967295 ]; then
    echo "scripts/fuzz.sh: CD_TEST_SEED takes a whole number from 1 to 4294967295" >&2
    exit 2
fi
echo "fuzz seed: CD_TEST_SEED=$seed"
# libFuzzer reads a total time of 0 as no limit at all.
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "scripts/fuzz.sh: --time takes a whole number of seconds, at least 1" >&2
    exit 2
fi

build=build/fuzz # the fuzz preset's folder
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
bash scripts/make-corpus.sh "$build" "$build/seeds"

# The quarantine of freed memory is kept small so that it does not count towards the 512 MB.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/findings" "$build/logs"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    dict=()
    [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
    "$build/fuzz/fuzz_$t" "${dict[@]}" -max_total_time="$seconds" -seed="$seed" -timeout=1 -rss_limit_mb=512 \
        -malloc_limit_mb=512 -detect_leaks=1 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t-" "${extra[@]}" "$build/corpus/$t" "$build/seeds/$t" \
        >"$build/logs/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
        # Fork mode prints no final statistics, only progress lines "#<inputs>: ...".
        [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$build/logs/$t.log" | tail -n 1 | tr -d '#')
        echo "fuzz $t: ${runs:-?} inputs in ${seconds} s, nothing found"
    else
        failed=1
        echo "fuzz $t: FAILED (log $build/logs/$t.log); the end of its log:"
        grep -v '^#[0-9]' "$build/logs/$t.log" | tail -n 60
    fi
done
exit "$failed"
