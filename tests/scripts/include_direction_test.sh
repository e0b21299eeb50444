#!/usr/bin/env bash
# The include-direction check (cmake/scripts/check_include_direction.cmake), which the build runs
# before compiling the engine: it passes on the project's own src/, and it fails, naming the
# file and the include, on each kind of include against the layers, placed in a copy of src/.
set -euo pipefail
build=$1
source=$2
cmake_command=$(sed -n 's/^CMAKE_COMMAND:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$cmake_command" ] || cmake_command=cmake
check="$source/cmake/scripts/check_include_direction.cmake"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The project's own sources pass.
"$cmake_command" -DSOURCE_DIR="$source" -DSTAMP="$work/stamp" -P "$check" >/dev/null
grep -q 'includes of project headers checked' "$work/stamp"

failures=0
# file below src/ | include line | what the check must report
cases=(
  'container/file_buffer.h|#include "api/context.h"|container/ includes api/'
  'compress/block_encoder.h|#include "decompress/decoder_tables.h"|compress/ includes decompress/'
  'decompress/decoder_tables.h|#include "compress/match_finder.h"|decompress/ includes compress/'
  'platform/platform.h|#include "container/file_buffer.h"|platform/ includes container/'
  'platform/file_services.h|#include <kelvo/kelvo.h>|platform/ includes kelvo/'
  'format/stream_constants.h|#include "platform/platform.h"|format/ includes platform/'
  'container/volume_files.cpp|#include "../compress/match_finder.h"|container/ includes compress/'
  'decompress/expansion_loop.cpp|#include "../api/context.h"|decompress/ includes api/'
  'compress/match_finder.cpp|#include "missing_header.h"|names no header of the project'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -R "$source/src" "$work/tree/src"
  cp -R "$source/include" "$work/tree/include"
  # The include goes after the first line, as any other include would.
  sed -i "1a $include" "$work/tree/src/$file"
  if output=$("$cmake_command" -DSOURCE_DIR="$work/tree" -P "$check" 2>&1); then
    echo "not refused: $include in src/$file"
    failures=$((failures + 1))
  elif ! grep -qF "src/$file: " <<<"$output" || ! grep -qF "$expected" <<<"$output"; then
    echo "refused without naming src/$file and '$expected':"
    echo "$output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "include direction: the project passes, ${#cases[@]} kinds of violation are refused"
