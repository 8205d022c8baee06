#!/usr/bin/env bash
# Saves a picture of the window for a human look at the layout: th5061e-demo
# against the simulated instrument fixed at the widest readings (-455.35 in
# both boxes), on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
# Builds what is missing into build/ (Release).
#   scripts/form-shot.sh [FILE]     default build/form-shot.png
# Exits 0 once FILE is saved with both readings shown; 1 otherwise.
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build/form-shot.png}")
cd "$(dirname "$0")/.."
. scripts/deps.sh
. scripts/sim.sh

th_install_missing "${TH_BUILD_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target th5061e-demo th5061e-sim >/dev/null

widest=-455.35
work=$(mktemp -d)
printf '1,19200\r\n' >"$work/comm.set"
# Qt wants a private runtime folder.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

cleanup() {
    th_stop_sim
    rm -rf "$work"
}
trap cleanup EXIT
th_start_sim form-shot "$work/sim.log" build/sim/th5061e-sim --link "$work/ports/COM1" \
    --baud 19200 --temp -45535 --hum -45535

mkdir -p "$(dirname "$out")"
rm -f "$out"
report=$work/report.txt
status=0
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    build/demo/th5061e-demo --dir "$work" --shot "$out" --poll-ms 200 >"$report" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$out" ] ||
    ! grep -q "^temperature: *$widest " "$report" || ! grep -q "^humidity: *$widest " "$report"; then
    echo "form-shot: no picture with $widest in both boxes (demo exit code $status):" >&2
    cat "$report" >&2
    exit 1
fi
# A PNG's width and height are the big-endian words at bytes 16 and 20.
read -r w3 w2 w1 w0 h3 h2 h1 h0 < <(od -An -tu1 -j16 -N8 "$out")
echo "form-shot: $out ($(((w3 << 24) | (w2 << 16) | (w1 << 8) | w0))x$(((h3 << 24) | (h2 << 16) | (h1 << 8) | h0)))"
