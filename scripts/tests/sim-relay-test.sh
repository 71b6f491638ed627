#!/usr/bin/env bash
# The demo's relay is its own: on a port another program holds it stops with
# a message, and without a port named it takes a free one and says which.
#   sim-relay-test.sh PATH/TO/orni415-sim
set -uo pipefail
sim=$1
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/sim-relay.sh"
work=$(mktemp -d)
other=
cleanup() {
    stop_sim_relay
    if [ -n "$other" ]; then
        kill -TERM "$other" 2>/dev/null
        wait "$other" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Another program on a port: here another relay, on a free port of its own.
mkdir "$work/other" "$work/demo"
"$sim" --no-stdin --tcp 127.0.0.1:0 >"$work/other/out" 2>&1 &
other=$!
taken=
for _ in $(seq 100); do
    taken=$(sed -n 's/^READY tcp 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/other/out")
    [ -n "$taken" ] && break
    sleep 0.1
done
[ -n "$taken" ] || { echo "FAIL: the other relay did not start" >&2; exit 1; }

# port asked for | starts | what the messages must say
cases=(
    "$taken|no|не запустился на 127.0.0.1:$taken"
    "0|yes|"
    "no-such-port|no|не запустился"
)
for c in "${cases[@]}"; do
    IFS='|' read -r port starts says <<<"$c"
    # What an earlier run left behind is never taken for this relay's answer.
    echo "READY tcp 127.0.0.1:$taken" >"$work/demo/sim.out"
    echo "READY tcp 127.0.0.1:$taken" >"$work/demo/sim.err"
    if start_sim_relay "$sim" "$port" "$work/demo" --demo 2>"$work/err"; then
        [ "$starts" = yes ] || fail "port $port: started on $SIM_PORT"
        [ -n "$SIM_PORT" ] && [ "$SIM_PORT" != 0 ] && [ "$SIM_PORT" != "$taken" ] ||
            fail "port $port: the relay is on '$SIM_PORT'"
        kill -0 "$SIM_PID" 2>/dev/null || fail "port $port: the relay is not running"
        stop_sim_relay
    else
        [ "$starts" = no ] || fail "port $port: did not start: $(cat "$work/err")"
        grep -qF "$says" "$work/err" || fail "port $port: message '$(cat "$work/err")' lacks '$says'"
        [ -z "$SIM_PID" ] || fail "port $port: the relay was left running"
    fi
done
kill -0 "$other" 2>/dev/null || fail "the other program's relay was stopped"
[ "$failures" -eq 0 ] && echo "sim-relay: all cases pass"
exit $((failures > 0))
