#!/usr/bin/env bash
# The test command: installs the test prerequisites a machine lacks (scripts/prerequisites.sh),
# then configures, builds and runs every test of one configuration.
# Usage: ./scripts/test.sh [release|asan]    (default: release)
#
# Prints a few lines; the build's and the tests' full output go to build/PRESET/build.log and
# build/PRESET/tests.log, and what failed is shown from them.  A test that did not run (skipped
# or disabled) fails the run as a failed one does.
# KELVO_JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
case $preset in
  release | asan) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 64 ;;
esac
jobs=${KELVO_JOBS:-$(nproc)}
. scripts/prerequisites.sh
kelvo_require test.sh "${KELVO_BUILD_PACKAGES[@]}" "${KELVO_TEST_PACKAGES[@]}"
kelvo_require_cmake test.sh
kelvo_require_locales test.sh "${KELVO_TEST_LOCALES[@]}"

build=build/$preset
mkdir -p "$build"
build_log=$build/build.log
tests_log=$build/tests.log
echo "test.sh: $preset: configuring and building (log: $build_log)"
if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$build_log" 2>&1; then
  # The first error and what led to it, then the end.
  first=$(grep -n -m1 -E 'FAILED:|CMake Error|error:' "$build_log" | cut -d: -f1 || true)
  first=${first:-1}
  sed -n "$(( first > 20 ? first - 20 : 1 )),$(( first + 60 ))p" "$build_log"
  echo "test.sh: $preset: the build failed (full log: $build_log)" >&2
  exit 1
fi

echo "test.sh: $preset: running the tests (log: $tests_log)"
status=0
ctest --preset "$preset" -j "$jobs" >"$tests_log" 2>&1 || status=$?
# Everything but the passed tests: the failures with their output, and the summary.
summary() { grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$|^ +Start +[0-9]+: ' "$tests_log" || true; }
if [ $status -ne 0 ]; then
  summary | tail -400
  echo "test.sh: $preset: tests failed (full log: $tests_log)" >&2
  exit 1
fi
grep -E 'tests passed|Total Test time' "$tests_log"
# CTest counts a skipped test as passed; here it fails the run, since on a machine set up by
# this script every test can run.
if grep -q -E 'The following tests did not run' "$tests_log"; then
  sed -n '/The following tests did not run/,$p' "$tests_log"
  echo "test.sh: $preset: tests did not run: a test that cannot run fails (full log: $tests_log)" >&2
  exit 1
fi
