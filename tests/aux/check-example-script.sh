#!/bin/sh
# Checks the example upload script: it carries no credentials, is written defensively, and
# really uploads the configured image with curl taking the login from ~/.netrc.
set -eu

script=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Comment lines may explain ~/.netrc; only code counts here.
code=$(grep -v '^[[:space:]]*#' "$script")

printf '%s\n' "$code" | grep -Eq -- '(^|[[:space:]])(-u|--user)([[:space:]=]|$)' &&
    fail "credentials on the curl command line"
printf '%s\n' "$code" | grep -Eq '://[^/@[:space:]"]+:[^/@[:space:]"]*@' &&
    fail "user:password in a URL"
printf '%s\n' "$code" | grep -Eiq '^[[:space:]]*[a-z_]*(pass|pwd|secret)[a-z_]*=' &&
    fail "a password variable"
printf '%s\n' "$code" | grep -Eq '^[[:space:]]*set -eu([[:space:]]|$)' || fail "no 'set -eu'"
printf '%s\n' "$code" | grep -Eq '(^|[;&|[:space:]])eval([[:space:]]|$)' && fail "uses eval"
printf '%s\n' "$code" | grep -q -- '--netrc' || fail "curl without --netrc"

# Run it against a fake curl, with the two settings pointed at a test image whose path has a
# blank and a glob character, so unquoted use would show.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/im ages"
image="$work/im ages/final*.jpg"
printf 'jpeg' >"$image"
cat >"$work/bin/curl" <<'FAKE'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$CURL_ARGS"
FAKE
chmod +x "$work/bin/curl"
url="ftp://host.example/dir/"
sed -e "s|^IMMAGINE=.*|IMMAGINE=\"$image\"|" -e "s|^DESTINAZIONE=.*|DESTINAZIONE=\"$url\"|" \
    "$script" >"$work/ftpCaricaImm.bat"

(cd "$work" && PATH="$work/bin:$PATH" CURL_ARGS="$work/args" sh ./ftpCaricaImm.bat) ||
    fail "the script failed with an existing image"
grep -qx -- '--netrc' "$work/args" || fail "curl not given --netrc"
grep -qx -- '--upload-file' "$work/args" || fail "curl not given --upload-file"
grep -qxF -- "$image" "$work/args" || fail "image path not passed as one argument"
grep -qxF -- "$url" "$work/args" || fail "URL not passed as one argument"

rm -f "$work/args" "$image"
if (cd "$work" && PATH="$work/bin:$PATH" CURL_ARGS="$work/args" sh ./ftpCaricaImm.bat) \
    2>/dev/null; then
    fail "a missing image did not fail"
fi
[ ! -e "$work/args" ] || fail "curl was run without an image"
echo "example upload script: ok"
