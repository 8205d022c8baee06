#!/usr/bin/env bash
# Installs what is missing, builds the libFuzzer harnesses with clang in
# build-fuzz, and runs each one on a copy of its seed corpus.
#   ./fuzz.sh [SECONDS]   each harness for SECONDS (default 60)
#   ./fuzz.sh --smoke     a few seconds each, for CI
#   --tree DIR            the harnesses of a tree built already with them, as
#                         ./test.sh --sanitize builds build-sanitize, instead
#                         of build-fuzz
# Exits non-zero on any finding (crash, broken invariant, hang, leak, undefined
# behaviour, memory limit) and prints where the input that caused it was kept.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

usage() {
    echo "usage: $0 [SECONDS | --smoke] [--tree DIR]" >&2
    exit 2
}

seconds=60
build="build-fuzz"
tree=""
while [ $# -gt 0 ]; do
    case "$1" in
    --smoke) seconds=5 ;;
    --tree)
        [ $# -ge 2 ] || usage
        tree=$2
        shift
        ;;
    '' | *[!0-9]* | 0*) usage ;;
    *) seconds=$1 ;;
    esac
    shift
done

began=$(date +%s)
th_install_missing "${TH_FUZZ_PACKAGES[@]}" "${TH_BUILD_PACKAGES[@]}"

if [ -n "$tree" ]; then
    if [ ! -f "$tree/CMakeCache.txt" ] || ! grep -q '^TH_FUZZ:BOOL=ON$' "$tree/CMakeCache.txt"; then
        echo "$0: $tree is not a build tree configured with -DTH_FUZZ=ON (./test.sh --sanitize makes build-sanitize)" >&2
        exit 2
    fi
    build=$tree
else
    # -O1 keeps the harnesses quick; Debug keeps Qt's own assertions on.
    CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTH_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target th5061e_fuzzers
built=$(date +%s)

runs="$(cd "$build" && pwd)/fuzz-runs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$runs/xdg"
chmod 700 "$runs/xdg"
export XDG_RUNTIME_DIR="$runs/xdg"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"

# name, then the harness's own options.
harnesses=(
    "reply"
    "decoder"
    "numbers"
    # Longer inputs than libFuzzer's default, to get past the 4096 bytes read.
    "commset -max_len=5000"
    "tracker"
    "recordreader"
    "spool"
)

# One harness on a copy of its seed corpus; its verdict goes into
# $work/result, its report into $work/report.
run_harness() {
    local name=$1 options=$2 work="$runs/$1"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp fuzz/corpus/"$name"/* "$work/corpus/"
    local status=0
    # shellcheck disable=SC2086
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" $options "$work/corpus" \
        >"$work/log" 2>&1 || status=$?
    local executed artifacts
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    artifacts=$(find "$work/artifacts" -type f | sort)
    if [ "$status" -ne 0 ] || [ -n "$artifacts" ] || grep -q 'runtime error:' "$work/log"; then
        echo "fuzz_$name: FINDING (exit $status) after ${executed:-?} inputs" >"$work/result"
        {
            echo "fuzz_$name found something (exit $status); log: $work/log"
            grep -E 'INVARIANT BROKEN|ERROR:|runtime error:|SUMMARY:' -A1 "$work/log" | head -20 || true
            for artifact in $artifacts; do
                echo "  input kept in $artifact"
                echo "  replay: LSAN_OPTIONS=suppressions=fuzz/lsan.supp $build/fuzz/fuzz_$name $artifact"
            done
        } >"$work/report"
    else
        echo "fuzz_$name: no finding in ${executed:-?} inputs" >"$work/result"
    fi
}

# As many harnesses at once as there are cores: each keeps one busy.
jobs=$(nproc)
running=0
for entry in "${harnesses[@]}"; do
    read -r name options <<<"$entry"
    echo "== fuzz_$name for ${seconds} s"
    run_harness "$name" "${options:-}" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

findings=0
summary=()
for entry in "${harnesses[@]}"; do
    read -r name _ <<<"$entry"
    work="$runs/$name"
    if [ ! -f "$work/result" ]; then
        summary+=("fuzz_$name: did not finish")
        findings=$((findings + 1))
        continue
    fi
    summary+=("$(cat "$work/result")")
    if [ -f "$work/report" ]; then
        cat "$work/report"
        findings=$((findings + 1))
    fi
done

ended=$(date +%s)
echo
printf '%s\n' "${summary[@]}"
echo "build $((built - began)) s, fuzzing $((ended - built)) s, total $((ended - began)) s; runs in $runs"
[ "$findings" -eq 0 ]
