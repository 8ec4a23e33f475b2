#!/usr/bin/env bash
# Builds the whole project in Debug with warnings as errors and runs every test through ctest.
# The tests that need a real X server get one: an Xvfb started here for the length of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCD_WERROR=ON -DCD_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"

# A private X server for the real-display tests.
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
export DISPLAY="$display"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
