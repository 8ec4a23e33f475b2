#!/bin/sh
# The include check passes on the tree as it is, and fails, naming the file and the line, on an
# include planted against docs/layers.txt in a copy of it.
# Usage: check-includes-test.sh <source dir>
set -eu

src=$1
check="$src/scripts/check-includes.py"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

python3 "$check" "$src" || fail "the tree itself breaks docs/layers.txt"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# plant FILE LINE INCLUDE EXPECTED: the copy with INCLUDE put at LINE of FILE must fail, and
# say EXPECTED.
plant() {
    rm -rf "$tmp/tree"
    mkdir -p "$tmp/tree"
    (cd "$src" && tar cf - docs/layers.txt $(sed -n 's/^\([a-z/]*\):.*/\1/p' docs/layers.txt)) |
        (cd "$tmp/tree" && tar xf -)
    sed -i "$2i #include \"$3\"" "$tmp/tree/$1"
    if python3 "$check" "$tmp/tree" >"$tmp/out" 2>&1; then
        fail "an include of $3 in $1 passed the check"
    fi
    grep -qF "$4" "$tmp/out" || fail "the check did not say '$4': $(cat "$tmp/out")"
}
# Upwards: the file names read from the journal.
plant files/PhotoFile.h 3 reporting/Journal.h "files/PhotoFile.h:3: files/ may not include reporting/"
# Back again between two folders that one includes already: selection from the cycle.
plant selection/Scan.h 4 cycle/UpdateCycle.h "selection/Scan.h:4: selection/ may not include cycle/"
# The core reaching for a widget.
plant cycle/UpdateCycle.cpp 2 platform/widgets/Form.h "cycle/UpdateCycle.cpp:2: cycle/ may not include platform/widgets/"
# A test's helper in production code.
plant publisher/Publisher.cpp 2 support/TempDir.h "publisher/Publisher.cpp:2: includes \"support/TempDir.h\", which is no folder"
echo "include check: the tree passes, planted includes fail"
