#!/usr/bin/env bash
# Builds kelvo.dll for 32-bit (i686) and 64-bit (x86-64) Windows with mingw-w64 and runs its
# tests under Wine: the export table, the host program that loads the DLL, the platform layer on
# the real Windows services, and the comparison of archives with the Linux build (the C
# interface's, and every compression level's).
#
# Installs nothing: it needs cmake, ninja, Debian's mingw-w64 (the POSIX-thread compilers),
# wine with wine32, objdump and perl (.ci/run installs what a fresh machine lacks).  Each build
# runs Wine in a fresh prefix of its own under its build directory, in the C.UTF-8 locale (the
# presets set it): Wine makes the Unix names of ANSI paths in the locale's character set, which
# the C locale of a bare environment cannot hold.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake ninja wine wineserver objdump perl i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || { echo "windows-test: $tool is not installed"; exit 1; }
done

# The Linux side of the archive comparison.
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kelvo_archive_tool kelvo_level_tool >/dev/null
linux_tool=$PWD/build/release/tests/kelvo_archive_tool
linux_level_tool=$PWD/build/release/tests/kelvo_level_tool

status=0
for preset in windows-i686 windows-x86-64; do
  echo "== $preset"
  cmake --preset "$preset" -DKELVO_LINUX_ARCHIVE_TOOL="$linux_tool" -DKELVO_LINUX_LEVEL_TOOL="$linux_level_tool" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  # A fresh Wine prefix for this build's tests, made before any of them starts.
  bash tests/windows/wine_prefix.sh --fresh "build/$preset/wine-prefix" "build/$preset/tests/windows/floppy-a"
  ctest --preset "$preset" || status=1
done
exit "$status"
