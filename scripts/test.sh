#!/usr/bin/env bash
# Checks the sources' layout (clang-format) and include directions, then builds and tests the
# project three ways, each in its own build folder:
#   build/test   Debug with warnings as errors; every test through ctest.
#   build/asan   the same suite and program built with AddressSanitizer and
#                UndefinedBehaviorSanitizer: a memory fault, undefined behaviour or a leak fails
#                the test that caused it.
#   build/fuzz   the fuzz targets (clang's libFuzzer), each run for a bounded time from the seed
#                corpus (scripts/fuzz.sh; CD_FUZZ_TIME seconds each, 60 unless set).
# The tests that need a real X server get one: an Xvfb started here for the length of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

stage_start=$SECONDS
timings=()
stage_done() {
    timings+=("$(printf '%-28s %4d s' "$1" $((SECONDS - stage_start)))")
    stage_start=$SECONDS
}
report_timings() {
    echo "== stage timings"
    printf '   %s\n' "${timings[@]}"
}

# The presets (CMakePresets.json) name the folders: dev is build/test, sanitizers build/asan.
build=build/test
cmake --preset dev
# The sources must be laid out as .clang-format says before anything is built.
cmake --build --preset dev --target format-check
# Each folder includes only the folders below it (docs/layers.txt).
python3 scripts/check-includes.py
stage_done "format and include checks"
cmake --build --preset dev -j "$(nproc)"
stage_done "debug build"

# A private X server for the real-display tests. An X server resets when its last client
# leaves, refusing connections meanwhile; between two tests nobody is connected, so it is told
# not to.
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
Xvfb "$display" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
export DISPLAY="$display"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
stage_done "debug tests"

asan=build/asan
cmake --preset sanitizers
cmake --build --preset sanitizers -j "$(nproc)"
stage_done "sanitizer build"

# Inherited by every test and by the program the real-display tests start. A leak makes the
# process exit non-zero, so its test fails; the suppressions cover uninstrumented system
# libraries only.
(
    export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ctest --test-dir "$asan" --output-on-failure -j "$(nproc)" --timeout 300
)
stage_done "sanitizer tests"

bash scripts/fuzz.sh --time "${CD_FUZZ_TIME:-60}"
stage_done "fuzz build and runs"

report_timings
