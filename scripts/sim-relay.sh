# Sourced by demo.sh and screenshots.sh: starts the simulated relay on
# 127.0.0.1 and waits for its READY line, so that what follows talks to this
# relay and to no other program that happens to hold the port.
#
#   start_sim_relay SIM PORT WORK [OPTIONS...]   PORT 0 picks a free port
#   ... "$SIM_PORT" ...
#   stop_sim_relay
#
# start_sim_relay sets SIM_PID and SIM_PORT; when the relay does not come up
# within 10 s it says why on standard error, stops what it started and
# returns 1. WORK is a folder for the relay's output.

SIM_PID=
SIM_PORT=

start_sim_relay() {
    local sim=$1 port=$2 work=$3
    shift 3
    SIM_PORT=
    # Fresh files made here, before the relay starts: the background child
    # opens its output only when it runs, and until then a reused sim.out
    # would still show an earlier relay's READY line. A relay of an earlier
    # run that still holds the old file writes into the removed one.
    rm -f "$work/sim.out" "$work/sim.err"
    : >"$work/sim.out"
    : >"$work/sim.err"
    "$sim" --no-stdin --tcp "127.0.0.1:$port" "$@" >>"$work/sim.out" 2>>"$work/sim.err" &
    SIM_PID=$!
    local _
    for _ in $(seq 100); do
        SIM_PORT=$(sed -n 's/^READY tcp 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
        # Ready only while the relay that printed it runs.
        if [ -n "$SIM_PORT" ] && kill -0 "$SIM_PID" 2>/dev/null; then
            return 0
        fi
        SIM_PORT=
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    local where="127.0.0.1:$port"
    [ "$port" = 0 ] && where="127.0.0.1 (свободный порт)"
    echo "Имитатор реле orni415-sim не запустился на $where." >&2
    [ -s "$work/sim.err" ] && cat "$work/sim.err" >&2
    [ "$port" = 0 ] || echo "Порт занят? Укажите другой в ORNI_DEMO_PORT или уберите переменную: тогда порт выбирается сам." >&2
    echo "The simulated relay did not start on $where." >&2
    stop_sim_relay
    return 1
}

stop_sim_relay() {
    if [ -n "$SIM_PID" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
        SIM_PID=
    fi
}
