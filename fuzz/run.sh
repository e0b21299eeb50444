#!/usr/bin/env bash
# Fuzzes every target (or the ones named) at once under AddressSanitizer and
# UndefinedBehaviorSanitizer, for a given time with a given number of processes per target.
#
#   fuzz/run.sh [-s SECONDS] [-j JOBS] [TARGET...]     (defaults: 60 s, 3 jobs; all targets)
#
# Builds the `fuzz` preset (clang), writes fresh seeds, and fuzzes from the seeds, the kept
# regression inputs and the corpus grown by earlier runs (build/fuzz/corpus/TARGET, kept between
# runs).  Prints the executions of each target; exits non-zero when any run found a crash, leak,
# timeout or sanitizer report, whose input is left in build/fuzz/artifacts/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
jobs=3
while getopts "s:j:" opt; do
  case $opt in
    s) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-s SECONDS] [-j JOBS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(unpack header decoder_tables expansion round_trip finder level_trip)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
root=$PWD
build=$root/build/fuzz
# Fresh seeds, replaced target by target, so that runs of other targets are not disturbed.
fresh=$(mktemp -d "$build/seeds.XXXXXX")
"$build/fuzz/kelvo_fuzz_seeds" "$fresh"
mkdir -p "$build/seeds"
for t in "${targets[@]}"; do
  rm -rf "$build/seeds/$t"
  mv "$fresh/$t" "$build/seeds/$t"
done
rm -rf "$fresh"

for t in "${targets[@]}"; do
  rm -rf "$build/artifacts/$t"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$root/fuzz/regressions/$t"
  rm -rf "$build/logs/$t"
  mkdir -p "$build/logs/$t"
  (
    cd "$build/logs/$t"
    "$build/fuzz/fuzz_$t" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "$build/seeds/$t" "$root/fuzz/regressions/$t" >/dev/null 2>&1 || true
  ) &
done
wait

status=0
for t in "${targets[@]}"; do
  executions=$(cat "$build/logs/$t"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  found=$(find "$build/artifacts/$t" -type f | wc -l)
  echo "fuzz $t: $executions executions in $jobs jobs of $seconds s, $found failing inputs"
  if [ "$found" -ne 0 ]; then
    status=1
    find "$build/artifacts/$t" -type f
    grep -h -A12 -m1 -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|check failed' "$build/logs/$t"/fuzz-*.log | head -60 || true
  fi
done
exit $status
