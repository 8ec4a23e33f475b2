#!/bin/sh
# Checks the example upload script: it carries no credentials, is written defensively, and
# really uploads the configured image with curl taking the login from ~/.netrc, under a
# temporary name that is renamed into place once the image is whole (FTP and SFTP), cleaning
# up after a failure. The commands are checked on a fake curl, and the upload is also made
# with the real curl to a local FTP server when python3-pyftpdlib is installed.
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
# blank and a glob character, so unquoted use would show. The fake records each call's
# arguments, one a line, in $CURL_ARGS.1, .2, ...; with CURL_FAIL set its first call fails.
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bin" "$work/im ages"
image="$work/im ages/final*.jpg"
printf 'jpeg' >"$image"
cat >"$work/bin/curl" <<'FAKE'
#!/bin/sh
n=1
while [ -e "$CURL_ARGS.$n" ]; do n=$((n + 1)); done
for a in "$@"; do printf '%s\n' "$a"; done >"$CURL_ARGS.$n"
[ -z "${CURL_FAIL:-}" ] || [ "$n" -gt 1 ] || exit 22
FAKE
chmod +x "$work/bin/curl"
configure() { # destination URL -> $work/ftpCaricaImm.bat
    sed -e "s|^IMMAGINE=.*|IMMAGINE=\"$image\"|" -e "s|^DESTINAZIONE=.*|DESTINAZIONE=\"$1\"|" \
        "$script" >"$work/ftpCaricaImm.bat"
}
run_fake() {
    rm -f "$work"/args.*
    (cd "$work" && PATH="$work/bin:$PATH" CURL_ARGS="$work/args" sh ./ftpCaricaImm.bat)
}
# The line that follows the first line equal to $1 in file $2.
after() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$2"; }
line_of() { grep -nxF -- "$1" "$2" | head -n 1 | cut -d: -f1; }

url="ftp://host.example/dir/"
configure "$url"
run_fake || fail "the script failed with an existing image"
args="$work/args.1"
[ ! -e "$work/args.2" ] || fail "curl run more than once for one upload"
grep -qx -- '--netrc' "$args" || fail "curl not given --netrc"
[ "$(after --upload-file "$args")" = "$image" ] || fail "image path not passed as one argument"
# The upload goes to a temporary name beside the final one, renamed into place after the
# transfer: a visitor never downloads half an image.
target=$(tail -n 1 "$args")
temp=${target#"$url"}
[ "$target" = "$url$temp" ] || fail "upload not into the destination folder: $target"
case "$temp" in
.final\*.jpg.*.tmp) ;;
*) fail "upload not to a temporary name: $target" ;;
esac
grep -qxF -- "-RNFR $temp" "$args" || fail "no rename from the temporary name after the transfer"
grep -qxF -- "-RNTO final*.jpg" "$args" || fail "no rename to the final name after the transfer"
[ "$(line_of "-RNFR $temp" "$args")" -lt "$(line_of "-RNTO final*.jpg" "$args")" ] ||
    fail "RNTO before RNFR"

# SFTP: OpenSSH's sftp in batch mode, the host key checked, an ed25519 key; the image goes
# to a temporary name and "rename" (sftp's posix-rename) replaces the old one in one step,
# never removed first. A fake sftp records its arguments and its batch file.
cat >"$work/bin/sftp" <<'FAKE'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$SFTP_ARGS"
while [ $# -gt 0 ]; do
    if [ "$1" = -b ]; then cp "$2" "$SFTP_ARGS.batch"; fi
    shift
done
FAKE
chmod +x "$work/bin/sftp"
rm -f "$work"/args.*
configure "sftp://cam@host.example:2222/srv/www/cam.jpg"
(cd "$work" && PATH="$work/bin:$PATH" SFTP_ARGS="$work/sftp" sh ./ftpCaricaImm.bat) ||
    fail "the script failed with an sftp destination"
[ ! -e "$work/args.1" ] || fail "sftp: curl used instead of OpenSSH's sftp"
for want in BatchMode=yes StrictHostKeyChecking=yes; do
    grep -qx -- "$want" "$work/sftp" || fail "sftp: not run with $want"
done
[ "$(after -i "$work/sftp")" = "$HOME/.ssh/id_ed25519" ] || fail "sftp: not the ed25519 key"
[ "$(after -P "$work/sftp")" = 2222 ] || fail "sftp: the port is not passed"
[ "$(after -- "$work/sftp")" = cam@host.example ] || fail "sftp: the host is not after --"
put=$(grep '^put ' "$work/sftp.batch") || fail "sftp: no put"
case "$put" in
'put "'*'" "/srv/www/.cam.jpg.'*'.tmp"') ;;
*) fail "sftp: not put to a temporary name: $put" ;;
esac
temp=${put##* \"}
temp=${temp%\"}
grep -qxF -- "rename \"$temp\" \"/srv/www/cam.jpg\"" "$work/sftp.batch" ||
    fail "sftp: no rename into place"
grep -q '^-*rm' "$work/sftp.batch" && fail "sftp: the old image is removed first"

# A failed upload tries to delete its temporary file, and the script fails.
configure "$url"
if CURL_FAIL=1 run_fake 2>/dev/null; then fail "a failed upload did not fail the script"; fi
temp=$(tail -n 1 "$work/args.1")
temp=${temp#"$url"}
[ -e "$work/args.2" ] || fail "no clean-up after a failed upload"
grep -qxF -- "-DELE $temp" "$work/args.2" || fail "the clean-up does not delete $temp"
[ "$(tail -n 1 "$work/args.2")" = "$url" ] || fail "the clean-up is not in the destination folder"

rm -f "$work"/args.* "$image"
if run_fake 2>/dev/null; then fail "a missing image did not fail"; fi
[ ! -e "$work/args.1" ] || fail "curl was run without an image"

# The same against a real FTP server on this machine, with the real curl: the image arrives
# whole under its own name, replaces the previous one, only ever written under a temporary name
# (the server's log shows every command), and a failed rename leaves no temporary file.
if ! command -v curl >/dev/null 2>&1 || ! /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null; then
    echo "note: curl or python3-pyftpdlib missing; the upload was not tried against a server"
    echo "example upload script: ok"
    exit 0
fi
mkdir -p "$work/server/www" "$work/home"
cat >"$work/server.py" <<'PY'
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, logfile = sys.argv[1:4]
logging.basicConfig(filename=logfile, level=logging.DEBUG)
users = DummyAuthorizer()
users.add_user("utente", "segreta", root, perm="elradfmw")
FTPHandler.authorizer = users
server = FTPServer(("127.0.0.1", 0), FTPHandler)
with open(portfile + ".part", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(portfile + ".part", portfile)
server.serve_forever()
PY
/usr/bin/python3 "$work/server.py" "$work/server" "$work/port" "$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
    [ -e "$work/port" ] && break
    sleep 0.05
done
[ -e "$work/port" ] || fail "the local FTP server did not start"
printf 'machine 127.0.0.1 login utente password segreta\n' >"$work/home/.netrc"
chmod 600 "$work/home/.netrc"
configure "ftp://127.0.0.1:$(cat "$work/port")/www/"
upload() { (cd "$work" && HOME="$work/home" sh ./ftpCaricaImm.bat); }

# Every byte value, in an order drawn from a seed: a transfer that is not binary-safe shows.
bytes() {
    /usr/bin/python3 -c 'import random,sys; r = random.Random(int(sys.argv[2]))
sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(int(sys.argv[1]))))' "$1" "$2"
}
seed=${CD_TEST_SEED:-20261223}
echo "image bytes from CD_TEST_SEED=$seed"
bytes 200000 "$seed" >"$image"
upload || fail "upload to the local FTP server failed"
cmp -s "$image" "$work/server/www/final*.jpg" || fail "the uploaded image differs"
bytes 150000 "$((seed + 1))" >"$image"
upload || fail "second upload to the local FTP server failed"
cmp -s "$image" "$work/server/www/final*.jpg" || fail "the second upload did not replace the image"
[ "$(ls -A "$work/server/www")" = "final*.jpg" ] || fail "left on the server: $(ls -A "$work/server/www")"
stores=$(grep -o '<- STOR .*' "$work/server.log") || fail "no STOR in the server's log"
printf '%s\n' "$stores" | grep -qvx '<- STOR \.final\*\.jpg\.[0-9]*\.tmp' &&
    fail "written under a name other than a temporary one: $stores"
[ "$(grep -c '<- RNTO final\*\.jpg$' "$work/server.log")" -eq 2 ] || fail "not renamed into place twice"

# A folder in the way of the final name makes the rename fail.
rm "$work/server/www/final*.jpg"
mkdir "$work/server/www/final*.jpg"
if upload 2>/dev/null; then fail "a failed rename did not fail the script"; fi
[ "$(ls -A "$work/server/www")" = "final*.jpg" ] ||
    fail "a failed rename left on the server: $(ls -A "$work/server/www")"
echo "example upload script: ok (also against a local FTP server)"
