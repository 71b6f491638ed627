#!/usr/bin/env bash
# Builds ORNI415DLL.dll (64-bit Windows) from the library's sources with
# MinGW-w64, and its Windows test programs:
#   ./scripts/build-windows-dll.sh        -> build-windows/bin/ORNI415DLL.dll
# with its import library build-windows/link/ORNI415DLL.dll.a and the header
# link/include/ORNI415DLL.h. Needs g++-mingw-w64-x86-64 (Debian). ORNI_WIN_BUILD
# names the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORNI_WIN_BUILD:-$PWD/build-windows}
jobs=${ORNI_JOBS:-$(nproc)}
command -v x86_64-w64-mingw32-g++-posix >/dev/null || {
    echo "build-windows-dll: x86_64-w64-mingw32-g++-posix is missing (apt-get install g++-mingw-w64-x86-64)" >&2
    exit 1
}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNI_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
echo "$build/bin/ORNI415DLL.dll"
