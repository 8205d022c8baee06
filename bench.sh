#!/usr/bin/env bash
# Builds Release with the benchmark and measures the tool against libmodbus on
# the simulated instrument over a pseudo-terminal. The tool is th5061e as users
# run it: the stored form in its shell (menus, status bar, recording, alarms,
# diagnostics and trend collecting), every other window closed; each of its
# figures is measured again on the stored form alone (bare form), printed
# beside it as a floor. Request-to-display latency
# answered at once (back to back, and 5 ms and 50 ms apart as the window is
# paced) and at 19200 baud, polling every 50 ms beside a floor window (one
# label on the same timer, same X server), CPU with the X server's share,
# peak memory and start-up; the floors: the window's own widget writes of a
# read with no port (th5061e-bench widgets), and beside th5061e-log a logger
# of system calls alone; then th5061e-log polling every 50 ms at 19200
# baud, measured from outside (its record, the simulator's request log,
# /proc), and th5061e-log and mbpoll (libmodbus's command line) in turn on
# the same simulator: CPU a transaction of each. Not part of CI; the measuring takes about five minutes.
#   ./bench.sh                         all of it; reports, exits 0 whatever it measures
#   ./bench.sh --deep                  the same, plus instructions a polling tick
#                                      (tool, bare form, floor window and widget floor
#                                      under callgrind)
#   ./bench.sh --check                 --deep, then exits 3 when a target is missed
#   ./bench.sh --only trend,bus        just the steps named (tool, logger, trend,
#                                      bus, backoff, spool, influx, metrics; any mode); the table needs tool and logger
#   TH_BENCH_KEEP=DIR ./bench.sh       keeps the raw samples in DIR (any mode)
#   TH_BENCH_POLL_ROUNDS=N             rounds of th5061e and the bare form polling in turn
#                                      (default 6, 20 s each); medians of them are reported
#   TH_BENCH_CLI_ROUNDS=N              rounds of th5061e-log, the floor loggers and mbpoll
#                                      in turn (default 3); medians of them are reported
#   TH_BENCH_LOGGER_BEFORE=EXE         an earlier build's th5061e-log, measured in the
#                                      same rounds (as "before")
#   TH_BENCH_MBPOLL_GRID_MS=MS         mbpoll's -l for its run at the loggers' rate
#                                      (default 39: 39 ms asleep + the exchange = 50)
# Each round: mbpoll (-l 50, sleeping 50 ms after each answer) and mbpoll at
# the loggers' rate, th5061e-log, the floor logger and its variants taken
# apart (without fsync; rows to /dev/null; paced as mbpoll paces), the floor
# on Qt's loop.
# Then the trend window with a day of readings at 50 ms and the tool polling
# with it open and closed (trend), and th5061e-log polling ten addresses at
# 19200 baud that answer 2 ms after each request (bus), and th5061e-log polling eight addresses at 9600 baud as
# fast as the line allows, all answering and then with one silent (backoff);
# each ends with its own summary line. Last the spool (spool): a simulated
# day's outage at 8 addresses pushed to it, read back and delivered, and the
# same day through th5061e-log's InfluxDB output to a real influxd (influx).
# Then th5061e-log on 35 addresses without and with --metrics scraped every
# second (metrics). The spool step also feeds the same day through the MQTT
# output with the broker away, then delivers it to a real mosquitto and checks
# it (in order, once), and runs th5061e-log itself through a real outage of
# TH_BENCH_OUTAGE_S seconds (default 1000), polling eight addresses as fast as
# 19200 baud allows (some 69,000 readings, a day's at 10 s), its resident set
# sampled, then the broker back.
# Without a display the measuring half runs under Xvfb. The table's last line
# is the summary: bench: cpu_ratio=... startup_ms=... logger_rss_mb=...
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
. scripts/sim.sh
. scripts/proccpu.sh

build=${TH_BENCH_BUILD:-build-bench}  # another folder for a second tree of work
rounds=2      # each round: the tool, then libmodbus, on the same simulator
reads=1000    # measured reads per round, after 50 unmeasured ones
poll_s=30
# th5061e and the bare form polling in turn: one 30 s round of each moved their
# ratio by 0.07 to 0.3 on a shared machine, so more, shorter rounds, medians.
poll_rounds=${TH_BENCH_POLL_ROUNDS:-6}
poll_round_s=20
idle_s=10
starts=10
baud=19200
period_ms=50
gap_reads_5=500   # reads 5 ms apart per round
gap_reads_50=200  # reads 50 ms apart per round
gap_warmup=20
deep_s=10         # polling under callgrind

trend_s=20        # the tool polling, trend window closed and then open
trend_warmup_s=5
bus_s=20          # th5061e-log polling ten addresses, each interval
bus_warmup_s=3
bus_addresses=1-10
bus_turnaround_ms=2 # the simulator answers each request 2 ms after its last byte
cli_s=25          # th5061e-log and mbpoll, one after the other on the same simulator
cli_warmup_s=3
cli_rounds=${TH_BENCH_CLI_ROUNDS:-3} # rounds of them all in turn: the noise between runs is large
# An earlier build's th5061e-log, measured in the same rounds beside this one's.
cli_before=${TH_BENCH_LOGGER_BEFORE:-}
# mbpoll sleeps -l ms after each answer; an exchange takes some 11 ms at 19200
# baud on the simulator, so -l 39 brings it to about the loggers' 20 a second.
cli_mbpoll_grid_ms=${TH_BENCH_MBPOLL_GRID_MS:-39}
backoff_baud=9600 # th5061e-log over eight addresses, all answering, then 8 silent
outage_s=${TH_BENCH_OUTAGE_S:-1000} # th5061e-log with its MQTT broker away
outage_baud=19200
backoff_warmup_s=10
backoff_s=60
metrics_s=30      # th5061e-log on 35 addresses at -i 1000, without and with --metrics
metrics_warmup_s=5
metrics_addresses=1-35
metrics_port=${TH_BENCH_METRICS_PORT:-19561}

usage() {
    echo "usage: ./bench.sh [--deep | --check] [--only tool,logger,trend,bus,backoff,spool,influx,metrics]" >&2
    echo "usage: ./bench.sh [--deep | --check] [--only tool,logger,trend,bus,backoff,spool,metrics]" >&2
    exit 2
}
mode=""
only=""
measuring=0
while [ $# -gt 0 ]; do
    case "$1" in
    --measure) measuring=1 ;;
    --deep | --check) mode=$1 ;;
    --only)
        [ $# -ge 2 ] || usage
        only=$2
        shift
        ;;
    "") ;;
    *) usage ;;
    esac
    shift
done
if [ -n "${TH_BENCH_LOGGER_BEFORE:-}" ] && [ ! -x "$TH_BENCH_LOGGER_BEFORE" ]; then
    echo "bench: TH_BENCH_LOGGER_BEFORE '$TH_BENCH_LOGGER_BEFORE' is not an executable file (give an earlier build's th5061e-log)" >&2
    exit 2
fi
case "${TH_BENCH_POLL_ROUNDS:-6}" in
'' | *[!0-9]* | 0)
    echo "bench: TH_BENCH_POLL_ROUNDS '${TH_BENCH_POLL_ROUNDS}' is not a whole number of rounds of 1 or more" >&2
    exit 2
    ;;
esac
case "${TH_BENCH_CLI_ROUNDS:-3}" in
'' | *[!0-9]* | 0)
    echo "bench: TH_BENCH_CLI_ROUNDS '${TH_BENCH_CLI_ROUNDS}' is not a whole number of rounds of 1 or more" >&2
    exit 2
    ;;
esac
for step in ${only//,/ }; do
    case "$step" in
    tool | logger | trend | bus | backoff | spool | influx | metrics) ;;
    *)
        echo "bench: unknown step '$step' in --only (allowed: tool, logger, trend, bus, backoff, spool, influx, metrics)" >&2
        exit 2
        ;;
    esac
done
# want STEP: true when STEP is to run.
want() {
    [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]
}

if [ "$measuring" -eq 0 ]; then
    headless=1
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        headless=0
    fi
    packages=("${TH_BUILD_PACKAGES[@]}" libmodbus-dev mbpoll curl)
    want influx && packages+=(influxdb)
    [ "$headless" -eq 1 ] && packages+=(xvfb xauth)
    [ -n "$mode" ] && packages+=(valgrind)
    want spool && packages+=(mosquitto mosquitto-clients)
    th_install_missing "${packages[@]}"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTH_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target th5061e th5061e-sim th5061e-bench \
        th5061e-modbus-peer th5061e-floor-window th5061e-floor-logger th5061e-floor-logger-qt th5061e-log \
        th5061e-trend-bench th5061e-spool-bench th5061e-influx-bench th5061e-mqtt-spool-bench \
        >/dev/null
    if [ "$headless" -eq 1 ]; then
        echo "bench: no display, measuring under Xvfb (xcb platform, 1280x1024x24)"
        exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --measure $mode --only "$only"
    fi
    exec "$0" --measure $mode --only "$only"
fi

bench=$build/bench/th5061e-bench
peer=$build/bench/th5061e-modbus-peer
floorwin=$build/bench/th5061e-floor-window
floorlog=$build/bench/th5061e-floor-logger
floorlogqt=$build/bench/th5061e-floor-logger-qt
sim=$build/sim/th5061e-sim
logger=$build/logger/th5061e-log
trendbench=$build/bench/th5061e-trend-bench
spoolbench=$build/bench/th5061e-spool-bench
influxbench=$build/bench/th5061e-influx-bench
mqttspoolbench=$build/bench/th5061e-mqtt-spool-bench
tool=$build/app/th5061e

work=$(mktemp -d)
dir=$work/app
results=$work/results
mkdir -p "$dir" "$results"
# Qt wants a private runtime folder; Xvfb sessions have none.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '1,%d\r\n' "$baud" >"$dir/comm.set"
link=$dir/ports/COM1
# The widget floor's window has no instrument: its COM1 names no device.
wdir=$work/widgets
mkdir -p "$wdir/ports"
printf '1,%d\r\n' "$baud" >"$wdir/comm.set"
ln -s "$work/no-such-device" "$wdir/ports/COM1"

childpid=""
stop_sim() { th_stop_sim; }
cleanup() {
    if [ -n "$childpid" ]; then
        kill "$childpid" 2>/dev/null || true
        wait "$childpid" 2>/dev/null || true
    fi
    stop_sim
    if [ -n "${TH_BENCH_KEEP:-}" ] && [ -d "$results" ]; then
        rm -rf "$TH_BENCH_KEEP"
        mv "$results" "$TH_BENCH_KEEP"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() { th_start_sim bench "$work/sim.log" "$sim" --link "$link" "$@"; }

# latency_rounds NAME READS WARMUP GAP_MS: each round the tool, the bare form, then libmodbus.
latency_rounds() {
    local name=$1 n=$2 warm=$3 gap=$4
    for r in $(seq "$rounds"); do
        "$bench" latency --window shipped --dir "$dir" --reads "$n" --warmup "$warm" \
            --gap-ms "$gap" --out "$results/tool-$name-r$r"
        "$bench" latency --window form --dir "$dir" --reads "$n" --warmup "$warm" \
            --gap-ms "$gap" --out "$results/form-$name-r$r"
        "$peer" --path "$link" --reads "$n" --warmup "$warm" --gap-ms "$gap" \
            --out "$results/peer-$name-r$r"
    done
}

# under_callgrind OUT COMMAND...: counts only what the command marks (callgrindspan.h).
under_callgrind() {
    local out=$1
    shift
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" "$@" \
        >"$out.log" 2>&1 || {
        echo "bench: under callgrind, $* failed:" >&2
        tail -20 "$out.log" >&2
        exit 1
    }
}

# The X server serving DISPLAY, when it can be found in /proc.
xserver_pid() {
    local n=${DISPLAY#*:} c
    n=${n%%.*}
    for c in /proc/[0-9]*/cmdline; do
        if tr '\0' ' ' <"$c" 2>/dev/null | grep -qE "^([^ ]*/)?(Xvfb|Xorg|X) :$n( |$)"; then
            c=${c#/proc/}
            echo "${c%%/*}"
            return 0
        fi
    done
}

# tool_cpu NAME [ARGS...]: th5061e --poll PERIOD [ARGS] for trend_s s after
# trend_warmup_s; its CPU, the X server's and the requests the simulator saw.
tool_cpu() {
    local name=$1 xpid t0 t1 c0 c1 x0=0 x1=0 r0 r1
    shift
    rm -f "$dir/th5061e.ini"
    "$tool" --settings "$dir" --poll "$period_ms" "$@" >"$results/trend-$name.log" 2>&1 &
    childpid=$!
    sleep "$trend_warmup_s"
    kill -0 "$childpid" 2>/dev/null || {
        echo "bench: th5061e $* ended early:" >&2
        cat "$results/trend-$name.log" >&2
        exit 1
    }
    xpid=$(xserver_pid)
    t0=$(date +%s%N) c0=$(proc_cpu_ns "$childpid") r0=$(wc -l <"$results/trend-times.log")
    [ -n "$xpid" ] && x0=$(proc_cpu_ns "$xpid")
    sleep "$trend_s"
    t1=$(date +%s%N) c1=$(proc_cpu_ns "$childpid") r1=$(wc -l <"$results/trend-times.log")
    [ -n "$xpid" ] && x1=$(proc_cpu_ns "$xpid")
    kill "$childpid" 2>/dev/null || true
    wait "$childpid" 2>/dev/null || true
    childpid=""
    printf 'wall_ns=%s\ncpu_ns=%s\nxserver_cpu_ns=%s\nrequests=%s\n' $((t1 - t0)) $((c1 - c0)) \
        $((x1 - x0)) $((r1 - r0)) >"$results/trend-cpu-$name.txt"
    echo "th5061e ($name): $((r1 - r0)) requests in $(((t1 - t0) / 1000000)) ms," \
        "CPU $(awk -v c=$((c1 - c0)) -v w=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / w }') %"
}

# bus_run INTERVAL: th5061e-log over bus_addresses for bus_s s after bus_warmup_s.
bus_run() {
    local ms=$1 rec=$results/bus-$1.csv t0 t1 c0 c1
    "$logger" -p COM1 --settings "$dir" -b "$baud" -a "$bus_addresses" -i "$ms" -o "$rec" \
        >"$results/bus-$ms.out" 2>"$results/bus-$ms.err" &
    childpid=$!
    sleep "$bus_warmup_s"
    t0=$(date +%s%N) c0=$(proc_cpu_ns "$childpid")
    sleep "$bus_s"
    t1=$(date +%s%N) c1=$(proc_cpu_ns "$childpid")
    kill -INT "$childpid" 2>/dev/null || true
    wait "$childpid" 2>/dev/null || true
    childpid=""
    # Per address, the intervals between its rows (elapsed_s), after the warm-up.
    awk -F, -v from="$bus_warmup_s" '
        /^#/ || $1 == "time" { next }
        { n++; if ($6 == "ok") ok++ }
        $2 + 0 >= from { if ($3 in last) print ($2 - last[$3]) * 1000; last[$3] = $2 }
        END { print n, ok > "/dev/stderr" }' "$rec" 2>"$results/bus-$ms.rows" |
        sort -n >"$results/bus-$ms.cycles"
    printf 'wall_ns=%s\ncpu_ns=%s\n' $((t1 - t0)) $((c1 - c0)) >"$results/bus-$ms.txt"
}

# cli_cpu NAME COMMAND...: COMMAND (a logger polling address 1 every period_ms)
# for cli_s s after cli_warmup_s against the running simulator; its CPU and the
# requests the simulator logged in that time, into cli-NAME.txt.
cli_cpu() {
    local name=$1 t0 t1 c0 c1 r0 r1
    shift
    "$@" >"$results/cli-$name.out" 2>"$results/cli-$name.err" &
    childpid=$!
    sleep "$cli_warmup_s"
    kill -0 "$childpid" 2>/dev/null || {
        echo "bench: $* ended early:" >&2
        cat "$results/cli-$name.err" >&2
        exit 1
    }
    t0=$(date +%s%N) c0=$(proc_cpu_ns "$childpid") r0=$(wc -l <"$results/cli-times.log")
    sleep "$cli_s"
    t1=$(date +%s%N) c1=$(proc_cpu_ns "$childpid") r1=$(wc -l <"$results/cli-times.log")
    kill -INT "$childpid" 2>/dev/null || true
    wait "$childpid" 2>/dev/null || true
    childpid=""
    printf 'wall_ns=%s\ncpu_ns=%s\nrequests=%s\n' $((t1 - t0)) $((c1 - c0)) $((r1 - r0)) \
        >"$results/cli-$name.txt"
}

# cli_drain: the answer to a request the last program left open, taken off
# the line. mbpoll does not flush the port it opens: a stale answer waiting
# there is taken for its first request's, and it then stays one answer
# behind for the whole run (each reply already waiting, about 20 requests a
# second instead of 16.4 and cheaper a transaction). The loggers flush.
cli_drain() {
    local port
    port=$(readlink -f "$link")
    sleep 0.1 # an answer still on the wire lands within some 11 ms at 19200 baud
    stty -F "$port" raw -echo min 0 time 0 2>/dev/null || true
    dd if="$port" of=/dev/null iflag=nonblock bs=512 count=64 status=none 2>/dev/null || true
}

# cli_report: CPU a transaction of th5061e-log and of the floor loggers, each
# against mbpoll's, all measured in turn on the same simulator: each round's
# figures, then each program's median over the rounds and the ratio of the
# medians (the rounds are taken in turn, so a burst of load shows in one
# round of each rather than in one program).
cli_report() {
    local names="mbpoll mbpollgrid logger floor floornosync floornull floorpaced floorqt"
    [ -n "$cli_before" ] &&
        names="mbpoll mbpollgrid before logger floor floornosync floornull floorpaced floorqt"
    local files=()
    for r in $(seq "$cli_rounds"); do
        for n in $names; do files+=("$results/cli-$n-r$r.txt"); done
    done
    awk -F= -v names="$names" -v rounds="$cli_rounds" -v grid="$cli_mbpoll_grid_ms" '
        FNR == 1 {
            split(FILENAME, p, "/"); f = p[length(p)]; sub(/^cli-/, "", f); sub(/\.txt$/, "", f)
            r = f; sub(/.*-r/, "", r); n = f; sub(/-r[0-9]+$/, "", n)
        }
        { v[n, r, $1] = $2 }
        function us(n, r) { return v[n, r, "requests"] ? v[n, r, "cpu_ns"] / v[n, r, "requests"] / 1000 : 0 }
        function median(n,   i, j, k, t, a) {
            k = 0
            for (i = 1; i <= rounds; i++) if (us(n, i) > 0) a[++k] = us(n, i)
            for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            if (k == 0) return 0
            return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        function label(n) {
            return n == "mbpoll" ? "mbpoll" : n == "mbpollgrid" ? "mbpoll at the loggers'"'"' rate (-l " grid ")" \
                : n == "logger" ? "th5061e-log" : n == "before" ? "th5061e-log before" \
                : n == "floor" ? "floor logger (system calls alone)" \
                : n == "floornosync" ? "floor logger without fsync" \
                : n == "floornull" ? "floor logger without fsync, rows to /dev/null" \
                : n == "floorpaced" ? "floor logger as mbpoll paces (sleep after the answer), no fsync, /dev/null" \
                : "floor logger on Qt'"'"'s event loop"
        }
        function verdict(ok) { return ok ? "met" : "MISSED" }
        END {
            c = split(names, name, " ")
            for (i = 1; i <= rounds; i++) {
                printf "round %d:", i
                for (j = 1; j <= c; j++)
                    printf " %s %.1f us (%d requests, %.3f %%)%s", name[j], us(name[j], i), v[name[j], i, "requests"], \
                        (v[name[j], i, "wall_ns"] ? 100 * v[name[j], i, "cpu_ns"] / v[name[j], i, "wall_ns"] : 0), (j < c ? "," : "\n")
            }
            m = median("mbpoll")
            for (j = 1; j <= c; j++)
                printf "%s: median %.1f us a transaction over %d rounds, %.2f x mbpoll\n", label(name[j]), median(name[j]), \
                    rounds, (m > 0 ? median(name[j]) / m : 0)
            r = m > 0 ? median("logger") / m : 0
            printf "  th5061e-log / mbpoll a transaction, medians: %.2f (target <= 1.2: %s)\n", r, verdict(r <= 1.2)
            printf "bench: cli_logger_us=%.1f cli_mbpoll_us=%.1f cli_ratio=%.2f cli_floor_ratio=%.2f cli_floor_qt_ratio=%.2f", \
                median("logger"), m, r, (m > 0 ? median("floor") / m : 0), (m > 0 ? median("floorqt") / m : 0)
            if (names ~ /before/) printf " cli_before_us=%.1f cli_before_ratio=%.2f", median("before"), (m > 0 ? median("before") / m : 0)
            printf " cli_mbpoll_grid_us=%.1f cli_floor_nosync_us=%.1f cli_floor_null_us=%.1f cli_floor_paced_us=%.1f cli_floor_paced_ratio=%.2f", \
                median("mbpollgrid"), median("floornosync"), median("floornull"), median("floorpaced"), (m > 0 ? median("floorpaced") / m : 0)
            printf "\n"
        }' "${files[@]}"
}

# metrics_run NAME [OPTION...]: th5061e-log over metrics_addresses at -i 1000
# for metrics_s s after metrics_warmup_s; given --metrics, scraped once a
# second the way Prometheus asks (OpenMetrics, gzip).
metrics_run() {
    local name=$1 t0 t1 c0 c1 hwm scrapes=0 page=0 packed=0 i
    shift
    local url=http://127.0.0.1:$metrics_port/metrics
    "$logger" -p COM1 --settings "$dir" -b "$baud" -a "$metrics_addresses" -i 1000 \
        -o "$results/metrics-$name.csv" "$@" >"$results/metrics-$name.out" \
        2>"$results/metrics-$name.err" &
    childpid=$!
    sleep "$metrics_warmup_s"
    t0=$(date +%s%N) c0=$(proc_cpu_ns "$childpid")
    for ((i = 0; i < metrics_s; i++)); do
        if [ $# -gt 0 ] && curl -sf -o /dev/null --compressed \
            -H 'Accept: application/openmetrics-text; version=1.0.0' "$url"; then
            scrapes=$((scrapes + 1))
        fi
        sleep 1
    done
    t1=$(date +%s%N) c1=$(proc_cpu_ns "$childpid")
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$childpid/status")
    if [ $# -gt 0 ]; then
        page=$(curl -sf "$url" | wc -c)
        packed=$(curl -sf -H 'Accept-Encoding: gzip' "$url" | wc -c)
    fi
    kill -INT "$childpid" 2>/dev/null || true
    wait "$childpid" 2>/dev/null || true
    childpid=""
    printf 'wall_ns=%s\ncpu_ns=%s\nhwm_kb=%s\nscrapes=%s\npage_bytes=%s\ngzip_bytes=%s\nok_rows=%s\n' \
        $((t1 - t0)) $((c1 - c0)) "$hwm" "$scrapes" "$page" "$packed" \
        "$(grep -c ',ok,' "$results/metrics-$name.csv" || true)" >"$results/metrics-$name.txt"
}

# backoff_run NAME SIM_ADDRESSES: th5061e-log -a 1-8 at backoff_baud as fast as
# the line allows (-i 50, stretched), against instruments at SIM_ADDRESSES;
# rows per address counted from backoff_warmup_s for backoff_s seconds.
backoff_run() {
    local name=$1 rec=$results/backoff-$1.csv
    start_sim --address "$2" --baud "$backoff_baud"
    "$logger" -p COM1 --settings "$dir" -b "$backoff_baud" -a 1-8 -i 50 -o "$rec" \
        >"$results/backoff-$name.out" 2>"$results/backoff-$name.err" &
    childpid=$!
    sleep $((backoff_warmup_s + backoff_s))
    kill -INT "$childpid" 2>/dev/null || true
    wait "$childpid" 2>/dev/null || true
    childpid=""
    stop_sim
    # address rows ok no_reply, over the window
    awk -F, -v from="$backoff_warmup_s" -v to=$((backoff_warmup_s + backoff_s)) '
        /^#/ || $1 == "time" { next }
        $2 + 0 >= from && $2 + 0 < to { n[$3]++; if ($6 == "ok") ok[$3]++; if ($6 == "no_reply") nr[$3]++ }
        END { for (a = 1; a <= 8; a++) printf "%d %d %d %d\n", a, n[a], ok[a], nr[a] }' "$rec" \
        >"$results/backoff-$name.rates"
    # When address 8 was asked, over the whole run.
    awk -F, '/^#/ || $1 == "time" { next } $3 == 8 { printf "%s ", $2 }' "$rec" \
        >"$results/backoff-$name.asked"
}

# vm_rss_kib PID: the resident set of a running process.
vm_rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# th5061e-log through a real outage of its MQTT broker: the resident set
# every 5 s, then mosquitto started on the port and the time to deliver the
# spool while polling goes on.
outage_run() {
    local port rec=$results/outage.csv err=$results/outage.err conf=$work/outage-mosquitto.conf
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    start_sim --address 1-8 --baud "$outage_baud"
    "$logger" -p COM1 --settings "$dir" -b "$outage_baud" -a 1-8 -i 50 -o "$rec" \
        --mqtt "mqtt://127.0.0.1:$port/bench" --spool "$work/outage-spool" 2>"$err" &
    childpid=$!
    local t=0 rss first=0 last=0 most=0
    : >"$results/outage.rss"
    while [ "$t" -lt "$outage_s" ]; do
        kill -0 "$childpid" 2>/dev/null || {
            echo "bench: th5061e-log ended during the outage:" >&2
            cat "$err" >&2
            exit 1
        }
        sleep 5
        t=$((t + 5))
        rss=$(vm_rss_kib "$childpid")
        echo "$t $rss" >>"$results/outage.rss"
        [ "$first" -eq 0 ] && first=$rss
        last=$rss
        [ "$rss" -gt "$most" ] && most=$rss
    done
    local rows
    rows=$(grep -vc '^#\|^time' "$rec" || true)
    # As its own user: as root mosquitto would switch to its own.
    printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$port" "$(id -un)" >"$conf"
    "$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$conf" >"$work/outage-mosquitto.log" 2>&1 &
    local broker=$! t0 t1 tc="" delivery_most=0
    t0=$(date +%s%N)
    while ! grep -q 'delivered from the spool' "$err"; do
        [ -z "$tc" ] && grep -q 'mqtt: connected' "$err" && tc=$(date +%s%N)
        rss=$(vm_rss_kib "$childpid")
        [ "$rss" -gt "$delivery_most" ] && delivery_most=$rss
        kill -0 "$childpid" 2>/dev/null || break
        [ $(($(date +%s%N) - t0)) -gt 600000000000 ] && break
        sleep 0.1
    done
    t1=$(date +%s%N)
    [ -z "$tc" ] && tc=$t0
    kill -INT "$childpid" 2>/dev/null || true
    wait "$childpid" 2>/dev/null || true
    childpid=""
    kill "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
    stop_sim
    local spooled
    spooled=$(sed -n 's/.*mqtt: \([0-9]*\) readings delivered from the spool.*/\1/p' "$err" | head -1)
    grep '^  mqtt' "$err" || true
    awk -v s="$outage_s" -v rows="$rows" -v n="${spooled:-0}" -v first="$first" -v last="$last" \
        -v most="$most" -v dmost="$delivery_most" -v tc="$tc" -v t0="$t0" -v t1="$t1" 'BEGIN {
        d = (t1 - tc) / 1e9
        printf "outage of %d s: %d rows recorded; resident set %.1f MiB after 5 s, %.1f MiB at the end, %.1f MiB at most\n", s, rows, first / 1024, last / 1024, most / 1024
        printf "broker back: %d readings delivered from the spool in %.1f s after the connection (%.1f s after the broker started), %.0f a second; resident set at most %.1f MiB meanwhile\n", n, d, (t1 - t0) / 1e9, (d > 0 ? n / d : 0), dmost / 1024
        printf "bench: outage_s=%d outage_rows=%d outage_rss_first_mb=%.1f outage_rss_last_mb=%.1f outage_rss_max_mb=%.1f spool_delivered=%d spool_deliver_s=%.1f spool_deliver_per_s=%.0f delivery_rss_max_mb=%.1f\n", s, rows, first / 1024, last / 1024, most / 1024, n, d, (d > 0 ? n / d : 0), dmost / 1024
    }' | tee "$results/outage.txt"
}

backoff_report() {
    # The deadline of one unanswered read at backoff_baud with the default 100 ms allowance.
    local deadline
    deadline=$(awk -v b="$backoff_baud" 'BEGIN { printf "%.1f", (8 + 9) * 10 * 1000 / b + 100 }')
    awk -v s="$backoff_s" -v w="$backoff_warmup_s" -v d="$deadline" \
        -v asked="$(cat "$results/backoff-silent.asked")" '
        FILENAME == ARGV[1] { all[$1] = $2; allok[$1] = $3; next }
        { one[$1] = $2; oneok[$1] = $3; onenr[$1] = $4 }
        function verdict(ok) { return ok ? "met" : "MISSED" }
        END {
            line_all = ""; line_one = ""; min = 1e9; sa = 0; so = 0
            for (a = 1; a <= 8; a++) {
                line_all = line_all sprintf(" %d:%.2f", a, all[a] / s)
                line_one = line_one sprintf(" %d:%.2f", a, one[a] / s)
            }
            for (a = 1; a <= 7; a++) {
                r = all[a] > 0 ? one[a] / all[a] : 0
                if (r < min) min = r
                sa += all[a]; so += one[a]
            }
            ratio = sa > 0 ? so / sa : 0
            printf "th5061e-log -a 1-8 at 9600 baud, polls a second per address from %d s for %d s, all answering:%s\n", w, s, line_all
            printf "th5061e-log -a 1-8 at 9600 baud, the same with 8 silent:%s\n", line_one
            printf "  the seven keep %.1f %% of their rate (lowest %.1f %%) (target >= 95 %%: %s)\n", \
                100 * ratio, 100 * min, verdict(min >= 0.95)
            printf "  8 asked %d times in those %d s, %d no_reply: %.0f ms of deadlines (%.1f ms each)\n", \
                one[8], s, onenr[8], one[8] * d, d
            printf "  8 asked at (s from the start): %s\n", asked
            printf "bench: backoff_rate_ratio_pct=%.1f backoff_rate_ratio_min_pct=%.1f backoff_silent_polls=%d\n", \
                100 * ratio, 100 * min, one[8]
        }' "$results/backoff-all.rates" "$results/backoff-silent.rates"
}

trend_report() {
    local t=$results/trend.txt closed=$results/trend-cpu-closed.txt open=$results/trend-cpu-open.txt
    awk -F= -v period="$period_ms" '
        FILENAME == ARGV[1] { v[$1] = $2; next }
        FILENAME == ARGV[2] { c[$1] = $2; next }
        { o[$1] = $2 }
        function verdict(ok) { return ok ? "met" : "MISSED" }
        END {
            open_s = v["open_ns"] / 1e9; b = v["series_bytes_per_reading"]; rb = v["rss_bytes_per_reading"]
            pan = v["pan_median_ns"] / 1e6; zoom = v["zoom_median_ns"] / 1e6
            pc = 100 * c["cpu_ns"] / c["wall_ns"]; po = 100 * o["cpu_ns"] / o["wall_ns"]
            xc = 100 * c["xserver_cpu_ns"] / c["wall_ns"]; xo = 100 * o["xserver_cpu_ns"] / o["wall_ns"]
            ratio = pc > 0 ? po / pc : 0
            printf "trend window: %d rows (%d shown, %d malformed) opened in %.3f s (target <= 3 s: %s)\n", \
                v["rows"], v["shown"], v["malformed"], open_s, verdict(open_s <= 3)
            printf "trend window: %.1f bytes a reading in the series, RSS +%.1f (target <= 40: %s)\n", \
                b, rb, verdict(b <= 40 && rb <= 40)
            printf "trend window: redraw after pan median %.2f ms (max %.2f), after zoom %.2f ms (max %.2f) (target <= 30 ms: %s)\n", \
                pan, v["pan_max_ns"] / 1e6, zoom, v["zoom_max_ns"] / 1e6, verdict(pan <= 30 && zoom <= 30)
            printf "trend window: th5061e polling, CPU closed %.3f %% (%d requests), open %.3f %% (%d requests), ratio %.2f (target <= 1.5: %s); X server %.3f / %.3f %%\n", \
                pc, c["requests"], po, o["requests"], ratio, verdict(ratio <= 1.5), xc, xo
            printf "bench: trend_open_s=%.3f trend_bytes_per_reading=%.1f trend_rss_bytes_per_reading=%.1f trend_pan_ms=%.2f trend_zoom_ms=%.2f trend_cpu_closed_pct=%.3f trend_cpu_open_pct=%.3f trend_cpu_ratio=%.2f\n", \
                open_s, b, rb, pan, zoom, pc, po, ratio
        }' "$t" "$closed" "$open"
}

bus_report() {
    # Wire time of one cycle: request 8 bytes, reply 9, 3.5 characters of silence, 10 bits a character.
    local wire gaps
    wire=$(awk -v b="$baud" -v a="$bus_addresses" 'BEGIN {
        split(a, r, "-"); n = r[2] - r[1] + 1; printf "%.3f", n * (8 + 9 + 3.5) * 10 * 1000 / b }')
    # Wire time plus gaps: both frames and the 3.5-character silence after each.
    gaps=$(awk -v b="$baud" -v a="$bus_addresses" 'BEGIN {
        split(a, r, "-"); n = r[2] - r[1] + 1; printf "%.3f", n * (8 + 9 + 7) * 10 * 1000 / b }')
    local ms out=""
    for ms in 200 "$period_ms"; do
        local cyc rows cpu
        cyc=$(awk '{ s[NR] = $1 } END { if (NR) printf "%.3f %.3f %.3f %d", s[int((NR + 1) / 2)], s[1], s[NR], NR; else print "- - - 0" }' \
            "$results/bus-$ms.cycles")
        read -r rows ok <"$results/bus-$ms.rows"
        cpu=$(awk -F= '{ v[$1] = $2 } END { printf "%.3f", 100 * v["cpu_ns"] / v["wall_ns"] }' "$results/bus-$ms.txt")
        set -- $cyc
        local notice="no"
        grep -qi 'a cycle at' "$results/bus-$ms.err" "$results/bus-$ms.out" && notice="yes"
        local ratio
        ratio=$(awk -v c="$1" -v g="$gaps" 'BEGIN { printf "%.3f", c / g }')
        echo "th5061e-log -a $bus_addresses -i $ms: $rows rows ($ok ok), CPU $cpu % of a core," \
            "cycle a address median $1 ms (min $2, max $3, $4 intervals), wire time $wire ms," \
            "wire time plus gaps $gaps ms (cycle $ratio x), stretch notice: $notice"
        grep -hi 'a cycle at' "$results/bus-$ms.err" "$results/bus-$ms.out" | head -1 | sed 's/^/  /' || true
        out+=" bus_cpu_pct_i$ms=$cpu bus_cycle_ms_i$ms=$1 bus_cycle_ratio_i$ms=$ratio bus_notice_i$ms=$notice"
    done
    echo "  target at -i $period_ms (the simulator answering within ${bus_turnaround_ms} ms):" \
        "cycle <= 1.15 x wire time plus gaps: $(awk -v r="$ratio" 'BEGIN { print (r <= 1.15) ? "met" : "MISSED" }')"
    echo "bench: bus_wire_ms=$wire bus_wire_gaps_ms=$gaps$out"
}

metrics_report() {
    local name out=""
    for name in plain metrics; do
        local line
        line=$(awk -F= '{ v[$1] = $2 } END {
            printf "%.3f %.1f %d %d %d %d", 100 * v["cpu_ns"] / v["wall_ns"], v["hwm_kb"] / 1024,
                v["ok_rows"], v["scrapes"], v["page_bytes"], v["gzip_bytes"] }' "$results/metrics-$name.txt")
        set -- $line
        echo "th5061e-log -a $metrics_addresses -i 1000 ($name): CPU $1 % of a core, VmHWM $2 MiB," \
            "$3 ok rows, $4 scrapes, page $5 bytes ($6 gzipped)"
        if [ "$name" = plain ]; then
            out+=" metrics_cpu_pct_plain=$1 metrics_rss_mb_plain=$2"
        else
            out+=" metrics_cpu_pct=$1 metrics_rss_mb=$2 metrics_page_bytes=$5 metrics_gzip_bytes=$6"
        fi
    done
    echo "bench:$out"
}

echo "machine: nproc=$(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
# Other work on the machine shows in every figure; the load tells how much there was.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if want tool; then
    echo "--- answered at once: back to back, then 5 ms and 50 ms apart"
    start_sim
    latency_rounds once "$reads" 50 0
    latency_rounds gap5 "$gap_reads_5" "$gap_warmup" 5
    latency_rounds gap50 "$gap_reads_50" "$gap_warmup" 50
    stop_sim

    echo "--- paced at $baud baud"
    start_sim --baud "$baud"
    latency_rounds paced "$reads" 50 0
    "$bench" startup --window shipped --dir "$dir" --runs "$starts" --out "$results/startup.ns"
    "$bench" startup --window form --dir "$dir" --runs "$starts" --out "$results/form-startup.ns"
    stop_sim

    # Strictly in turn, so that what else the machine does falls on both
    # alike; the first round's files are the table's (and the only ones with
    # the idle stretch), the shell's ratios are the medians over every round.
    echo "--- polling every $period_ms ms for $poll_round_s s at $baud baud (then $idle_s s idle" \
        "in the first round): th5061e, then the bare form, $poll_rounds rounds"
    for r in $(seq "$poll_rounds"); do
        round="" idle=1
        [ "$r" -gt 1 ] && round="-r$r"
        [ "$r" -eq 1 ] && idle=$idle_s
        start_sim --baud "$baud" --log-times "$results/poll-times$round.log"
        "$bench" poll --window shipped --dir "$dir" --period "$period_ms" --seconds "$poll_round_s" \
            --idle-seconds "$idle" --out "$results/poll$round.txt"
        stop_sim
        start_sim --baud "$baud" --log-times "$results/form-poll-times$round.log"
        "$bench" poll --window form --dir "$dir" --period "$period_ms" --seconds "$poll_round_s" \
            --idle-seconds "$idle" --out "$results/form-poll$round.txt"
        stop_sim
    done
    "$bench" shell --results "$results"
    echo "--- floor window: one label every $period_ms ms for $poll_s s"
    "$floorwin" --period "$period_ms" --seconds "$poll_s" --out "$results/floor.txt"
    echo "--- the window's own widget writes of a read, no port: every $period_ms ms, then 5, 50 and 1 ms apart"
    "$bench" widgets --dir "$wdir" --period "$period_ms" --reply-after 10 --seconds "$poll_s" \
        --out "$results/widgets"
    "$bench" widgets --dir "$wdir" --period 5 --seconds 5 --out "$results/widgets-gap5"
    "$bench" widgets --dir "$wdir" --period 50 --seconds 10 --out "$results/widgets-gap50"
    "$bench" widgets --dir "$wdir" --period 1 --seconds 3 --out "$results/widgets-once"

    if [ -n "$mode" ]; then
        echo "--- under callgrind: polling every $period_ms ms for $deep_s s (th5061e, the bare" \
            "form), then the floor window"
        start_sim --baud "$baud" --log-times "$results/deep-times.log"
        under_callgrind "$results/callgrind-poll.out" "$bench" poll --window shipped --dir "$dir" \
            --period "$period_ms" --seconds "$deep_s" --idle-seconds 1 --out "$results/deep-poll.txt"
        under_callgrind "$results/callgrind-form-poll.out" "$bench" poll --window form \
            --dir "$dir" --period "$period_ms" --seconds "$deep_s" --idle-seconds 1 \
            --out "$results/deep-form-poll.txt"
        stop_sim
        under_callgrind "$results/callgrind-floor.out" "$floorwin" --period "$period_ms" \
            --seconds "$deep_s" --out "$results/deep-floor.txt"
        under_callgrind "$results/callgrind-widgets.out" "$bench" widgets --dir "$wdir" \
            --period "$period_ms" --reply-after 10 --seconds "$deep_s" --out "$results/deep-widgets"
    fi
fi

if want logger; then
    echo "--- th5061e-log polling every $period_ms ms for $poll_s s at $baud baud"
    start_sim --baud "$baud" --log-times "$results/logger-times.log"
    "$bench" logger --exe "$logger" --dir "$dir" --baud "$baud" --period "$period_ms" \
        --seconds "$poll_s" --out "$results/logger"
    stop_sim
    echo "--- the floor loggers (system calls alone, then on Qt's event loop) the same way"
    start_sim --baud "$baud"
    "$bench" logger --exe "$floorlog" --dir "$dir" --baud "$baud" --period "$period_ms" \
        --seconds "$poll_s" --out "$results/floor-logger"
    "$bench" logger --exe "$floorlogqt" --dir "$dir" --baud "$baud" --period "$period_ms" \
        --seconds "$poll_s" --out "$results/floor-logger-qt"
    stop_sim
    echo "--- mbpoll (libmodbus) at -l $period_ms and -l $cli_mbpoll_grid_ms, th5061e-log, the floor" \
        "loggers and the floor's variants, each polling every $period_ms ms for $cli_s s at $baud" \
        "baud on the same simulator, in $cli_rounds rounds"
    [ -n "$cli_before" ] && echo "    with $cli_before (before) after mbpoll in each round"
    start_sim --baud "$baud" --log-times "$results/cli-times.log"
    for r in $(seq "$cli_rounds"); do
        cli_drain
        cli_cpu "mbpoll-r$r" mbpoll -m rtu -a 1 -b "$baud" -P none -t 4 -0 -r 0 -c 2 -l "$period_ms" \
            -o 0.5 "$(readlink -f "$link")"
        cli_drain
        cli_cpu "mbpollgrid-r$r" mbpoll -m rtu -a 1 -b "$baud" -P none -t 4 -0 -r 0 -c 2 \
            -l "$cli_mbpoll_grid_ms" -o 0.5 "$(readlink -f "$link")"
        if [ -n "$cli_before" ]; then
            cli_cpu "before-r$r" "$cli_before" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
                -o "$results/cli-before.csv"
        fi
        cli_cpu "logger-r$r" "$logger" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
            -o "$results/cli-logger.csv"
        cli_cpu "floor-r$r" "$floorlog" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
            -o "$results/cli-floor.csv"
        cli_cpu "floornosync-r$r" "$floorlog" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
            -o "$results/cli-floor.csv" --sync never
        cli_cpu "floornull-r$r" "$floorlog" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
            -o /dev/null --sync never
        cli_cpu "floorpaced-r$r" "$floorlog" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
            -o /dev/null --sync never --pace after-answer
        cli_cpu "floorqt-r$r" "$floorlogqt" -p COM1 --settings "$dir" -b "$baud" -i "$period_ms" \
            -o "$results/cli-floorqt.csv"
    done
    stop_sim
fi

if want trend; then
    echo "--- trend window: a day of readings at $period_ms ms opened, then panned and zoomed"
    mkdir -p "$work/trend"
    "$trendbench" --dir "$work/trend" --rows $((86400000 / period_ms)) --out "$results/trend.txt"
    rm -f "$work/trend/day.csv"
    echo "--- th5061e --poll $period_ms for $trend_s s at $baud baud: trend window closed, then open"
    start_sim --baud "$baud" --log-times "$results/trend-times.log"
    tool_cpu closed
    tool_cpu open --trend
    stop_sim
fi

if want bus; then
    echo "--- th5061e-log polling addresses $bus_addresses at $baud baud, -i 200 then -i $period_ms"
    start_sim --address "$bus_addresses" --baud "$baud" --turnaround "$bus_turnaround_ms"
    bus_run 200
    bus_run "$period_ms"
    stop_sim
fi

if want backoff; then
    echo "--- th5061e-log polling addresses 1-8 at $backoff_baud baud as fast as the line allows:" \
        "all answering, then 8 silent (${backoff_s} s each after ${backoff_warmup_s} s)"
    backoff_run all 1-8
    backoff_run silent 1-7
fi

if want spool; then
    echo "--- the spool: a day at 8 addresses every 10 s pushed offline, read back, delivered"
    "$spoolbench" --dir "$work" --batch 500 | tee "$results/spool.txt"
    echo "--- MQTT: the same day fed through the sink with the broker away, then a broker"
    TMPDIR=$work "$mqttspoolbench" | tee "$results/mqtt-spool.txt"
    echo "--- th5061e-log with its broker away for $outage_s s (8 addresses as fast as" \
        "$outage_baud baud allows), then back"
    outage_run
fi

if want influx; then
    echo "--- InfluxDB: the same day fed to th5061e-log's output while influxd is away, then" \
        "delivered to it from the spool"
    "$influxbench" --dir "$work" | tee "$results/influx.txt" || echo "bench: the InfluxDB run failed"
fi
if want metrics; then
    echo "--- th5061e-log polling addresses $metrics_addresses at $baud baud every 1000 ms:" \
        "without --metrics, then with it scraped every second (${metrics_s} s each after ${metrics_warmup_s} s)"
    start_sim --address "$metrics_addresses" --baud "$baud"
    metrics_run plain
    metrics_run metrics --metrics "$metrics_port"
    stop_sim
fi

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
check=0
[ "$mode" = "--check" ] && check=1
status=0
if want tool && want logger; then
    "$bench" report --results "$results" --rounds "$rounds" --baud "$baud" --period "$period_ms" \
        --check "$check" || status=$?
fi
want trend && trend_report
want logger && cli_report
want bus && bus_report
want backoff && backoff_report
want metrics && metrics_report
exit "$status"
