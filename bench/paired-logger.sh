#!/usr/bin/env bash
# Two loggers at the same time, each against a simulator of its own, so that
# what the machine does meanwhile falls on both: CPU a transaction of each
# (schedstat, all threads) and B's over A's, round by round, then the median
# of the ratios. A on core 12 and B on 13, swapped every round; both
# simulators on 14. Measurement only, not part of ./bench.sh or CI.
#   bench/paired-logger.sh SIM EXE_A EXE_B [ROUNDS [SECONDS]]
# SIM: th5061e-sim; EXE_A, EXE_B: th5061e-log or a floor logger (they take
# -p COM1 --settings DIR -b 19200 -i 50 -o FILE). Ten rounds of 8 s by default.
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: bench/paired-logger.sh SIM EXE_A EXE_B [ROUNDS [SECONDS]]" >&2
    exit 2
fi
sim=$1 a=$2 b=$3 rounds=${4:-10} secs=${5:-8}
for exe in "$sim" "$a" "$b"; do
    [ -x "$exe" ] || {
        echo "paired-logger: '$exe' is not an executable" >&2
        exit 2
    }
done
case "$rounds$secs" in *[!0-9]*)
    echo "paired-logger: ROUNDS and SECONDS must be whole numbers" >&2
    exit 2
    ;;
esac

work=$(mktemp -d)
pids=()
sims=()
cleanup() {
    kill "${pids[@]}" "${sims[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../scripts/proccpu.sh"

for side in a b; do
    mkdir -p "$work/$side/ports"
    printf '1,19200\r\n' >"$work/$side/comm.set"
    taskset -c 14 "$sim" --link "$work/$side/ports/COM1" --baud 19200 \
        --log-times "$work/$side.times" >"$work/$side.sim" 2>&1 </dev/zero &
    sims+=($!)
done
for _ in $(seq 100); do
    grep -q ready "$work/a.sim" && grep -q ready "$work/b.sim" && break
    sleep 0.05
done

for r in $(seq "$rounds"); do
    pids=()
    for side in a b; do
        exe=$a core=12
        [ "$side" = b ] && exe=$b core=13
        # Swapped every other round, so neither side keeps the better core.
        [ $((r % 2)) = 0 ] && core=$((25 - core))
        taskset -c "$core" "$exe" -p COM1 --settings "$work/$side" -b 19200 -i 50 \
            -o "$work/$side.csv" >/dev/null 2>"$work/$side.err" &
        pids+=($!)
    done
    sleep 3
    ca0=$(proc_cpu_ns "${pids[0]}") cb0=$(proc_cpu_ns "${pids[1]}")
    ra0=$(wc -l <"$work/a.times") rb0=$(wc -l <"$work/b.times")
    sleep "$secs"
    ca1=$(proc_cpu_ns "${pids[0]}") cb1=$(proc_cpu_ns "${pids[1]}")
    ra1=$(wc -l <"$work/a.times") rb1=$(wc -l <"$work/b.times")
    kill -INT "${pids[@]}"
    wait "${pids[@]}" || true
    awk -v r="$r" -v ca=$((ca1 - ca0)) -v cb=$((cb1 - cb0)) -v na=$((ra1 - ra0)) -v nb=$((rb1 - rb0)) '
        BEGIN {
            if (na == 0 || nb == 0) { printf "round %d: no requests (a %d, b %d)\n", r, na, nb; exit }
            printf "round %d: a %.1f us (%d requests), b %.1f us (%d requests), b/a %.3f\n",
                r, ca / na / 1000, na, cb / nb / 1000, nb, (cb / nb) / (ca / na)
        }'
done | tee "$work/rounds"
awk '/b\/a/ { print $NF }' "$work/rounds" | sort -n | awk '
    { v[NR] = $1 }
    END {
        if (NR == 0) exit 1
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "b/a median %.3f over %d rounds (%.3f to %.3f)\n", m, NR, v[1], v[NR]
    }'
