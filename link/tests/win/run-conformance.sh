#!/usr/bin/env bash
# run-conformance.sh CONFORMANCE.exe
# Starts three orni415-sim (firmware 31; every answer exception 2; silent) on
# free loopback ports and runs the Windows conformance program under Wine
# against them. ORNI_SIM names the simulator; without it the test is skipped (77).
set -u
exe=$1
sim=${ORNI_SIM:-}
wine=${ORNI_WINE:-wine}
[ -n "$sim" ] && [ -x "$sim" ] || { echo "ORNI_SIM does not name a built orni415-sim: skipped"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
start() {   # start NAME ARGS...: the port on stdout
    local name=$1; shift
    "$sim" --tcp 127.0.0.1:0 --no-stdin "$@" > "$work/$name" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do
        grep -q '^READY tcp' "$work/$name" && break
        sleep 0.05
    done
    sed -n 's/^READY tcp .*:\([0-9]*\)$/\1/p' "$work/$name"
}
port=$(start plain --firmware 31)
exc=$(start exception --exception 2)
silent=$(start silent --silent)
if [ -z "$port" ] || [ -z "$exc" ] || [ -z "$silent" ]; then
    echo "a simulator did not start"; cat "$work"/*; exit 1
fi
cd "$(dirname "$exe")"
WINEDEBUG=-all "$wine" "$exe" "$port" "$exc" "$silent"
