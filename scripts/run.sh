#!/usr/bin/env bash
# The main job: installs the build prerequisites a machine lacks (scripts/prerequisites.sh),
# builds the kelvo command alone (the `plain` preset: no tests, fuzzers or benchmarks, so no
# test framework is needed), packs a real file with it into an archive split into volumes, shows
# the archive, unpacks it again and compares the result with the original.
# Usage: ./scripts/run.sh [FILE]   (default: /usr/share/common-licenses/GPL-3)
#
# The build's output goes to build/plain/build.log, shown when the build fails.
set -euo pipefail
# The file is named from where the script is run.
input=${1:-/usr/share/common-licenses/GPL-3}
[ -f "$input" ] || { echo "run.sh: no such file: $input" >&2; exit 1; }
input=$(realpath "$input")
cd "$(dirname "$0")/.."

. scripts/prerequisites.sh
kelvo_require run.sh "${KELVO_BUILD_PACKAGES[@]}"
kelvo_require_cmake run.sh

build=build/plain
mkdir -p "$build"
log=$build/build.log
echo "== building the kelvo command (log: $log)"
if ! { cmake --preset plain && cmake --build --preset plain -j "${KELVO_JOBS:-$(nproc)}" --target kelvo_command; } \
    >"$log" 2>&1; then
  tail -60 "$log"
  echo "run.sh: the build failed (full log: $log)" >&2
  exit 1
fi
kelvo=$PWD/$build/tools/kelvo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$input")
size=$(stat -c %s "$input")
# A few volumes, so that the archive is really split.
volume=$(( size / 8 + 1024 ))
cd "$work"

echo "== kelvo pack -s $volume: $input ($size bytes)"
"$kelvo" pack -v -s "$volume" -o "$name.kel" "$input"
echo "== kelvo info"
"$kelvo" info "$name.kel"
echo "== kelvo unpack"
"$kelvo" unpack -v -o "$name" "$name.kel"
cmp "$input" "$name"
echo "== the unpacked file is identical to $input"
