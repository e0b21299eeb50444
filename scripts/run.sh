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
kelvo=build/release/tools/kelvo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$input")
size=$(stat -c %s "$input")
# About three volumes, so that the archive is really split.
volume=$(( size / 3 + 4096 ))

echo "== kelvo pack -s $volume: $input ($size bytes)"
"$kelvo" pack -v -s "$volume" -o "$work/$name.kel" "$input"
echo "== kelvo info"
"$kelvo" info "$work/$name.kel"
echo "== kelvo unpack"
"$kelvo" unpack -v -o "$work/$name" "$work/$name.kel"
cmp "$input" "$work/$name"
echo "== the unpacked file is identical to $input"
