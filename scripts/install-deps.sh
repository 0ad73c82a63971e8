#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need.
set -euo pipefail

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-tools-dev qt6-tools-dev-tools
    qt6-l10n-tools qt6-svg-dev qt6-5compat-dev qt6-translations-l10n libgl-dev
    libarchive-dev libarchive-tools p7zip-full xz-utils bzip2 gzip zip unzip
    libssl-dev libsecret-1-dev libxcb1-dev
    libcurl4-openssl-dev python3-pyftpdlib tinyproxy nginx openssl curl
    libxml2-utils tmux util-linux python3 coreutils time sudo strace
    # A Secret Service on a private session bus for the credential tests:
    # the desktop keyring's daemon, secret-tool to look at what it holds and
    # gdbus to lock it.
    dbus dbus-daemon gnome-keyring libsecret-tools libglib2.0-bin
    # A real X server for the test of a start on a display that answers.
    xvfb
)

bash "$(dirname "$0")/apt-install.sh" "${PACKAGES[@]}"
