#!/bin/sh
# An install of a build that lacks one of its programs (here the window and the manual pages
# are built, the publisher is not, as after building only the window) refuses before the first
# file, naming what is missing, and leaves the prefix as it was: nothing at all.
# Usage: check-install-refuses.sh <source folder> <built corvane-dravel>
set -u

source=$1
window=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake -S "$source" -B "$dir/build" -DCD_BUILD_TESTS=OFF -DCD_BUILD_BENCH=OFF >"$dir/log" 2>&1 ||
    fail "configure: $(cat "$dir/log")"
cmake --build "$dir/build" --target man >"$dir/log" 2>&1 || fail "the manual pages: $(cat "$dir/log")"
cp "$window" "$dir/build/corvane-dravel"
if cmake --install "$dir/build" --prefix "$dir/prefix" >"$dir/log" 2>&1; then
    fail "the install of a build without the publisher went through"
fi
grep -q 'Nothing installed' "$dir/log" || fail "the refusal does not say so: $(cat "$dir/log")"
grep -q 'publisher/corvane-dravel-publish' "$dir/log" || fail "the refusal does not name the publisher: $(cat "$dir/log")"
grep -q "cmake --build" "$dir/log" || fail "the refusal does not say how to build it"
[ ! -e "$dir/prefix" ] || fail "the refused install left: $(find "$dir/prefix")"
echo ok
