#!/usr/bin/env bash
# Builds mav for the other machines it supports and tests each one, side by side:
#  - x86-64 with the plain code instead of the SSE2 fast paths: the whole suite;
#  - ARM64 and s390x (big-endian), cross-built, under qemu-user: the unit tests and the golden
#    runs, with Debian's own packages of the libraries for each (video through FFmpeg's too);
#  - Windows x86-64, mav.exe cross-built with mingw-w64, under Wine: the golden runs and the
#    whole-program tests, driven by the native test program (scripts/test.sh builds it), and
#    the Windows platform files' own tests in a Wine console.
# Every platform must pass every golden run, byte for byte the same files as on x86-64.
# They run side by side as the machine allows (scripts/machine.sh): one at a time on two
# processors, all four at once from eight.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# setup.sh also unpacks Debian's packages for ARM64 and s390x into build-target/<triple>, and
# the Debian sources of the libraries that Windows compiles itself into build-src/: zlib and
# libspng (PNG), and giflib for the tests' independent GIF decoder.
scripts/setup.sh test platforms
[ -x build/tests/mav_tests ] || { echo "run scripts/test.sh first" >&2; exit 1; }
. scripts/machine.sh
mkdir -p build-platforms
logs=$root/build-platforms
src=$root/build-src
from_source=(-DMAV_SPNG_SOURCE="$src/libspng" -DMAV_ZLIB_SOURCE="$src/zlib")
# GoogleTest for the targets, compiled from the source tree of Debian's googletest package.
gtest_source=$(dpkg-query -L googletest 2>/dev/null | sed -n 's|/googletest/include/gtest/gtest\.h$||p' || true)
[ -n "$gtest_source" ] || { echo "GoogleTest's source tree not found: the Debian package googletest (scripts/setup.sh test)" >&2; exit 1; }

# Build jobs shared out among the platforms that run at once, two or more each.
build_jobs=$(jobs_for 1024)
lanes=$((build_jobs / 2))
((lanes <= 4)) || lanes=4
((lanes >= 1)) || lanes=1
jobs=$((build_jobs / lanes))
((jobs >= 1)) || jobs=1

cases=$(grep -c '"name"' tests/data/golden/cases.json)
# Tests that start a program of the target machine without its emulator, or that need the
# address space of a native process (a memory limit), and the terminal runs (the kernel's
# terminal and signals, the same on every machine, timed for native speed).
memory_limit='DepthReaderProgram.InterlacedImageThatCannotBeHeld:PngReaderProgram.InterlacedImageThatCannotBeHeld'
memory_limit+=':OutOfMemory.*'
emulated_skip="InstallTest.*:ExamplesTest.GeneratorRemakesTheCommittedFiles:$memory_limit"
emulated_skip+=':TerminalRun.*:Signals/TerminalSignal.*:Moves/TerminalJobControl.*'
# The whole-program tests and the preview without a window; those that hand the program a
# POSIX pipe (/dev/stdin) or a process memory limit run the native program and say nothing
# about mav.exe.
whole_program='Runs/Golden.*:Cli.*:RunDriver.*:*Program.*:LinePipeline.*'
whole_program+=':PreviewRun.NoDisplayPrintsTheReasonAndCreatesNoFile:BuiltFeatures.*'
# What mav.exe leaves out for want of the library on Windows, as it names them.
windows_leaves_out='Video input,Video output,3-D model input,JPEG input,WebP input,TIFF input,EXR input,BMP input'
windows_skip="DepthReaderProgram.DepthMapThatCannotBeReadTwiceIsRefused:$memory_limit"

configure() {  # build dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_BENCH=OFF -DMAV_WERROR=ON "$@" >"$logs/$(basename "$dir").configure.log"
}

build_plain() {
  configure build-plain -DMAV_SSE2=OFF -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=ON
  cmake --build build-plain -j"$jobs"
  ctest --test-dir build-plain --output-on-failure -j"$jobs"
}

build_cross() {  # Debian triple
  local triple=$1 dir=build-${1%%-*} target=$root/build-target/$1
  # The target's libraries as setup.sh unpacked them, and qemu runs with the target's own
  # dynamic loader and libraries from there.
  configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/cross-linux.cmake" -DMAV_CROSS_TRIPLE="$triple" \
    -DMAV_CROSS_ROOT="$target" -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=OFF
  grep -q '^-- mav video files: FFmpeg' "$logs/$(basename "$dir").configure.log" || { echo "$triple: no FFmpeg for the target"; return 1; }
  cmake --build "$dir" -j"$jobs"
  # Shards side by side; the suite's slowest test (the extended-precision sweep) sets the pace.
  local shards=$jobs pids=() status=0 i
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i qemu-"${triple%%-*}" -L "$target" "$dir"/tests/mav_tests \
      --gtest_print_time=0 --gtest_filter="-$emulated_skip" >"$dir/tests-$i.log" 2>&1 &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$dir"/tests-*.log
  return $status
}

build_windows() {
  configure build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DMAV_BUILD_TESTS=ON \
    -DMAV_GTEST_SOURCE="$gtest_source" "${from_source[@]}" -DMAV_BUILD_FUZZERS=OFF
  cmake --build build-windows -j"$jobs" --target mav mav_windows_tests
  # Wine's two programs, as the toolchain file found them.
  local wine server
  wine=$(sed -n 's/^MAV_WINE64:FILEPATH=//p' build-windows/CMakeCache.txt)
  server=$(sed -n 's/^MAV_WINESERVER64:FILEPATH=//p' build-windows/CMakeCache.txt)
  if [ ! -x "$wine" ] || [ ! -x "$server" ]; then
    echo "Wine's wine64 and wineserver64 not found: the Debian package wine64 (scripts/setup.sh platforms)"
    return 1
  fi
  export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  # The first start makes Wine's configuration, and says so on the error stream; then one
  # Wine server serves every run until the end.
  "$wine" build-windows/mav.exe >/dev/null 2>&1 || true
  "$server" -w
  "$server" -p
  local status=0
  MAV_PROGRAM=$root/build-windows/mav.exe MAV_WRAPPER=$wine MAV_PROGRAM_LEAVES_OUT=$windows_leaves_out build/tests/mav_tests \
    --gtest_print_time=0 --gtest_filter="$whole_program:-$windows_skip" || status=1
  # The console keyboard needs a console: Wine makes one on a terminal, which script(1) gives.
  # The console's drawing garbles the text, so the results come from the XML report. The time
  # limit only catches a hang: two minutes with eight processors or more, longer with fewer.
  local report=build-windows/windows-tests.xml limit=$((cores >= 8 ? 120 : 960 / cores))
  rm -f "$report"
  timeout "$limit" script -qec "'$wine' build-windows/tests/windows/mav_windows_tests.exe --gtest_output=xml:$report" \
    /dev/null </dev/null >build-windows/windows-tests.console 2>&1 || status=1
  echo "windows platform tests: $(grep -c '<testcase ' "$report" || true) ran, $(grep -c '<failure' "$report" || true) failed"
  grep -q '<testcase ' "$report" && ! grep -q '<failure' "$report" || status=1
  "$server" -k || true
  return $status
}

# Golden runs passed in a log, as GoogleTest ("[       OK ] Runs/Golden...") or ctest
# ("Test #n: Runs/Golden... Passed") reports them.
golden_passed() { grep -c -E '^\[       OK \] Runs/Golden\.|Runs/Golden\..* Passed' "$1" || true; }

# The longest first, so that on a small machine the short ones fill in behind.
names=(s390x arm64 windows x86-64-plain)
start() {  # platform name: its build and tests in the background, into its log
  case "$1" in
    s390x) build_cross s390x-linux-gnu ;;
    arm64) build_cross aarch64-linux-gnu ;;
    windows) build_windows ;;
    x86-64-plain) build_plain ;;
  esac >"$logs/$1.log" 2>&1 &
  pids[$1]=$!
  began[$1]=$SECONDS
}
echo "platforms: $lanes at a time, $jobs jobs each"
declare -A pids=() codes=() began=() times=()
next=0
while ((next < ${#names[@]} || ${#pids[@]} > 0)); do
  while ((next < ${#names[@]} && ${#pids[@]} < lanes)); do
    start "${names[$next]}"
    next=$((next + 1))
  done
  finished=
  if wait -n -p finished "${pids[@]}"; then code=0; else code=$?; fi
  for name in "${!pids[@]}"; do
    if [ "${pids[$name]}" = "$finished" ]; then
      codes[$name]=$code
      times[$name]=$((SECONDS - began[$name]))
      unset "pids[$name]"
    fi
  done
done

status=0
for name in "${names[@]}"; do
  if [ "${codes[$name]}" -eq 0 ]; then result=ok; else result=FAILED; status=1; fi
  log=$logs/$name.log
  golden=$(golden_passed "$log")
  if [ "$name" = x86-64-plain ]; then
    tests=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 tests, \1 failed/p' "$log")
  else
    tests="$(grep -c '^\[       OK \]' "$log" || true) tests passed"
  fi
  [ "$name" != windows ] || tests="$tests; platform tests (console, files): $(sed -n 's/^windows platform tests: //p' "$log")"
  [ "$golden" -eq "$cases" ] || { result=FAILED; status=1; }
  # mav.exe runs under the native test program, so its byte-order cases are x86-64's own.
  byte_order=""
  [ "$name" = windows ] || byte_order=", byte-order cases passed: $(grep -c -E '^\[       OK \] ByteOrder\.|ByteOrder\..* Passed' "$log" || true)"
  echo "platform $name: $result, golden runs passed: $golden of $cases$byte_order, $tests (${times[$name]} s)"
  [ "$result" = ok ] || tail -n 60 "$log"
done
echo "platforms: $SECONDS s in all"
exit $status
