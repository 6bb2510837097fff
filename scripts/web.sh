#!/usr/bin/env bash
# Builds the browser page (the program compiled to WebAssembly with Debian's emscripten, and the
# page around it) into build-web/site and serves it on http://127.0.0.1:8000 until stopped.
# MAV_WEB_PORT chooses another port. The site folder works from any static web server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web
. scripts/machine.sh
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j"$(jobs_for 1024 8)"
python=$(command -v python3) || { echo "serving the page needs python3 (Debian package python3: scripts/setup.sh web)" >&2; exit 1; }
port=${MAV_WEB_PORT:-8000}
echo "mav in the browser: http://127.0.0.1:$port/ (Ctrl-C stops the server)"
exec "$python" -m http.server --bind 127.0.0.1 --directory build-web/site "$port"
