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
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
