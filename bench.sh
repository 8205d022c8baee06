#!/usr/bin/env bash
# Builds Release with the benchmark and measures the tool against libmodbus on
# the simulated instrument over a pseudo-terminal: request-to-display latency
# answered at once (back to back, and 5 ms and 50 ms apart as the window is
# paced) and at 19200 baud, polling every 50 ms beside a floor window (one
# label on the same timer, same X server), CPU with the X server's share,
# peak memory and start-up; then th5061e-log polling every 50 ms at 19200
# baud, measured from outside (its record, the simulator's request log,
# /proc). Not part of CI; the measuring takes about four minutes.
#   ./bench.sh                         all of it; reports, exits 0 whatever it measures
#   ./bench.sh --deep                  the same, plus instructions a polling tick
#                                      (tool and floor window under callgrind)
#   ./bench.sh --check                 --deep, then exits 3 when a target is missed
#   TH_BENCH_KEEP=DIR ./bench.sh       keeps the raw samples in DIR (any mode)
# Without a display the measuring half runs under Xvfb. The table's last line
# is the summary: bench: cpu_ratio=... startup_ms=... logger_rss_mb=...
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

build=build-bench
rounds=2      # each round: the tool, then libmodbus, on the same simulator
reads=1000    # measured reads per round, after 50 unmeasured ones
poll_s=30
idle_s=10
starts=10
baud=19200
period_ms=50
gap_reads_5=500   # reads 5 ms apart per round
gap_reads_50=200  # reads 50 ms apart per round
gap_warmup=20
deep_s=10         # polling under callgrind

mode=${1:-}
case "$mode" in
"" | --deep | --check | --measure) ;;
*)
    echo "usage: ./bench.sh [--deep | --check]" >&2
    exit 2
    ;;
esac

if [ "$mode" != "--measure" ]; then
    headless=1
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        headless=0
    fi
    packages=("${TH_BUILD_PACKAGES[@]}" libmodbus-dev)
    [ "$headless" -eq 1 ] && packages+=(xvfb xauth)
    [ -n "$mode" ] && packages+=(valgrind)
    th_install_missing "${packages[@]}"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTH_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target th5061e th5061e-sim th5061e-bench \
        th5061e-modbus-peer th5061e-floor-window th5061e-log >/dev/null
    if [ "$headless" -eq 1 ]; then
        echo "bench: no display, measuring under Xvfb (xcb platform, 1280x1024x24)"
        exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --measure "$mode"
    fi
    exec "$0" --measure "$mode"
fi
mode=${2:-}

bench=$build/bench/th5061e-bench
peer=$build/bench/th5061e-modbus-peer
floorwin=$build/bench/th5061e-floor-window
sim=$build/sim/th5061e-sim
logger=$build/logger/th5061e-log

work=$(mktemp -d)
dir=$work/app
results=$work/results
mkdir -p "$dir" "$results"
# Qt wants a private runtime folder; Xvfb sessions have none.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '1,%d\r\n' "$baud" >"$dir/comm.set"
link=$dir/ports/COM1

simpid=""
stop_sim() {
    [ -n "$simpid" ] || return 0
    exec 3>&- || true
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
    simpid=""
}
cleanup() {
    stop_sim
    if [ -n "${TH_BENCH_KEEP:-}" ] && [ -d "$results" ]; then
        rm -rf "$TH_BENCH_KEEP"
        mv "$results" "$TH_BENCH_KEEP"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The simulator's standard input stays open on a pipe so it runs until stopped.
start_sim() {
    local log=$work/sim.log
    : >"$log"
    exec 3> >(exec "$sim" --link "$link" "$@" >"$log" 2>&1)
    simpid=$!
    for _ in $(seq 100); do
        grep -q 'ready' "$log" && return 0
        sleep 0.05
    done
    echo "bench: the simulated instrument did not start:" >&2
    cat "$log" >&2
    exit 1
}

# latency_rounds NAME READS WARMUP GAP_MS: each round the tool, then libmodbus.
latency_rounds() {
    local name=$1 n=$2 warm=$3 gap=$4
    for r in $(seq "$rounds"); do
        "$bench" latency --dir "$dir" --reads "$n" --warmup "$warm" --gap-ms "$gap" \
            --out "$results/tool-$name-r$r"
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

echo "machine: nproc=$(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
# Other work on the machine shows in every figure; the load tells how much there was.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "--- answered at once: back to back, then 5 ms and 50 ms apart"
start_sim
latency_rounds once "$reads" 50 0
latency_rounds gap5 "$gap_reads_5" "$gap_warmup" 5
latency_rounds gap50 "$gap_reads_50" "$gap_warmup" 50
stop_sim

echo "--- paced at $baud baud"
start_sim --baud "$baud"
latency_rounds paced "$reads" 50 0
"$bench" startup --dir "$dir" --runs "$starts" --out "$results/startup.ns"
stop_sim

echo "--- polling every $period_ms ms for $poll_s s at $baud baud, then $idle_s s idle"
start_sim --baud "$baud" --log-times "$results/poll-times.log"
"$bench" poll --dir "$dir" --period "$period_ms" --seconds "$poll_s" --idle-seconds "$idle_s" \
    --out "$results/poll.txt"
stop_sim
echo "--- floor window: one label every $period_ms ms for $poll_s s"
"$floorwin" --period "$period_ms" --seconds "$poll_s" --out "$results/floor.txt"

if [ -n "$mode" ]; then
    echo "--- under callgrind: polling every $period_ms ms for $deep_s s, then the floor window"
    start_sim --baud "$baud" --log-times "$results/deep-times.log"
    under_callgrind "$results/callgrind-poll.out" "$bench" poll --dir "$dir" \
        --period "$period_ms" --seconds "$deep_s" --idle-seconds 1 --out "$results/deep-poll.txt"
    stop_sim
    under_callgrind "$results/callgrind-floor.out" "$floorwin" --period "$period_ms" \
        --seconds "$deep_s" --out "$results/deep-floor.txt"
fi

echo "--- th5061e-log polling every $period_ms ms for $poll_s s at $baud baud"
start_sim --baud "$baud" --log-times "$results/logger-times.log"
"$bench" logger --exe "$logger" --dir "$dir" --baud "$baud" --period "$period_ms" \
    --seconds "$poll_s" --out "$results/logger"
stop_sim

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
check=0
[ "$mode" = "--check" ] && check=1
"$bench" report --results "$results" --rounds "$rounds" --baud "$baud" --period "$period_ms" \
    --check "$check"
