#!/usr/bin/env bash
# Installs the Debian packages that mav needs for one purpose or more:
#   scripts/setup.sh [test] [check] [bench] [platforms] [web] [web-build]
# test (the default): building mav and its Python module and running their tests (scripts/test.sh);
# check: the longer checks, clang's sanitizers and libFuzzer, and Valgrind (scripts/check.sh);
# bench: the benchmarks (bench/);
# platforms: the builds for other machines and their emulators (scripts/platforms.sh);
# web: the browser page (scripts/web.sh, scripts/web_check.sh): emscripten and Chromium, the
# page tests' npm packages, and the Debian sources of the libraries the browser build compiles;
# web-build: only what building and serving the page needs (scripts/web.sh).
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
  libassimp-dev                      # 3-D model files (STL, OBJ, PLY, glTF, 3MF...) as depth maps
  pngquant                           # the reference the tests hold the pattern quantizer's error to
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders the tests compare with
  libjpeg-turbo-progs                # cjpeg and djpeg: the JPEG pictures the reveal and format tests read back
  libjpeg62-turbo-dev libwebp-dev libtiff-dev libopenexr-dev libstb-dev   # JPEG, WebP, TIFF, OpenEXR and BMP depth maps and patterns
  libtiff-tools openexr              # tiffcp and exrheader: the TIFF and OpenEXR pictures of the format tests and fuzz seeds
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
web_build_packages=(
  emscripten cmake make              # the program compiled to WebAssembly (emscripten brings node and acorn)
  dpkg-dev                           # dpkg-source unpacks the libraries' Debian sources for that build
  python3                            # http.server serves the page (scripts/web.sh)
)
web_packages=(
  "${web_build_packages[@]}"
  chromium                           # the page's tests and benchmark in headless Chromium
  python3 python3-pil                # http.server serves the page; PIL makes and decodes the test pictures
)
command -v npm >/dev/null || web_packages+=(npm)   # packs mav-stereogram; installs puppeteer-core and axe-core for the page's tests
bench_packages=(
  libbenchmark-dev                   # the benchmark library
  time                               # peak memory of the whole-run benchmark
)
platforms_packages=(
  g++-aarch64-linux-gnu g++-s390x-linux-gnu   # ARM64 and big-endian s390x cross compilers
  qemu-user                                   # runs their unit tests and golden runs
  g++-mingw-w64-x86-64-posix wine64           # mav.exe for Windows, run under Wine
  dpkg-dev                                    # unpacks the libraries' Debian sources and packages for those builds
)
# The Debian source packages that a purpose's builds compile themselves (Windows and the browser
# have no package of them): zlib and libspng for PNG.
# Each is fetched at the version of the library package after the colon as installed here (the
# newest when it is not), so that those builds compile the native program's libraries.
web_sources=(zlib:zlib1g-dev libspng:libspng-dev)
platforms_sources=("${web_sources[@]}")
# The ARM64 and s390x builds take their libraries from Debian's own packages for those machines:
# each target's packages, with everything they depend on, unpacked into build-target/<triple>, a
# root of that machine's files that the build and qemu-user use (cmake/cross-linux.cmake).
# Installing them beside the build machine's own (dpkg --add-architecture) cannot work here:
# a library of several architectures must have the same version in each, Debian's security
# archive no longer serves s390x, and libopenexr-dev has no multiarch form at all.
target_machines=(arm64:aarch64-linux-gnu s390x:s390x-linux-gnu)
target_packages=(
  libspng-dev zlib1g-dev                     # PNG
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev   # video files
  libgif-dev libgtest-dev libgmock-dev       # the tests: independent GIF decoder, GoogleTest
  libjpeg62-turbo-dev libwebp-dev libtiff-dev libopenexr-dev libstb-dev   # more picture formats
  libassimp-dev                              # 3-D models
)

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
targets=0
for purpose in "$@"; do
  case "$purpose" in
    test) packages+=("${test_packages[@]}" "${video_packages[@]}") ;;
    check) packages+=("${check_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    platforms) packages+=("${platforms_packages[@]}"); sources+=("${platforms_sources[@]}"); targets=1 ;;
    web) packages+=("${web_packages[@]}"); sources+=("${web_sources[@]}"); web=1 ;;
    web-build) packages+=("${web_build_packages[@]}"); sources+=("${web_sources[@]}") ;;
    *) echo "usage: scripts/setup.sh [test] [check] [bench] [platforms] [web] [web-build]" >&2; exit 2 ;;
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

# apt, for what it fetches for the builds here, with the machine's own source list: the entries
# of its sources.list files (one line each) and of its .sources files (deb822 stanzas), the same
# archives, suites, components and architecture limits, with the type asked for. It lives with
# apt's lists and cache in a private folder, so the machine's apt configuration and state are
# left as they are.
#   private_apt DIR TYPE [apt-get options...]: sets the array apt_private to the options.
private_apt() {
  local dir=$1 type=$2 f
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/get"
  eval "$(apt-config shell etc_list Dir::Etc::sourcelist/f etc_parts Dir::Etc::sourceparts/d)"
  for f in "${etc_list:-}" "${etc_parts:-}"/*.list; do
    if [ -f "$f" ]; then sed -nE "s/^[[:space:]]*deb(-src)?([[:space:]])/$type\\2/p" "$f"; fi
  done | awk '!seen[$0]++' >"$dir/sources.list"
  for f in "${etc_parts:-}"/*.sources; do
    if [ -f "$f" ]; then sed -E "s/^Types:.*/Types: $type/I" "$f" >"$dir/sources.list.d/${f##*/}"; fi
  done
  if [ ! -s "$dir/sources.list" ] && [ -z "$(ls "$dir/sources.list.d")" ]; then
    echo "no apt sources found in ${etc_list:-} or ${etc_parts:-}" >&2
    return 1
  fi
  apt_private=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d"
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o APT::Sandbox::User=root
    -o DPkg::Lock::Timeout=600 -o Acquire::Languages=none -qq "$@")
}

# The target machines' roots (target_packages above), each made once for its list of packages:
# apt works out what they need on a machine that has nothing installed yet, and each package
# is unpacked with dpkg-deb, but for the C library's and the kernel's headers, which the cross
# compiler has its own of.
target_dir=build-target
fetch_target() {  # Debian architecture, root
  local arch=$1 root=$2 apt_dir=$PWD/$target_dir/apt-$1 deb
  private_apt "$apt_dir" deb -o APT::Architecture="$arch" -o APT::Architectures="$arch" \
    -o Dir::State::status="$apt_dir/status" -o Debug::NoLocking=1
  : >"$apt_dir/status"
  apt-get "${apt_private[@]}" update
  if ! apt-get "${apt_private[@]}" install -y --download-only --no-install-recommends "${target_packages[@]}" >/dev/null; then
    echo "the machine's apt sources serve no $arch packages of ${target_packages[*]}" \
      "(their Architectures: fields or [arch=] options may leave $arch out)" >&2
    return 1
  fi
  rm -rf "$root"
  mkdir -p "$root"
  for deb in "$apt_dir"/cache/archives/*.deb; do
    case "${deb##*/}" in
      libc6-dev_* | linux-libc-dev_* | libcrypt-dev_*) ;;
      *) dpkg-deb -x "$deb" "$root" ;;
    esac
  done
  # A link to an absolute path points to that path inside the root.
  find "$root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    ln -sfnr "$root$(readlink "$link")" "$link"
  done
  { echo "${target_packages[*]}"; ls "$apt_dir"/cache/archives | grep '\.deb$'; } >"$root/.mav-unpacked"
  rm -rf "$apt_dir"
}
if [ "$targets" -eq 1 ]; then
  fetching=()
  for entry in "${target_machines[@]}"; do
    arch=${entry%%:*} root=$target_dir/${entry#*:}
    [ "$(head -n 1 "$root/.mav-unpacked" 2>/dev/null)" != "${target_packages[*]}" ] || continue
    if [ "$(id -u)" -ne 0 ]; then
      echo "mav fetches Debian's $arch packages of ${target_packages[*]} with apt-get, which needs root here" >&2
      exit 1
    fi
    fetch_target "$arch" "$root" &
    fetching+=("$!")
  done
  for pid in "${fetching[@]}"; do wait "$pid"; done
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
apt_dir=$PWD/$src/apt
private_apt "$apt_dir" deb-src
apt-get "${apt_private[@]}" update
(cd "$apt_dir/get" && apt-get "${apt_private[@]}" source --download-only "${fetch[@]}" >/dev/null)
# apt has checked every file against the signed source index; the signatures of the .dsc files
# themselves would need the Debian keyring, which is not installed.
for want in "${fetch[@]}"; do
  p=${want%%=*}
  rm -rf "${src:?}/$p"
  dpkg-source -q --no-check -x "$(ls "$apt_dir"/get/"$p"_*.dsc | head -n 1)" "$src/$p" >/dev/null
  echo "$want" >"$src/$p/.mav-unpacked"
done
rm -rf "$apt_dir" "$src"/*.orig.tar.*
