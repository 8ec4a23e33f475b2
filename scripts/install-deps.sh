#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need. Does nothing when
# they are all present. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libjpeg62-turbo-dev
    libgtest-dev libgmock-dev googletest
    fonts-liberation
    xvfb xauth xdotool x11-utils imagemagick
    # The real-display tests hold a connection to the X server of their own.
    libxcb1-dev
    # A window manager, so that a test sees the windows placed by their frames.
    openbox
    desktop-file-utils libxml2-utils
    # The fuzz build: clang with its fuzzer and sanitizer runtimes; llvm-symbolizer for
    # readable sanitizer reports.
    clang libclang-rt-14-dev llvm
    # The publisher: sd_notify for its service unit, and systemd-analyze to check the unit.
    libsystemd-dev systemd
    # A fast hash of a photo's bytes, to tell a re-sent frame from a new one.
    libxxhash-dev
    # The format check.
    clang-format
    # A small FTP server, for the test of the example upload script.
    python3-pyftpdlib
    # The manual pages: scdoc writes them, mandoc checks them, man-db shows them.
    scdoc mandoc man-db
    # A user-space file system for the folder index's test (events do not tell it all).
    bindfs
    # The built-in uploader: libcurl (FTP, FTPS, HTTP, WebDAV, S3) with OpenSSL's hash for the
    # S3 signature, and OpenSSH's sftp client; the tests' servers on loopback: sshd, nginx
    # with its DAV methods, pyftpdlib's TLS (above) over python3-openssl, certificates made
    # by openssl, and node for the S3 server installed below.
    libcurl4-openssl-dev libssl-dev openssh-client openssh-server nginx-light python3-openssl
    openssl nodejs
    # The day's time-lapse: H.264 (libx264 comes with Debian's libavcodec) in MP4; ffmpeg's
    # ffprobe reads the videos back in the tests, ffmpeg itself is the benchmark's yardstick.
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
    # The benchmarks: the shell pipeline the publisher's --once is measured against (djpeg,
    # cjpeg from libjpeg-turbo-progs; pamcut, pamscale, pnmpaste from netpbm) and strace, to
    # see which files a start opens.
    libjpeg-turbo-progs netpbm strace
    # The status page's HTTP server; the tests check its metrics with promtool and a real
    # Prometheus, and load its page in headless Chromium.
    libmicrohttpd-dev prometheus chromium
)
# Debian's npm, unless node came with its own (a NodeSource install bundles it).
command -v npm >/dev/null 2>&1 || packages+=(npm)

# The S3 server of the uploader's tests, from npm, into build/s3rver of the checkout (the
# tests look for it there). Pinned, so every machine tests against the same server.
install_s3rver() {
    local here
    here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    if [ ! -x "$here/build/s3rver/node_modules/.bin/s3rver" ]; then
        mkdir -p "$here/build/s3rver"
        npm install --no-audit --no-fund --prefix "$here/build/s3rver" s3rver@3.7.1
    fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    install_s3rver
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_s3rver
