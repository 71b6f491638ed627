#!/usr/bin/env bash
# Builds ORNI415DLL.dll with MinGW-w64 and runs its tests under Wine: the
# exports against the header, the serial half against a scripted port, and
# the C conformance program against orni415-sim over loopback TCP.
#   ./scripts/test-windows-dll.sh
# Installs the cross tools and Wine when missing (apt-get, as root or through
# sudo). Exits 77 with a line saying so when they cannot be had. ORNI_BUILD
# names the Linux build folder that holds orni415-sim (default build; the
# simulator alone is built there when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${ORNI_BUILD:-$root/build}
wbuild=${ORNI_WIN_BUILD:-$root/build-windows}

have_tools() { command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; }
if ! have_tools; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends \
        g++-mingw-w64-x86-64 wine wine64; } >&2 || true
fi
if ! have_tools; then
    echo "test-windows-dll: SKIPPED: MinGW-w64 or Wine cannot be installed here"
    exit 77
fi

sim=$build/tools/sim/orni415-sim
if [ ! -x "$sim" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target orni415-sim
fi

ORNI_WIN_BUILD=$wbuild ./scripts/build-windows-dll.sh >/dev/null

# A Wine prefix of our own, made once, without the optional Mono and Gecko.
export WINEPREFIX=${WINEPREFIX:-$wbuild/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true

ORNI_SIM=$sim ctest --test-dir "$wbuild" --output-on-failure --timeout 300 -V 2>&1 | grep -vE '^(UpdateCTestConfiguration|Parse|Add|Constructing|Checking|Test project|Updating|Internal ctest)' 
exit "${PIPESTATUS[0]}"
