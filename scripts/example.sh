#!/usr/bin/env bash
# Builds mav and makes a stereogram from a shipped example depth map.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
. scripts/machine.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(jobs_for 1024)" --target mav >/dev/null
mkdir -p out
input=examples/sphere.tga
[ -f "$input" ] || input=tests/data/golden/inputs/sphere.tga
build/mav "$input" out/sphere.gif
echo "wrote out/sphere.gif from $input"
