#!/usr/bin/env bash
# Builds the Debian package orni415_<version>_amd64.deb from a clean tree:
#   ./scripts/package.sh [OUTPUT_DIR]      (default: the top of the tree)
# It configures a fresh build folder for /usr, builds only what is installed
# and runs `cpack -G DEB`, then lintian when it is installed. Prints the
# package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=${1:-$top}
build=${ORNI_PACKAGE_BUILD:-$top/build-package}
jobs=${ORNI_JOBS:-$(nproc)}

./scripts/setup.sh >&2
rm -rf "$build"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF "${launcher[@]}" >&2
cmake --build "$build" -j "$jobs" --target orni_install_parts >&2
(cd "$build" && cpack -G DEB -B "$build/deb" >&2)
mkdir -p "$out"
deb=$(ls "$build"/deb/orni415_*_amd64.deb)
cp "$deb" "$out/"
# A developer's check, not a step of the tests: lintian's view of the
# package when lintian is installed (README, "The Debian package").
if command -v lintian >/dev/null; then
    echo "lintian $(basename "$deb"):" >&2
    lintian --tag-display-limit 0 "$deb" >&2 || echo "lintian reports errors" >&2
fi
echo "$out/$(basename "$deb")"
