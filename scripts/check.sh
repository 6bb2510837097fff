#!/usr/bin/env bash
# The deeper checks run by CI after the test suite (scripts/test.sh builds build/ first):
#  0. every C++ source is laid out as .clang-format says (clang-format --dry-run --Werror);
#     the benchmarks are built (not run) in build/, so that they keep compiling;
#  1. one clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the implicit
#     integer truncation check (no recovery), whose libFuzzer targets also carry coverage:
#     the whole test suite runs on it;
#  2. a clang build with ThreadSanitizer, for the rows made ahead of the writer on other
#     threads and the library's runs side by side: the whole-run, line step, row, library
#     and moving-picture tests run on it (FFmpeg's own libraries left out);
#  3. the whole-program tests with the release program under Valgrind (the moving-picture
#     tests too, where FFmpeg's libraries write into the program's buffers);
#  4. the browser page: its WebAssembly build, the npm package made from it tested in Node.js
#     (scripts/js_check.sh), the page's tests in headless Chromium against the release program,
#     and its benchmark (scripts/web_check.sh);
#  5. every fuzz target for FUZZ_SECONDS each (by default 60, less where the machine needs many
#     rounds), as many side by side as the machine has processors and memory for;
#  6. the other platforms (scripts/platforms.sh): the plain-code build, ARM64 and s390x under
#     qemu-user, mav.exe under Wine, each with its golden runs; on eight processors or more
#     they start before step 3 and run beside 3 to 5.
# Each step is sized for the machine (scripts/machine.sh) and prints when it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test check bench
. scripts/machine.sh
jobs=$(jobs_for 1024)
# A sanitizer's test process takes a few times the memory of a plain one.
sanitized_jobs=$(jobs_for 2048)
echo "machine: $cores processors, $memory_mb MB available: $jobs build jobs"
step() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

step "source layout (clang-format)"
git ls-files -z '*.cc' '*.h' | xargs -0 -n 16 -P "$jobs" clang-format --dry-run --Werror

step "benchmarks build"
[ -x build/tests/mav_tests ] || { echo "run scripts/test.sh first" >&2; exit 1; }
cmake -S . -B build -DMAV_BUILD_BENCH=ON -DMAV_WERROR=ON >/dev/null
cmake --build build -j"$jobs"

step "sanitizer build (clang: address, undefined, implicit-integer-truncation; no recovery)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DMAV_SANITIZE=ON -DMAV_LIBFUZZER=ON -DMAV_BUILD_TESTS=ON -DMAV_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp ctest --test-dir build-sanitize --output-on-failure -j"$sanitized_jobs"

step "ThreadSanitizer build (clang)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMAV_TSAN=ON -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=OFF -DMAV_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target mav mav_tests
# In shards side by side (each test process takes a few times a plain one's memory).
tsan_shards=$(jobs_for 2048 4)
tpids=()
for ((i = 0; i < tsan_shards; i++)); do
  TSAN_OPTIONS=halt_on_error=1:suppressions=$PWD/scripts/tsan-ffmpeg.supp GTEST_TOTAL_SHARDS=$tsan_shards GTEST_SHARD_INDEX=$i \
    build-tsan/tests/mav_tests --gtest_brief=1 \
    --gtest_filter='RowsAhead.*:LinePipeline.*:Runs/Golden.*:Files.*:RunDriver.*:BackgroundProgram.*:Library.*:AnimateTest.*' \
    >"build-tsan/tsan-$i.log" 2>&1 &
  tpids+=("$!")
done
tstatus=0
for pid in "${tpids[@]}"; do wait "$pid" || tstatus=1; done
cat build-tsan/tsan-*.log
[ "$tstatus" -eq 0 ] || exit 1

# The other platforms take long, mostly in emulators that use a processor each: on a machine of
# eight processors or more they run beside the next steps, and their results come at the end.
platforms_pid=
if ((cores >= 8)); then
  step "other platforms (beside the next steps; their results at the end)"
  scripts/platforms.sh >build/platforms.log 2>&1 &
  platforms_pid=$!
fi

step "whole-program tests under valgrind"
shards=$(jobs_for 1024 8)
vpids=()
for ((i = 0; i < shards; i++)); do
  MAV_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    build/tests/mav_tests --gtest_brief=1 \
    --gtest_filter='Runs/Golden.*:Cli.*:RunDriver.*:BackgroundProgram.*:DepthReaderProgram.*:LinePipeline.*:PngWriterProgram.*:DepthFormatsProgram.SixteenBits*:PatternRun.*:AnimateTest.*' \
    >"build/valgrind-$i.log" 2>&1 &
  vpids+=("$!")
done
vstatus=0
for ((i = 0; i < shards; i++)); do
  wait "${vpids[$i]}" || vstatus=1
  grep -E '^\[  (PASSED|FAILED) ' "build/valgrind-$i.log" || true
done
ran=$(cat build/valgrind-*.log | sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' | awk '{s+=$1} END {print s+0}')
echo "valgrind: $ran whole-program tests ran"
if [ "$vstatus" -ne 0 ] || [ "$ran" -eq 0 ]; then cat build/valgrind-*.log; exit 1; fi

step "the browser page"
scripts/web_check.sh

# Each target may take up to 2 GB (-rss_limit_mb), and each wants a processor of its own:
# the targets run in rounds of as many as fit. Unless FUZZ_SECONDS says otherwise, each
# target runs 60 s when they all fit in one round; else the rounds share a minute and a half
# on a machine of eight processors or more (where the platforms run beside them) and four
# minutes on a smaller one, at least 20 s a target.
fuzz_mb=2048
slots=$(jobs_for "$fuzz_mb")
targets=$(find build-sanitize/fuzz -maxdepth 1 -name '*_fuzzer' -type f | wc -l)
rounds=$(((targets + slots - 1) / slots))
((rounds >= 1)) || rounds=1
seconds=60
if ((rounds > 1)); then
  if ((cores >= 8)); then seconds=$((90 / rounds)); else seconds=$((240 / rounds)); fi
fi
((seconds >= 20)) || seconds=20
seconds=${FUZZ_SECONDS:-$seconds}
step "fuzzing, $seconds s per target, $slots at a time"
status=0
mkdir -p build-sanitize/fuzz-logs
fuzz() {  # name: runs one target, its findings kept in a folder of their own
  local name=$1 work=build-sanitize/fuzz-work/$1 findings=build-sanitize/fuzz-findings/$1
  mkdir -p "$work" "$findings"
  (cd "$findings" &&
    "$OLDPWD/build-sanitize/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$fuzz_mb" \
      -print_final_stats=1 "$OLDPWD/$work" "$OLDPWD/fuzz/corpus/$name" >"$OLDPWD/build-sanitize/fuzz-logs/$name.log" 2>&1)
}
names=()
for bin in build-sanitize/fuzz/*_fuzzer; do names+=("$(basename "$bin" _fuzzer)"); done
for ((first = 0; first < ${#names[@]}; first += slots)); do
  round=("${names[@]:first:slots}")
  pids=()
  for name in "${round[@]}"; do
    fuzz "$name" &
    pids+=("$!")
  done
  for i in "${!round[@]}"; do
    name=${round[$i]}
    if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
    log=build-sanitize/fuzz-logs/$name.log
    execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    found=$(find "build-sanitize/fuzz-findings/$name" -type f | wc -l)
    echo "fuzz $name: $result, ${execs:-0} executions, $found findings"
    if [ "$result" != ok ] || [ "$found" -ne 0 ]; then tail -n 40 "$log"; status=1; fi
  done
done

if [ -n "$platforms_pid" ]; then
  step "other platforms: waiting for their results"
  wait "$platforms_pid" || status=1
  cat build/platforms.log
else
  step "other platforms"
  scripts/platforms.sh || status=1
fi
step "done"
exit $status
