#!/usr/bin/env bash
# The deeper checks run by CI after the test suite: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the whole-program tests under Valgrind, and every fuzz target for a
# bounded time (FUZZ_SECONDS each, default 60; the targets run side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== sanitizer build (address, undefined; no recovery)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAV_SANITIZE=ON -DMAV_BUILD_TESTS=ON \
  -DMAV_BUILD_FUZZERS=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== whole-program tests under valgrind"
MAV_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no" \
  build/tests/mav_tests --gtest_filter='Runs/Golden.*:Cli.*:RunDriver.*:BackgroundProgram.*:DepthReaderProgram.*:LinePipeline.*'

echo "== fuzzing"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMAV_SANITIZE=ON -DMAV_LIBFUZZER=ON -DMAV_BUILD_TESTS=OFF -DMAV_WITH_SDL=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
seconds=${FUZZ_SECONDS:-60}
status=0
pids=()
mkdir -p build-fuzz/logs
for bin in build-fuzz/fuzz/*_fuzzer; do
  name=$(basename "$bin" _fuzzer)
  work=build-fuzz/corpus-$name
  mkdir -p "$work" "build-fuzz/findings-$name"
  (cd "build-fuzz/findings-$name" &&
    "../../$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "../../$work" "../../fuzz/corpus/$name" >"../logs/$name.log" 2>&1) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then result=ok; else result=FAILED; status=1; fi
  execs=$(grep -E '^stat::number_of_executed_units' "build-fuzz/logs/$name.log" | awk '{print $2}')
  findings=$(find "build-fuzz/findings-$name" -type f | wc -l)
  echo "fuzz $name: $result, ${execs:-0} executions, $findings findings"
  if [ "$result" != ok ] || [ "$findings" -ne 0 ]; then tail -n 40 "build-fuzz/logs/$name.log"; status=1; fi
done
exit $status
