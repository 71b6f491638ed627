#!/usr/bin/env bash
# Installs what building, testing and running the panel needs (Debian 12).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    clang libclang-rt-14-dev llvm clang-tidy clang-format clazy
    qt6-base-dev qt6-svg-dev qt6-translations-l10n libqt6svg6
    libsodium-dev libmodbus-dev libxlsxwriter-dev libpaho-mqtt-dev
    mosquitto mosquitto-clients openssl
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-xlrd gnumeric socat systemd xvfb xauth imagemagick dbus
    fonts-dejavu-core locales
    dpkg-dev file scdoc man-db desktop-file-utils appstream
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A Russian locale (decimal comma) so the tests show numbers keep their point.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 || echo "setup: no ru_RU.UTF-8 locale; locale tests will be skipped" >&2
fi
