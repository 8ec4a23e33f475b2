#!/bin/sh
# Every function of ours that a module takes from the program loading it is exported by each
# program, so that loading the module cannot fail on a symbol the linker left out of one.
#   check-module-symbols.sh PROGRAM... -- MODULE...
fail() { echo "FAIL: $*" >&2; exit 1; }
programs=
while [ $# -gt 0 ] && [ "$1" != -- ]; do programs="$programs $1"; shift; done
[ "$1" = -- ] || fail "usage: check-module-symbols.sh PROGRAM... -- MODULE..."
shift
dir=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$dir"' EXIT
for module in "$@"; do
    # Our own names are those in namespace cd (mangled _ZN2cd, _ZNK2cd, ...).
    nm -D --undefined-only "$module" | awk '{ print $2 }' | grep '^_ZN[KVR]*2cd' | sort -u \
        >"$dir/needed" || true
    for program in $programs; do
        nm -D --defined-only "$program" | awk '{ print $3 }' | sort -u >"$dir/exported"
        missing=$(comm -23 "$dir/needed" "$dir/exported" | c++filt)
        [ -z "$missing" ] || fail "$program does not export what $module needs: $missing"
    done
done
echo ok
