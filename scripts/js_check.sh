#!/usr/bin/env bash
# The npm package's checks (run by scripts/web_check.sh on its WebAssembly build):
#   scripts/js_check.sh [build-web] [build/mav]
# installs the packed package (<build-web>/mav-stereogram-<version>.tgz, which the build makes
# with npm pack) with npm into a scratch folder, and runs its tests there with Node.js's own test
# runner, against the native program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-web}")
program=$(realpath "${2:-build/mav}")
version=$(sed -n 's/^project(mav VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tgz=$build/mav-stereogram-$version.tgz
[ -f "$tgz" ] || { echo "no $tgz: build the WebAssembly build first (scripts/web_check.sh)" >&2; exit 1; }
[ -x "$program" ] || { echo "no program at $program: run scripts/test.sh first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{ "name": "mav-stereogram-tests", "private": true, "type": "module" }' >"$work/package.json"
npm install --prefix "$work" --no-audit --no-fund --loglevel=error "$tgz"
cp -r js/test "$work/test"
cd "$work"
MAV_SOURCE_DIR=$OLDPWD MAV_PROGRAM=$program node --test --test-reporter=spec test/*.test.mjs
