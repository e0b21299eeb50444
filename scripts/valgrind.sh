#!/usr/bin/env bash
# Runs the end-to-end tests (the pack and unpack operations, the fault sweep, the exported
# functions, the C++ interface, the load test, the C host program, the soak) and the kelvo
# command under Valgrind's memcheck, on the release build.  Any memory error or leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
build=build/release
vg=(valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --num-callers=30
    --suppressions=scripts/valgrind.supp
    # Tests that replace an allocation function (to make it fail) keep their own: memcheck still
    # watches the C library's allocator beneath it.
    --soname-synonyms=somalloc=nouserintercepts)

run() {
  echo "valgrind: $*"
  "${vg[@]}" "$@" >/tmp/kelvo-valgrind.$$ 2>&1 || { cat /tmp/kelvo-valgrind.$$; rm -f /tmp/kelvo-valgrind.$$; exit 1; }
  rm -f /tmp/kelvo-valgrind.$$
}

for t in pack_operation_test unpack_operation_test exports_test cpp_api_test fault_sweep_test load_test; do
  [ -x "$build/tests/$t" ] || { echo "valgrind: $build/tests/$t is missing" >&2; exit 1; }
  run "$build/tests/$t" --gtest_brief=1
done
run "$build/tests/c_dlopen_messages_test" "$build/libkelvo.so"
run "$build/tests/kelvo_soak" --rounds 6 --max-mb 2

# The command as it is used: a split pack with a password (taken from the environment, never
# from the command line), a test, an unpack, several files packed at once, a listing.
[ -x "$build/tools/kelvo" ] || { echo "valgrind: $build/tools/kelvo is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 300000 /dev/urandom >"$work/noise.bin"
seq 1 40000 >"$work/text.txt"
cat "$work/noise.bin" "$work/text.txt" >"$work/source.bin"
export KELVO_PASSWORD=Tajne1
run "$build/tools/kelvo" pack -q -s 100000 -o "$work/arch.kel" "$work/source.bin"
run "$build/tools/kelvo" test -q "$work/arch.kel"
run "$build/tools/kelvo" unpack -q -o "$work/back.bin" "$work/arch.kel"
run "$build/tools/kelvo" info "$work/arch.kel"
unset KELVO_PASSWORD
cmp "$work/source.bin" "$work/back.bin"
run "$build/tools/kelvo" pack -q -j 2 "$work/noise.bin" "$work/text.txt"
# In pipes: standard input into an archive file and into one on standard output (through the
# unnamed temporary file), an unpack from standard input, and --rm's verification.
run "$build/tools/kelvo" pack -q -o "$work/piped.kel" <"$work/text.txt"
run "$build/tools/kelvo" pack -q -c "$work/text.txt"
run "$build/tools/kelvo" unpack -q -o "$work/piped.txt" <"$work/piped.kel"
cmp "$work/text.txt" "$work/piped.txt"
cp "$work/text.txt" "$work/removed.txt"
run "$build/tools/kelvo" pack -q --rm -s 50000 "$work/removed.txt"
[ ! -e "$work/removed.txt" ] || { echo "valgrind: pack --rm kept its source" >&2; exit 1; }
echo "valgrind: no errors, no leaks"
