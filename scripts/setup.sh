#!/usr/bin/env bash
# Installs the Debian packages that mav needs for one purpose or more:
#   scripts/setup.sh [test] [check] [bench] [platforms] [web]
# test (the default): building mav and its Python module and running their tests (scripts/test.sh);
# check: the longer checks, clang's sanitizers and libFuzzer, and Valgrind (scripts/check.sh);
# bench: the benchmarks (bench/);
# platforms: the builds for other machines and their emulators (scripts/platforms.sh);
# web: the browser page (scripts/web.sh, scripts/web_check.sh): emscripten and Chromium, the
# page tests' npm packages, and the Debian sources of the libraries the browser build compiles.
# platforms and web also fetch the Debian sources of the libraries that those builds compile
# themselves, once, into build-src/ (below).
# As root it installs what is missing; as another user it names the packages to install.
set -euo pipefail
cd "$(dirname "$0")/.."

test_packages=(
  g++ cmake make pkg-config          # build
  googletest libgtest-dev libgmock-dev   # the test suite
  libsdl2-dev                        # preview window and speaker
  libspng-dev zlib1g-dev             # PNG depth maps, patterns and output; zlib checks PNG chunk CRCs
  pngquant                           # the reference the tests hold the pattern quantizer's error to
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders the tests compare with
  libjpeg-turbo-progs                # cjpeg and djpeg: the JPEG pictures the reveal tests read back
  python3-pil                        # a third independent PNG and Netpbm reader and writer for the tests
  xvfb xdotool x11-apps x11-utils    # window tests on a virtual screen
)
# Moving pictures: FFmpeg's libraries (their headers at build time; the program loads the
# libraries when it reads or writes a video) and its command-line tools, which make the test
# clips and decode the videos the tests write. Installed with `test`.
video_packages=(
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev   # video files read and written
  ffmpeg                                                        # test clips, ffprobe, the bench's depth video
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
  dpkg-dev                                    # unpacks the libraries' Debian sources for those builds
)
# The Debian source packages that a purpose's builds compile themselves (the targets have no
# package of them here, nor has the browser): zlib and libspng for PNG, and for the cross
# builds' tests giflib, the independent GIF decoder.
# Each is fetched at the version of the library package after the colon as installed here (the
# newest when it is not), so that those builds compile the native program's libraries.
web_sources=(zlib:zlib1g-dev libspng:libspng-dev)
platforms_sources=("${web_sources[@]}" giflib:libgif-dev)

# The Python module (python/), which scripts/test.sh builds, tests and installs with pip.
python_packages=(
  pybind11-dev python3-pybind11 python3-dev    # the module's compiled core
  python3-numpy python3-pil                    # arrays in and out, PIL images in; PIL decodes for the tests
  python3-pytest                               # the module's tests
  python3-setuptools python3-pip python3-venv  # pip install --no-build-isolation ./python, in a scratch venv
)
test_packages+=("${python_packages[@]}")

[ $# -eq 0 ] && set -- test
packages=()
sources=()
web=0
for purpose in "$@"; do
  case "$purpose" in
    test) packages+=("${test_packages[@]}" "${video_packages[@]}") ;;
    check) packages+=("${check_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    platforms) packages+=("${platforms_packages[@]}"); sources+=("${platforms_sources[@]}") ;;
    web) packages+=("${web_packages[@]}"); sources+=("${web_sources[@]}"); web=1 ;;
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

# The page tests' npm packages, exactly as locked in web/package-lock.json.
if [ "$web" -eq 1 ] && ! cmp -s web/package-lock.json web/node_modules/.mav-installed 2>/dev/null; then
  npm ci --prefix web --no-audit --no-fund --loglevel=error
  cp web/package-lock.json web/node_modules/.mav-installed
fi

# The Debian source packages, each unpacked with Debian's patches into build-src/<package>
# (the CMake options MAV_ZLIB_SOURCE, MAV_SPNG_SOURCE and MAV_GIFLIB_SOURCE, which the
# browser build finds there by itself). A package already
# unpacked is not fetched again.
src=build-src
fetch=()
for entry in "${sources[@]}"; do
  p=${entry%%:*} want=${entry%%:*}
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}${source:Version}' "${entry#*:}" 2>/dev/null || true)
  [[ "$installed" != "ii "* ]] || want="$p=${installed#ii }"
  have=$(cat "$src/$p/.mav-unpacked" 2>/dev/null || true)
  if [ -z "$have" ] || { [ "$want" != "$p" ] && [ "$want" != "$have" ]; }; then
    [[ " ${fetch[*]} " == *" $want "* ]] || fetch+=("$want")
  fi
done
[ ${#fetch[@]} -ne 0 ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "mav fetches the Debian sources of ${fetch[*]} with apt-get source, which needs root here" >&2
  exit 1
fi
# apt's source list for them is the machine's own: the entries of its sources.list files (one
# line each) and of its .sources files (deb822 stanzas), the same archives, suites and
# components, with the type deb-src. It lives with apt's lists and cache in a private folder,
# so the machine's apt configuration and state are left as they are.
apt_dir=$PWD/$src/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/get"
eval "$(apt-config shell etc_list Dir::Etc::sourcelist/f etc_parts Dir::Etc::sourceparts/d)"
for f in "${etc_list:-}" "${etc_parts:-}"/*.list; do
  if [ -f "$f" ]; then sed -nE 's/^[[:space:]]*deb(-src)?([[:space:]])/deb-src\2/p' "$f"; fi
done | awk '!seen[$0]++' >"$apt_dir/sources.list"
for f in "${etc_parts:-}"/*.sources; do
  if [ -f "$f" ]; then sed -E 's/^Types:.*/Types: deb-src/I' "$f" >"$apt_dir/sources.list.d/${f##*/}"; fi
done
if [ ! -s "$apt_dir/sources.list" ] && [ -z "$(ls "$apt_dir/sources.list.d")" ]; then
  echo "no apt sources found in ${etc_list:-} or ${etc_parts:-} to fetch ${fetch[*]} from" >&2
  exit 1
fi
apt_src=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root
  -o DPkg::Lock::Timeout=600 -qq)
apt-get "${apt_src[@]}" update
(cd "$apt_dir/get" && apt-get "${apt_src[@]}" source --download-only "${fetch[@]}" >/dev/null)
# apt has checked every file against the signed source index; the signatures of the .dsc files
# themselves would need the Debian keyring, which is not installed.
for want in "${fetch[@]}"; do
  p=${want%%=*}
  rm -rf "${src:?}/$p"
  dpkg-source -q --no-check -x "$(ls "$apt_dir"/get/"$p"_*.dsc | head -n 1)" "$src/$p" >/dev/null
  echo "$want" >"$src/$p/.mav-unpacked"
done
rm -rf "$apt_dir" "$src"/*.orig.tar.*
