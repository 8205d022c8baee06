#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   ./test.sh             the normal suite
#   ./test.sh --sanitize  the same suite under AddressSanitizer and UBSan, built
#                         with clang together with the fuzz harnesses, which
#                         ./fuzz.sh --tree build-sanitize then runs
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

build=build
flags=()
packages=()
if [ "${1:-}" = "--sanitize" ]; then
    build=build-sanitize
    # Debug keeps Qt's own assertions on for the harnesses and the suite alike;
    # TH_SANITIZE makes it -O1. Line tables are enough for a symbolised report.
    flags=(-DCMAKE_CXX_COMPILER=clang++ -DTH_SANITIZE=ON -DTH_FUZZ=ON
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
    packages=("${TH_FUZZ_PACKAGES[@]}")
    export CC=clang CXX=clang++
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi

th_install_missing "${TH_BUILD_PACKAGES[@]}" "${TH_TEST_PACKAGES[@]}" "${packages[@]}"
th_configure_and_build "$build" "${flags[@]}"
export QT_QPA_PLATFORM=offscreen
# As many tests at once as there are cores, each holding a "cpu" slot of this
# file, and beside them the tests that mostly wait (TH_WAITING_TESTS in
# tests/CMakeLists.txt), which hold none.
cores=$(nproc)
cat >"$build/ctest-resources.json" <<EOF
{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": $cores}]}]}
EOF
ctest --test-dir "$build" --output-on-failure -j$((2 * cores + 2)) \
    --resource-spec-file "$PWD/$build/ctest-resources.json"
