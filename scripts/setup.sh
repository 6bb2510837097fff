#!/usr/bin/env bash
# Installs the Debian packages that building, testing, fuzzing and benchmarking mav need.
# As root it installs what is missing; as another user it names the packages to install.
set -euo pipefail

packages=(
  g++ cmake make pkg-config          # build
  googletest libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libsdl2-dev                        # preview window and speaker
  libspng-dev zlib1g-dev             # PNG depth maps, patterns and output; zlib checks PNG chunk CRCs
  libimagequant-dev                  # patterns of more than 256 colours reduced to 256
  libgif-dev giflib-tools imagemagick netpbm   # independent decoders and encoders for the tests and benchmarks
  python3-pil                        # a third independent PNG and Netpbm reader and writer for the tests
  clang libclang-rt-14-dev           # fuzzing and the integer-truncation check
  xvfb xdotool x11-apps x11-utils    # window tests on a virtual screen
  valgrind time                      # memory checks, peak memory
)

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
apt-get update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
