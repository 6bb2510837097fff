#!/usr/bin/env bash
# Installs the Debian packages that mav needs for one purpose or more:
#   scripts/setup.sh [test] [check] [bench] [platforms]
# test (the default): building mav and running its test suite (scripts/test.sh);
# check: the longer checks, clang's sanitizers and libFuzzer, and Valgrind (scripts/check.sh);
# bench: the benchmarks (bench/);
# platforms: the builds for other machines and their emulators (scripts/platforms.sh).
# As root it installs what is missing; as another user it names the packages to install.
set -euo pipefail

test_packages=(
  g++ cmake make pkg-config          # build
  googletest libgtest-dev libgmock-dev   # the test suite
  libsdl2-dev                        # preview window and speaker
  libspng-dev zlib1g-dev             # PNG depth maps and PNG output; zlib checks PNG chunk CRCs
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders the tests compare with
  python3-pil                        # a third independent PNG and Netpbm reader and writer for the tests
  xvfb xdotool x11-apps x11-utils    # window tests on a virtual screen
)
check_packages=(
  clang libclang-rt-14-dev           # sanitizers, fuzzing and the integer-truncation check
  valgrind                           # memory checks of the whole-program tests
)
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
for purpose in "$@"; do
  case "$purpose" in
    test) packages+=("${test_packages[@]}") ;;
    check) packages+=("${check_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    platforms) packages+=("${platforms_packages[@]}") ;;
    *) echo "usage: scripts/setup.sh [test] [check] [bench] [platforms]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "mav needs these Debian packages; install them as root with:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
