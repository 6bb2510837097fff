#!/usr/bin/env bash
# Installs the Debian packages that building, testing, fuzzing and benchmarking mav need.
# As root it installs what is missing; as another user it names the packages to install.
# `setup.sh web`: what the browser build and its tests need instead (scripts/web.sh,
# scripts/web_check.sh): the packages, the page tests' npm packages, and the Debian sources of
# the libraries the program needs that the browser build compiles itself.
set -euo pipefail
cd "$(dirname "$0")/.."
purpose=${1:-}

packages=(
  g++ cmake make pkg-config          # build
  googletest libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libsdl2-dev                        # preview window and speaker
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders for the tests and benchmarks
  clang libclang-rt-14-dev           # fuzzing and the integer-truncation check
  xvfb xdotool x11-apps x11-utils    # window tests on a virtual screen
  valgrind time                      # memory checks, peak memory
)
if [ "$purpose" = web ]; then
  packages=(
    emscripten cmake make             # the program compiled to WebAssembly (emscripten brings node and acorn)
    dpkg-dev                          # dpkg-source unpacks the libraries' Debian sources for that build
    chromium                          # the page's tests and benchmark in headless Chromium
    python3 python3-pil               # http.server serves the page; PIL makes and decodes the test pictures
  )
  command -v npm >/dev/null || packages+=(npm)   # installs puppeteer-core for the page's tests
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "mav needs these Debian packages; install them as root with:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "$purpose" = web ] || exit 0

# The page tests' npm packages, exactly as locked in web/package-lock.json.
if ! cmp -s web/package-lock.json web/node_modules/.mav-installed 2>/dev/null; then
  npm ci --prefix web --no-audit --no-fund --loglevel=error
  cp web/package-lock.json web/node_modules/.mav-installed
fi

# zlib and libspng (PNG files) and libimagequant (patterns of many colours) for the browser
# build, from their Debian source packages, unpacked with Debian's patches into build-web-src/
# (fetched once for each list of packages; apt checks them against the signed index). A private
# apt list keeps the machine's own sources untouched.
src=build-web-src
sources="zlib libspng libimagequant"
if [ "$(cat "$src/ready" 2>/dev/null)" != "$sources" ]; then
  rm -rf "$src"
  mkdir -p "$src/lists/partial" "$src/cache/archives/partial" "$src/get"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$src/sources.list"
  apt_src=(-o Dir::Etc::SourceList="$PWD/$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$PWD/$src/lists" -o Dir::Cache="$PWD/$src/cache" -o APT::Sandbox::User=root)
  apt-get "${apt_src[@]}" update -qq
  # shellcheck disable=SC2086
  (cd "$src/get" && apt-get "${apt_src[@]}" source -qq --download-only $sources >/dev/null)
  for dsc in "$src"/get/*.dsc; do
    name=$(basename "$dsc" .dsc)
    dpkg-source -q --no-check -x "$dsc" "$src/${name%%_*}" >/dev/null
  done
  rm -rf "$src/lists" "$src/cache" "$src/get" "$src"/*.orig.tar.*
  echo "$sources" >"$src/ready"
fi
