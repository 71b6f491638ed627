#!/usr/bin/env bash
# Sets up, builds and starts the panel on the bundled simulated relay, with a
# demo profile of its own so the user's settings are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Нет дисплея: панели нужен графический сеанс (DISPLAY или WAYLAND_DISPLAY не заданы)." >&2
    echo "No display: the panel needs a graphical session (run it on a desktop, or under xvfb-run)." >&2
    exit 1
fi
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target CPL_ORNI415-07 orni415-sim orni415ctl

port=${ORNI_DEMO_PORT:-1502}
profile="$root/demo-profile"
mkdir -p "$profile"
"$root/build/tools/sim/orni415-sim" --demo --no-stdin --tcp "127.0.0.1:$port" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
"$root/build/cli/orni415ctl" demo-profile --dir "$profile" --tcp "127.0.0.1:$port"
# The panel connects at once: let the relay come up first.
for _ in $(seq 50); do
    "$root/build/cli/orni415ctl" identify --tcp "127.0.0.1:$port" --retries 1 >/dev/null 2>&1 && break
    kill -0 "$sim" 2>/dev/null || { echo "orni415-sim did not start (port $port busy? set ORNI_DEMO_PORT)" >&2; exit 1; }
    sleep 0.1
done
XDG_CONFIG_HOME="$profile" "$root/build/ui/CPL_ORNI415-07" -copy
