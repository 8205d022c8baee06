# Sourced by bench.sh and bench/paired-logger.sh.

# proc_cpu_ns PID: CPU time so far of a process's threads (the sum of
# /proc/PID/task/*/schedstat), in ns.
proc_cpu_ns() {
    local f v total=0
    for f in /proc/"$1"/task/*/schedstat; do
        read -r v _ <"$f" 2>/dev/null && total=$((total + v))
    done
    echo "$total"
}
