#!/usr/bin/env bash
# Installs the Debian packages that mav needs for one purpose or more:
#   scripts/setup.sh [test] [check] [bench] [platforms] [web]
# test (the default): building mav and running its test suite (scripts/test.sh);
# check: the longer checks, clang's sanitizers and libFuzzer, and Valgrind (scripts/check.sh);
# bench: the benchmarks (bench/);
# platforms: the builds for other machines and their emulators (scripts/platforms.sh);
# web: the browser page (scripts/web.sh, scripts/web_check.sh): emscripten and Chromium, the
# page tests' npm packages, and the Debian sources of the libraries the browser build compiles.
# As root it installs what is missing; as another user it names the packages to install.
set -euo pipefail
cd "$(dirname "$0")/.."

test_packages=(
  g++ cmake make pkg-config          # build
  googletest libgtest-dev libgmock-dev   # the test suite
  libsdl2-dev                        # preview window and speaker
  libspng-dev zlib1g-dev             # PNG depth maps, patterns and output; zlib checks PNG chunk CRCs
  libimagequant-dev                  # patterns of more than 256 colours reduced to 256
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders the tests compare with
  libjpeg-turbo-progs                # cjpeg and djpeg: the JPEG pictures the reveal tests read back
  python3-pil                        # a third independent PNG and Netpbm reader and writer for the tests
  xvfb xdotool x11-apps x11-utils    # window tests on a virtual screen
)
check_packages=(
  clang libclang-rt-14-dev           # sanitizers, fuzzing and the integer-truncation check
  valgrind                           # memory checks of the whole-program tests
  clang-format                       # the layout of every source file, checked against .clang-format
)
web_packages=(
  emscripten cmake make              # the program compiled to WebAssembly (emscripten brings node and acorn)
  dpkg-dev                           # dpkg-source unpacks the libraries' Debian sources for that build
  chromium                           # the page's tests and benchmark in headless Chromium
  python3 python3-pil                # http.server serves the page; PIL makes and decodes the test pictures
)
command -v npm >/dev/null || web_packages+=(npm)   # installs puppeteer-core for the page's tests
bench_packages=(
  libbenchmark-dev                   # the benchmark library
  time                               # peak memory of the whole-run benchmark
)
platforms_packages=(
  g++-aarch64-linux-gnu g++-s390x-linux-gnu   # ARM64 and big-endian s390x cross compilers
  qemu-user                                   # runs their unit tests and golden runs
  g++-mingw-w64-x86-64-posix wine64           # mav.exe for Windows, run under Wine
  dpkg-dev                                    # unpacks giflib's Debian source for the cross tests
)

[ $# -eq 0 ] && set -- test
packages=()
web=0
for purpose in "$@"; do
  case "$purpose" in
    test) packages+=("${test_packages[@]}") ;;
    check) packages+=("${check_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    platforms) packages+=("${platforms_packages[@]}") ;;
    web) packages+=("${web_packages[@]}"); web=1 ;;
    *) echo "usage: scripts/setup.sh [test] [check] [bench] [platforms] [web]" >&2; exit 2 ;;
  esac
done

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
[ "$web" -eq 1 ] || exit 0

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
