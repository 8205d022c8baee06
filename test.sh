#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   ./test.sh             the normal suite
#   ./test.sh --sanitize  the same suite under AddressSanitizer and UBSan
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
    build=build-sanitize
    flags=(-DTH_SANITIZE=ON)
fi

th_install_missing "${TH_BUILD_PACKAGES[@]}" "${TH_TEST_PACKAGES[@]}"
th_configure_and_build "$build" "${flags[@]}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
