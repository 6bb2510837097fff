#!/usr/bin/env bash
# Builds mav for the other machines it supports and tests each one, side by side:
#  - x86-64 with the plain code instead of the SSE2 fast paths: the whole suite;
#  - ARM64 and s390x (big-endian), cross-built, under qemu-user: the unit tests and the golden
#    runs (GoogleTest and giflib compiled from their Debian sources for each);
#  - Windows x86-64, mav.exe cross-built with mingw-w64, under Wine: the golden runs and the
#    whole-program tests, driven by the native test program (scripts/test.sh builds it), and
#    the Windows platform files' own tests in a Wine console.
# Every platform must pass every golden run, byte for byte the same files as on x86-64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh test platforms
[ -x build/tests/mav_tests ] || { echo "run scripts/test.sh first" >&2; exit 1; }
mkdir -p build-platforms
logs=$root/build-platforms

# The Debian sources of the libraries that the targets have no package of here: zlib and
# libspng for the program (PNG), giflib for the tests' independent GIF decoder. Fetched once
# with a private source list, so the machine's apt configuration is left as it is.
src=$root/build-platforms
if [ ! -f "$src/giflib-src/gif_lib.h" ] || [ ! -f "$src/spng-src/spng/spng.h" ] || [ ! -f "$src/zlib-src/zlib.h" ]; then
  apt_dir=$src/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/download" "$apt_dir/cache/archives/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
  apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=- -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root -qq)
  apt-get "${apt_opts[@]}" update
  (cd "$apt_dir/download" && apt-get "${apt_opts[@]}" source --download-only giflib libspng zlib >/dev/null)
  # apt has checked the files against the signed source index; the .dsc signatures themselves
  # need the Debian keyring, which is not installed, so their warnings go to the log.
  for pkg in giflib:giflib-src libspng:spng-src zlib:zlib-src; do
    rm -rf "$src/${pkg#*:}"
    dpkg-source -x "$(ls "$apt_dir"/download/"${pkg%%:*}"_*.dsc | head -n 1)" "$src/${pkg#*:}" >>"$apt_dir/unpack.log" 2>&1
  done
fi
from_source=(-DMAV_SPNG_SOURCE="$src/spng-src" -DMAV_ZLIB_SOURCE="$src/zlib-src")

cases=$(grep -c '"name"' tests/data/golden/cases.json)
# Tests that start a program of the target machine without its emulator, or that need the
# address space of a native process (a memory limit), and the terminal runs (the kernel's
# terminal and signals, the same on every machine, timed for native speed).
memory_limit='DepthReaderProgram.InterlacedImageThatCannotBeHeld:PngReaderProgram.InterlacedImageThatCannotBeHeld'
emulated_skip="InstallTest.*:ExamplesTest.GeneratorRemakesTheCommittedFiles:$memory_limit"
emulated_skip+=':TerminalRun.*:Signals/TerminalSignal.*'
# The whole-program tests and the preview without a window; those that hand the program a
# POSIX pipe (/dev/stdin) or a process memory limit run the native program and say nothing
# about mav.exe.
whole_program='Runs/Golden.*:Cli.*:RunDriver.*:*Program.*:LinePipeline.*'
whole_program+=':PreviewRun.NoDisplayPrintsTheReasonAndCreatesNoFile'
windows_skip="DepthReaderProgram.DepthMapThatCannotBeReadTwiceIsRefused:$memory_limit"

configure() {  # build dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_BENCH=OFF -DMAV_WERROR=ON "$@" >"$logs/$(basename "$dir").configure.log"
}

build_plain() {
  configure build-plain -DMAV_SSE2=OFF -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=ON
  cmake --build build-plain -j4
  ctest --test-dir build-plain --output-on-failure -j4
}

build_cross() {  # Debian triple
  local triple=$1 dir=build-${1%%-*} skip=''
  configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/cross-linux.cmake" -DMAV_CROSS_TRIPLE="$triple" \
    -DMAV_GTEST_SOURCE=/usr/src/googletest -DMAV_GIFLIB_SOURCE="$src/giflib-src" "${from_source[@]}" \
    -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=OFF
  cmake --build "$dir" -j4
  # Shards side by side; the suite's slowest test (the extended-precision sweep) sets the pace.
  local shards=3 pids=() status=0 i
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i qemu-"${triple%%-*}" -L /usr/"$triple" "$dir"/tests/mav_tests \
      --gtest_print_time=0 --gtest_filter="-$emulated_skip$skip" >"$dir/tests-$i.log" 2>&1 &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$dir"/tests-*.log
  return $status
}

build_windows() {
  configure build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DMAV_BUILD_TESTS=ON \
    -DMAV_GTEST_SOURCE=/usr/src/googletest "${from_source[@]}" -DMAV_BUILD_FUZZERS=OFF
  cmake --build build-windows -j2 --target mav mav_windows_tests
  export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  # The first start makes Wine's configuration, and says so on the error stream; then one
  # Wine server serves every run until the end.
  /usr/lib/wine/wine64 build-windows/mav.exe >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver64 -w
  /usr/lib/wine/wineserver64 -p
  local status=0
  MAV_PROGRAM=$root/build-windows/mav.exe MAV_WRAPPER=/usr/lib/wine/wine64 build/tests/mav_tests \
    --gtest_print_time=0 --gtest_filter="$whole_program:-$windows_skip" || status=1
  # The console keyboard needs a console: Wine makes one on a terminal, which script(1) gives.
  # The console's drawing garbles the text, so the results come from the XML report.
  local report=build-windows/windows-tests.xml
  rm -f "$report"
  timeout 120 script -qec "/usr/lib/wine/wine64 build-windows/tests/windows/mav_windows_tests.exe --gtest_output=xml:$report" \
    /dev/null </dev/null >build-windows/windows-tests.console 2>&1 || status=1
  echo "windows platform tests: $(grep -c '<testcase ' "$report" || true) ran, $(grep -c '<failure' "$report" || true) failed"
  grep -q '<testcase ' "$report" && ! grep -q '<failure' "$report" || status=1
  /usr/lib/wine/wineserver64 -k || true
  return $status
}

# Golden runs passed in a log, as GoogleTest ("[       OK ] Runs/Golden...") or ctest
# ("Test #n: Runs/Golden... Passed") reports them.
golden_passed() { grep -c -E '^\[       OK \] Runs/Golden\.|Runs/Golden\..* Passed' "$1" || true; }

names=(x86-64-plain arm64 s390x windows)
pids=()
build_plain >"$logs/x86-64-plain.log" 2>&1 & pids+=("$!")
build_cross aarch64-linux-gnu >"$logs/arm64.log" 2>&1 & pids+=("$!")
build_cross s390x-linux-gnu >"$logs/s390x.log" 2>&1 & pids+=("$!")
build_windows >"$logs/windows.log" 2>&1 & pids+=("$!")

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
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
  echo "platform $name: $result, golden runs passed: $golden of $cases$byte_order, $tests"
  [ "$result" = ok ] || tail -n 60 "$log"
done
exit $status
