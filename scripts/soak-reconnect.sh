#!/usr/bin/env bash
# Soak of the automatic reconnection (not part of the test suite):
#
#   scripts/soak-reconnect.sh [MINUTES [PERIOD_S]]     defaults 60 and 30
#
# Runs, on the simulated relay, the panel (offscreen, auto-connect, "reconnect"
# on) and `orni415ctl record` over TCP, and a second recorder over a
# pseudo-terminal of a second relay. Every PERIOD seconds one fault in turn:
# the TCP relay drops its connections, falls silent for a while, or is killed
# and restarted on its port; the serial relay falls silent, or is killed and
# its pseudo-terminal removed and made again. After each fault it waits for the
# links to come back and prints the threads and open files of each program and
# whether it is connected again. Ends with the figures' range and exit 1 when a
# program died, did not come back, or grew in threads or open files.
# Uses the programs in build/ (cmake --build build first).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:-60}
period=${2:-30}
sim=$root/build/tools/sim/orni415-sim
panel=$root/build/ui/CPL_ORNI415-07
ctl=$root/build/cli/orni415ctl
for p in "$sim" "$panel" "$ctl"; do
    [ -x "$p" ] || { echo "не найдено: $p (сначала cmake --build build)" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    exec 3>&- 4>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A relay on stdin from a fifo, so the script can send it faults.
# start_relay NAME FD ARGS...  (sets <NAME>_PID; waits for READY)
start_relay() {
    local name=$1 fd=$2
    shift 2
    rm -f "$work/$name.in"
    mkfifo "$work/$name.in"
    "$sim" "$@" <"$work/$name.in" >"$work/$name.out" 2>&1 &
    local pid=$!
    eval "exec $fd>\"$work/$name.in\""
    printf -v "${name}_PID" %s "$pid"
    for _ in $(seq 100); do
        grep -q '^READY' "$work/$name.out" && return 0
        sleep 0.1
    done
    echo "имитатор $name не запустился: $(cat "$work/$name.out")" >&2
    exit 2
}
say() { echo "$2" >&"$1"; }

start_relay tcp 3 --tcp 127.0.0.1:0 --demo
port=$(sed -n 's/^READY tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/tcp.out" | head -n1)
pty=$work/relay-pty
start_relay ser 4 --pty "$pty" --demo

# The panel's profile: "Modbus TCP" on the relay, auto-connect, reconnection on.
"$ctl" demo-profile --dir "$work/profile" --tcp "127.0.0.1:$port" >/dev/null
ini=$work/profile/Tarvel/CPL_ORNI415.ini
sed -i 's/^\[settings\]$/[settings]\nreconnect=1/' "$ini"
grep -q '^reconnect=1' "$ini" || { echo "профиль без reconnect=1: $ini" >&2; exit 2; }
cat >"$work/screen.json" <<'EOF'
{"screens": [{"name": "soak", "x": 0, "y": 0, "width": 1280, "height": 1024,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
EOF
mkdir -p "$work/runtime" "$work/data" && chmod 700 "$work/runtime"
QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json" XDG_CONFIG_HOME="$work/profile" \
    XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" "$panel" -copy >"$work/panel.log" 2>&1 &
panel_pid=$!
pids+=("$panel_pid")
XDG_CONFIG_HOME="$work/profile" "$ctl" --tcp "127.0.0.1:$port" --timeout 300 record --dir "$work/db-tcp" \
    >"$work/rec-tcp.out" 2>"$work/rec-tcp.log" &
rec_tcp=$!
pids+=("$rec_tcp")
XDG_CONFIG_HOME="$work/profile" "$ctl" --serial "$pty" --timeout 300 record --dir "$work/db-ser" \
    >"$work/rec-ser.out" 2>"$work/rec-ser.log" &
rec_ser=$!
pids+=("$rec_ser")

count() { ls "/proc/$1/$2" 2>/dev/null | wc -l; }
# Whether PID has an established TCP connection to the relay's port.
tcp_up() {
    local inodes
    inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | tr '\n' '|')
    [ -n "$inodes" ] || return 1
    awk -v port="$(printf '%04X' "$port")" -v inodes="|$inodes" '
        NR > 1 { split($3, r, ":"); if (r[2] == port && $4 == "01" && index(inodes, "|" $10 "|")) found = 1 }
        END { exit !found }' /proc/net/tcp
}
# Whether a recorder's log says it is connected since the last fault (its line count then).
rec_up() { [ "$(grep -c 'Подключен, прошивка' "$2")" -gt "$1" ]; }
# Waits up to 45 s for cond; prints the seconds it took, or "нет".
wait_up() {
    local start=$SECONDS
    while ! "$@"; do
        [ $((SECONDS - start)) -ge 45 ] && { echo "нет"; return 1; }
        sleep 0.5
    done
    echo "$((SECONDS - start))s"
}

printf 'Прогон %s мин, сбой каждые %s с; TCP-реле на порту %s, последовательное на %s\n' "$minutes" "$period" "$port" "$pty"
sleep 5
tcp_up "$panel_pid" || { echo "панель не подключилась к реле" >&2; cat "$work/panel.log" >&2; exit 1; }
# Columns: the time, how long each program still took to be connected again
# once the check began, 8 s after the fault ("-": not touched by this fault),
# the outage as that relay's recorder logged it, threads/open files of each,
# the fault.
echo "время     панель  rec-tcp rec-ser  перерыв  потоки/файлы: панель rec-tcp rec-ser  сбой"
faults=("tcp: drop" "tcp: silent 10 с" "tcp: убит и запущен" "serial: silent 10 с" "serial: убит, pty создан заново")
declare -A lo hi
bad=0 n=0
end=$((SECONDS + minutes * 60))
while [ $SECONDS -lt $end ]; do
    fault=${faults[$((n % ${#faults[@]}))]}
    n=$((n + 1))
    tcp_lines=$(grep -c 'Подключен, прошивка' "$work/rec-tcp.log")
    ser_lines=$(grep -c 'Подключен, прошивка' "$work/rec-ser.log")
    start=$SECONDS
    case $fault in
    "tcp: drop") say 3 drop ;;
    "tcp: silent 10 с") say 3 "silent on"; sleep 10; say 3 "silent off" ;;
    "tcp: убит и запущен")
        kill -KILL "$tcp_PID"; wait "$tcp_PID" 2>/dev/null; exec 3>&-; sleep 5
        start_relay tcp 3 --tcp "127.0.0.1:$port" --demo ;;
    "serial: silent 10 с") say 4 "silent on"; sleep 10; say 4 "silent off" ;;
    "serial: убит, pty создан заново")
        kill -KILL "$ser_PID"; wait "$ser_PID" 2>/dev/null; exec 4>&-; rm -f "$pty"; sleep 5
        start_relay ser 4 --pty "$pty" --demo ;;
    esac
    # A silent relay is found by the watchdog after some seconds; a drop at once.
    sleep 8
    if [[ $fault == tcp* ]]; then
        p_up=$(wait_up tcp_up "$panel_pid") || bad=1
        t_up=$(wait_up rec_up "$tcp_lines" "$work/rec-tcp.log") || bad=1
        s_up=-
        log=$work/rec-tcp.log
    else
        p_up=- t_up=-
        s_up=$(wait_up rec_up "$ser_lines" "$work/rec-ser.log") || bad=1
        log=$work/rec-ser.log
    fi
    # The outage as the recorder of that relay tells it.
    gap=$(grep 'Связь восстановлена через' "$log" | tail -n 1 | sed 's/.*через \([0-9]*\) с.*/\1s/')
    figures=""
    for who in panel:$panel_pid rec-tcp:$rec_tcp rec-ser:$rec_ser; do
        name=${who%%:*} pid=${who#*:}
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$name завершился" >&2
            bad=1
            figures+=" -/-"
            continue
        fi
        t=$(count "$pid" task) f=$(count "$pid" fd)
        figures+=" $t/$f"
        # The first round settles the programs; growth is counted from the second.
        if [ "$n" -ge 2 ]; then
            [ -z "${lo[$name.t]:-}" ] && lo[$name.t]=$t lo[$name.f]=$f hi[$name.t]=$t hi[$name.f]=$f
            [ "$t" -lt "${lo[$name.t]}" ] && lo[$name.t]=$t
            [ "$t" -gt "${hi[$name.t]}" ] && hi[$name.t]=$t
            [ "$f" -lt "${lo[$name.f]}" ] && lo[$name.f]=$f
            [ "$f" -gt "${hi[$name.f]}" ] && hi[$name.f]=$f
        fi
    done
    printf '%s  %-6s  %-6s  %-6s  %-7s %-34s %s\n' "$(date +%H:%M:%S)" "$p_up" "$t_up" "$s_up" "${gap:--}" "$figures" "$fault"
    rest=$((period - (SECONDS - start)))
    [ "$rest" -gt 0 ] && sleep "$rest"
done

echo "Сбоев: $n. Потоки и открытые файлы (от-до, со второго сбоя):"
for name in panel rec-tcp rec-ser; do
    [ -n "${lo[$name.t]:-}" ] || continue
    printf '  %-8s потоки %s-%s, файлы %s-%s\n' "$name" "${lo[$name.t]}" "${hi[$name.t]}" "${lo[$name.f]}" "${hi[$name.f]}"
    # A thread or file left behind by each outage would show as growth by now.
    [ $((hi[$name.t] - lo[$name.t])) -gt 1 ] && { echo "  $name: число потоков растёт" >&2; bad=1; }
    [ $((hi[$name.f] - lo[$name.f])) -gt 2 ] && { echo "  $name: число открытых файлов растёт" >&2; bad=1; }
done
echo "Журнал rec-tcp (конец):"; tail -n 4 "$work/rec-tcp.log" | sed 's/^/  /'
exit $bad
