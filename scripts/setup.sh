#!/usr/bin/env bash
# Installs the Debian packages that building, testing, fuzzing and benchmarking mav need.
# As root it installs what is missing; as another user it names the packages to install.
# `setup.sh platforms` also installs what the builds for other machines need (scripts/platforms.sh).
set -euo pipefail

packages=(
  g++ cmake make pkg-config          # build
  googletest libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libsdl2-dev                        # preview window and speaker
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders for the tests and benchmarks
  clang libclang-rt-14-dev           # fuzzing and the integer-truncation check
  xvfb xdotool x11-apps x11-utils    # window tests on a virtual screen
  valgrind time                      # memory checks, peak memory
)
if [ "${1:-}" = platforms ]; then
  packages+=(
    g++-aarch64-linux-gnu g++-s390x-linux-gnu   # ARM64 and big-endian s390x cross compilers
    qemu-user                                   # runs their tests and golden runs
    g++-mingw-w64-x86-64-posix wine64           # mav.exe for Windows, run under Wine
    dpkg-dev                                    # unpacks giflib's Debian source for the cross tests
  )
fi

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
