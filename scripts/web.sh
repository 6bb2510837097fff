#!/usr/bin/env bash
# Builds the browser page (the program compiled to WebAssembly with Debian's emscripten, and the
# page around it) into build-web/site and serves it on the loopback until stopped: at port 8000,
# or MAV_WEB_PORT, or the next free one after it; the address is printed. The site folder works
# from any static web server as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web-build
. scripts/machine.sh
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j"$(jobs_for 1024 8)"
python=$(command -v python3) || { echo "serving the page needs python3 (Debian package python3: scripts/setup.sh web-build)" >&2; exit 1; }
port=${MAV_WEB_PORT:-8000}
[[ "$port" =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || { echo "MAV_WEB_PORT must be a port number, 1 to 65535: $port" >&2; exit 2; }
exec "$python" - "$port" build-web/site <<'PY'
import functools, http.server, sys
first, folder = int(sys.argv[1]), sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
for port in range(first, min(first + 100, 65536)):
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        break
    except OSError:
        continue
else:
    sys.exit(f"no free port from {first} to {port}")
taken = f" ({first} is taken)" if port != first else ""
print(f"mav in the browser: http://127.0.0.1:{port}/{taken} (Ctrl-C stops the server)", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
