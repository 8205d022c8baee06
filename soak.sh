#!/usr/bin/env bash
# Soak: polling at 50 ms through the window against the simulated instrument
# for MINUTES (default 10), with a reply fault switched in and out every
# minute. Reports memory growth after warm-up, the polling counter against
# the ticks, and the simulator's request count against the tool's sends.
# Not part of CI.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

minutes=${1:-10}
th_install_missing "${TH_BUILD_PACKAGES[@]}"
th_configure_and_build build
QT_QPA_PLATFORM=offscreen build/soak/th5061e-soak --sim build/sim/th5061e-sim --minutes "$minutes"
