# Sourced by run.sh, bench.sh and scripts/form-shot.sh: the simulated
# instrument, its standard input held open on descriptor 3 so that it runs
# until stopped (and reads commands such as "stats" written there).

# th_start_sim WHO LOG COMMAND...: starts COMMAND with its output in LOG and
# waits up to five seconds for it to report ready; sets TH_SIM_PID. If it
# does not, prints LOG under WHO's name and exits 1.
th_start_sim() {
    local who=$1 log=$2
    shift 2
    : >"$log"
    exec 3> >(exec "$@" >"$log" 2>&1)
    TH_SIM_PID=$!
    for _ in $(seq 100); do
        grep -q 'ready' "$log" && return 0
        sleep 0.05
    done
    echo "$who: the simulated instrument did not start:" >&2
    cat "$log" >&2
    exit 1
}

# th_stop_sim: closes its input and ends it; nothing when none is running.
th_stop_sim() {
    [ -n "${TH_SIM_PID:-}" ] || return 0
    exec 3>&- || true
    kill "$TH_SIM_PID" 2>/dev/null || true
    wait "$TH_SIM_PID" 2>/dev/null || true
    TH_SIM_PID=""
}
