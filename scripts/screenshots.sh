#!/usr/bin/env bash
# Takes a picture of the panel connected to the simulated relay in demo mode,
# on a virtual X screen, for a look by eye.
#
#   scripts/screenshots.sh [picture.png]      (default screenshots/panel.png)
#
# Needs xvfb (xvfb-run) and imagemagick (import). ORNI_BUILD names the build
# folder (default build); it is configured and built when the programs are missing.
# ORNI_SCREEN sets the virtual screen's size (default 1600x1200).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/screenshots/panel.png}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
build=${ORNI_BUILD:-$root/build}
wait_s=${ORNI_SCREENSHOT_WAIT:-8}

for tool in xvfb-run import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (apt-get install xvfb imagemagick)" >&2; exit 1; }
done

panel="$build/ui/CPL_ORNI415-07"
sim="$build/tools/sim/orni415-sim"
ctl="$build/cli/orni415ctl"
if [ ! -x "$panel" ] || [ ! -x "$sim" ] || [ ! -x "$ctl" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target CPL_ORNI415-07 orni415-sim orni415ctl
fi

work=$(mktemp -d)
. "$root/scripts/sim-relay.sh"
trap 'stop_sim_relay; rm -rf "$work"' EXIT

# The relay on a free port: its READY line names it.
start_sim_relay "$sim" 0 "$work" --demo || exit 1
port=$SIM_PORT

profile="$work/profile"
mkdir -p "$profile" "$(dirname "$out")"
"$ctl" demo-profile --dir "$profile" --tcp "127.0.0.1:$port"

# On the virtual screen: the panel, a pause for its splash and first values,
# the picture, then SIGTERM, which closes the panel in order.
cat >"$work/shoot.sh" <<'INNER'
#!/usr/bin/env bash
set -u
panel=$1 out=$2 wait_s=$3
"$panel" -copy &
pid=$!
sleep "$wait_s"
if ! kill -0 "$pid" 2>/dev/null; then
    echo "screenshots: the panel ended early" >&2
    exit 1
fi
import -window root "$out"
rc=$?
kill -TERM "$pid"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -KILL "$pid" 2>/dev/null && echo "screenshots: the panel had to be killed" >&2
wait "$pid" 2>/dev/null
exit $rc
INNER
chmod +x "$work/shoot.sh"
mkdir -m 700 "$work/runtime"
XDG_CONFIG_HOME="$profile" XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-screen 0 ${ORNI_SCREEN:-1600x1200}x24" "$work/shoot.sh" "$panel" "$out" "$wait_s"
echo "$out"
