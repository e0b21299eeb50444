#!/usr/bin/env bash
# The main job: builds kelvo, packs a real file with the kelvo command into an archive split into
# volumes, shows the archive, unpacks it again and compares the result with the original.
# Usage: ./scripts/run.sh [FILE]   (default: /usr/share/common-licenses/GPL-3)
set -euo pipefail
cd "$(dirname "$0")/.."
input=${1:-/usr/share/common-licenses/GPL-3}
[ -f "$input" ] || { echo "run.sh: no such file: $input" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
kelvo=$PWD/build/release/tools/kelvo
input=$(realpath "$input")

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
