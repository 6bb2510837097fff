#!/usr/bin/env bash
# Builds mav with its tests and fuzz-corpus replays and runs all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=ON -DMAV_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
