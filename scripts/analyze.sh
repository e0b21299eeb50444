#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks of .clang-tidy (on the release build's
# compile commands, headers of src/ included) and cppcheck's warning, performance and
# portability checks.  Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
root=$PWD
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
run-clang-tidy-14 -p build/release -j "$(nproc)" -quiet "$root/src/.*" >"$out" 2>&1 || status=1
if grep -qE '(warning|error):' "$out"; then status=1; fi
if [ $status -ne 0 ]; then sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E -A3 '(warning|error):' | head -100; echo "clang-tidy: findings" >&2; exit 1; fi
echo "clang-tidy: src/ clean"
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --quiet --error-exitcode=1 \
  -I src -I include --suppress=missingIncludeSystem src/
echo "cppcheck: src/ clean"
