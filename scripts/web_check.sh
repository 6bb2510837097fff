#!/usr/bin/env bash
# The browser page's checks (run by scripts/check.sh, after scripts/test.sh has built build/mav):
# the WebAssembly build, the page's tests in headless Chromium against the native program, and
# the 1920 x 1080 benchmark. `web_check.sh --screenshot web/screenshot.png` also remakes the
# README's picture of the page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web
[ -x build/mav ] || { echo "run scripts/test.sh first (the page is compared with build/mav)" >&2; exit 1; }
. scripts/machine.sh
echo "== browser build (emscripten)"
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DMAV_WERROR=ON >/dev/null
cmake --build build-web -j"$(jobs_for 1024 8)"
echo "== the page in headless Chromium"
node web/test/page_test.mjs build-web/site build/mav "$@"
echo "== benchmark"
node web/test/bench.mjs build-web/site build/mav 9
