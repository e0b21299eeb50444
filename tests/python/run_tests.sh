#!/usr/bin/env bash
# The Python module's tests: installs the module alone (cmake --install, component python) into
# a fresh prefix and runs pytest on tests/python with that prefix's site-packages first on the
# module path.  Usage: run_tests.sh BUILD_DIR SOURCE_DIR PYTHON INSTALL_DIR
#
# A sanitized build's module needs the sanitizer's runtime loaded before the interpreter's own
# libraries: it is preloaded, with the C++ runtime beside it (the interpreter does not link it,
# and the sanitizer must find the real __cxa_throw when it starts).  Leak checking is left off
# (the interpreter keeps much of its memory to the end on purpose); every other check stays on.
set -euo pipefail
build=$1 source=$2 python=$3 site=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component python >/dev/null
[ -f "$prefix/$site/kelvo/__init__.py" ] || { echo "FAIL: the package is not in $prefix/$site"; exit 1; }

if grep -q '^KELVO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  asan=$("$compiler" -print-file-name=libasan.so)
  cxx=$("$compiler" -print-file-name=libstdc++.so)
  [ -f "$asan" ] && [ -f "$cxx" ] || { echo "FAIL: no libasan.so or libstdc++.so beside $compiler"; exit 1; }
  export LD_PRELOAD="$asan $cxx"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
fi

export KELVO_TEST_PREFIX=$prefix
export PYTHONPATH=$prefix/$site
export PYTHONDONTWRITEBYTECODE=1
cd "$work"
exec "$python" -m pytest -q -p no:cacheprovider --basetemp="$work/tmp" "$source/tests/python"
