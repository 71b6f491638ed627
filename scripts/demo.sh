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
# A build folder of its own (the "demo" preset, build-demo/), so that the
# demo and scripts/test.sh never reconfigure each other's build.
build="$root/build-demo"
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"

profile="$root/demo-profile"
mkdir -p "$profile"
work=$(mktemp -d)
. "$root/scripts/sim-relay.sh"
trap 'stop_sim_relay; rm -rf "$work"' EXIT
# A free port unless the user names one; the READY line tells which, so the
# panel connects to this relay and to no other program on the port.
start_sim_relay "$build/tools/sim/orni415-sim" "${ORNI_DEMO_PORT:-0}" "$work" --demo || exit 1
"$build/cli/orni415ctl" demo-profile --dir "$profile" --tcp "127.0.0.1:$SIM_PORT" >/dev/null
echo "Панель запущена на имитаторе реле orni415-sim: Modbus TCP 127.0.0.1:$SIM_PORT (профиль $profile)."
echo "Закройте панель, и имитатор остановится."
echo "The panel runs on the simulated relay at 127.0.0.1:$SIM_PORT; closing it stops the simulator."
status=0
XDG_CONFIG_HOME="$profile" "$build/ui/CPL_ORNI415-07" -copy || status=$?
stop_sim_relay
echo "Панель закрыта, имитатор реле остановлен."
exit $status
