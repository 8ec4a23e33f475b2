#!/bin/sh
# --help and --version of the window print their text on stdout and end with 0 without opening
# anything: no display is used, even where DISPLAY names one that is not there.
# Usage: check-command-line.sh <built corvane-dravel> <version>
set -u

program=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The display named does not exist: a program that tried to open a window would fail on it.
for display in unset ':4711'; do
    for case in '--help|^Usage: corvane-dravel ' '-h|^Usage: corvane-dravel ' \
        "--version|^corvane-dravel $version\$" "--version --help|^Usage: corvane-dravel "; do
        args=${case%%|*}
        expected=${case#*|}
        if [ "$display" = unset ]; then
            # shellcheck disable=SC2086 # the arguments are words on purpose
            env -u DISPLAY -u WAYLAND_DISPLAY "$program" $args >"$dir/out" 2>"$dir/err"
        else
            # shellcheck disable=SC2086
            env -u WAYLAND_DISPLAY DISPLAY="$display" "$program" $args >"$dir/out" 2>"$dir/err"
        fi
        status=$?
        [ "$status" -eq 0 ] || fail "'$args' (DISPLAY $display) ended with $status: $(cat "$dir/err")"
        [ -s "$dir/err" ] && fail "'$args' (DISPLAY $display) wrote on stderr: $(cat "$dir/err")"
        head -n 1 "$dir/out" | grep -q "$expected" ||
            fail "'$args' (DISPLAY $display) printed: $(cat "$dir/out")"
    done
done
# The help names the settings file and the publisher, where a new user looks next.
env -u DISPLAY "$program" --help | grep -q 'CorDravelconfig.INI' || fail "--help does not name the settings file"
env -u DISPLAY "$program" --help | grep -q 'corvane-dravel-publish' || fail "--help does not name the publisher"
# Anything else still needs a display, as before.
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --bogus >/dev/null 2>&1
[ $? -eq 2 ] || fail "without a display the program did not refuse with status 2"
echo ok
