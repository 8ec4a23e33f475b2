#!/bin/sh
# Runs the example alert command against a fake sendmail and a fake curl, each recording its
# arguments (one per "[...]" block, so a newline inside one shows) and what it read, on a PATH
# holding nothing else but the tools the script may use. The message carries quotes, $(), ";"
# and a newline: it must arrive whole, and nothing in it may run (touch is on the PATH, so a
# command in the message that did run would leave its file).
set -eu

script=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tools" "$work/mail" "$work/web" "$work/none"
for tool in head uname cat touch; do
    ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
recorder='#!/bin/sh
for a in "$@"; do printf "[%s]\n" "$a"; done >"$RECORD.args"
cat >"$RECORD.stdin"
'
printf '%s' "$recorder" >"$work/mail/sendmail"
printf '%s' "$recorder" >"$work/mail/curl"
printf '%s' "$recorder" >"$work/web/curl"
chmod +x "$work/mail/sendmail" "$work/mail/curl" "$work/web/curl"

message="Nessuna \"foto\" 'nuova' \$(touch $work/ran) ; touch $work/ran2
seconda riga \`touch $work/ran3\`"
host=$(uname -n)

# sendmail first, when both are there.
PATH="$work/mail:$work/tools" RECORD="$work/rec" "$script" stale "$message" ||
    fail "the script failed with sendmail"
printf '[-i]\n[--]\n[webcam@example.org]\n' >"$work/expected"
cmp -s "$work/rec.args" "$work/expected" || fail "sendmail arguments: $(cat "$work/rec.args")"
printf 'To: webcam@example.org\nSubject: Corvane Dravel su %s: stale\nContent-Type: text/plain; charset=UTF-8\n\n%s\n' \
    "$host" "$message" >"$work/expected"
cmp -s "$work/rec.stdin" "$work/expected" || fail "mail text: $(cat "$work/rec.stdin")"

# curl when there is no sendmail.
rm -f "$work/rec.args" "$work/rec.stdin"
PATH="$work/web:$work/tools" RECORD="$work/rec" "$script" upload-failing "$message" ||
    fail "the script failed with curl"
printf '[%s]\n' --silent --show-error --fail --max-time 30 --data-urlencode "evento=upload-failing" \
    --data-urlencode "messaggio=$message" --data-urlencode "macchina=$host" \
    "https://example.org/allarme" >"$work/expected"
cmp -s "$work/rec.args" "$work/expected" || fail "curl arguments: $(cat "$work/rec.args")"

for f in ran ran2 ran3; do
    [ ! -e "$work/$f" ] || fail "the message was run ($f)"
done

# Neither: a clear failure.
if PATH="$work/none:$work/tools" "$script" stale "x" 2>"$work/err"; then
    fail "no sendmail and no curl, and no failure"
fi
grep -q sendmail "$work/err" || fail "no reason given: $(cat "$work/err")"
# Wrong use.
if PATH="$work/mail:$work/tools" RECORD="$work/rec" "$script" stale 2>/dev/null; then
    fail "one argument accepted"
fi
echo "example alert command: ok"
