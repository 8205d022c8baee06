#!/usr/bin/env bash
# Installs what is missing, builds Release, and runs the tool against the
# simulated instrument linked as port 1 in a settings folder of the demo's
# own (build/run), so a user's comm.set and ports/ links beside the
# executable are never touched. Without a display it runs the same under
# Xvfb, presses the window's own buttons, saves build/demo.png and prints
# what the window shows.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
. scripts/sim.sh

headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    headless=0
fi
packages=("${TH_BUILD_PACKAGES[@]}")
[ "$headless" -eq 1 ] && packages+=(xvfb xauth)
th_install_missing "${packages[@]}"
th_configure_and_build build

appdir=build/app
rundir=build/run
mkdir -p "$rundir"
printf '1,19200\r\n' >"$rundir/comm.set"

simlog=$(mktemp)
stop_sim() {
    th_stop_sim
    rm -f "$simlog"
}
trap stop_sim EXIT
th_start_sim run.sh "$simlog" build/sim/th5061e-sim --link "$rundir/ports/COM1" --baud 19200
cat "$simlog"

if [ "$headless" -eq 0 ]; then
    "$appdir/th5061e" --settings "$rundir"
else
    echo "No display: running the main job under Xvfb."
    xvfb-run -a -s "-screen 0 1024x768x24" \
        build/demo/th5061e-demo --dir "$rundir" --shot build/demo.png
fi
echo stats >&3
sleep 0.2
grep 'received=' "$simlog" | tail -1 || true
