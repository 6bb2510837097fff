#!/usr/bin/env bash
# Builds mav with its tests, fuzz-corpus replays and Python module (warnings as errors) and runs
# all of them: ctest, then the module's tests with pytest, then the module installed with pip
# into a scratch virtual environment and tested there again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
. scripts/machine.sh
jobs=$(jobs_for 1024)
# Debian's Python, the one that its numpy, PIL, pytest and pybind11 packages are for: the first
# python3 on the PATH that has them (a version manager's may come first).
python=$(scripts/pil_python.sh)
"$python" -c 'import numpy, pytest, pybind11' 2>/dev/null ||
  { echo "test.sh: $python lacks numpy, pytest or pybind11 (scripts/setup.sh installs them)" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_TESTS=ON -DMAV_BUILD_FUZZERS=ON -DMAV_BUILD_BENCH=OFF -DMAV_WERROR=ON \
  -DMAV_PYTHON=ON -DPython_EXECUTABLE="$python" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# pytest ends with exit code 5 when it finds no tests, which fails here like any failure.
PYTHONPATH="$PWD/build/python" MAV_PROGRAM="$PWD/build/mav" "$python" -m pytest -q -p no:cacheprovider python/tests

venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$venv/bin/pip" install -q --no-build-isolation --no-index ./python
"$venv/bin/python" -c 'import mav, sys; assert mav.__file__.startswith(sys.prefix), mav.__file__'
MAV_PROGRAM="$PWD/build/mav" "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
