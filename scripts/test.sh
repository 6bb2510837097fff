#!/usr/bin/env bash
# Builds mav with its tests and fuzz-corpus replays (warnings as errors) and runs all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
. scripts/machine.sh
jobs=$(jobs_for 1024)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=ON -DMAV_BUILD_BENCH=OFF -DMAV_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
