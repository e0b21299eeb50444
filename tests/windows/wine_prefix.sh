#!/usr/bin/env bash
# Prepares the Wine prefix of the Windows tests and empty scratch directories for them.
#
# Usage: wine_prefix.sh [--fresh] PREFIX FLOPPY_DIR [SCRATCH_DIR...]
#
# --fresh removes the prefix first, so that nothing of an earlier run takes part; without it a
# prefix that is already there is kept (scripts/windows-test.sh makes it fresh before the tests
# start, and the tests' fixture then only checks it).  Wine runs without a display: the null
# graphics driver gives real windows, message boxes included, that nobody sees, so that a test
# can find a box and answer it.  Drive A: is mapped to FLOPPY_DIR, so that archives "on a floppy
# disk" can be tested.  Mono and Gecko are never offered for installation (their dialogs would
# wait for an answer).
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
prefix=$(realpath -m "$1") floppy=$(realpath -m "$2")  # Wine needs an absolute prefix
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

if [ "$fresh" = 1 ] && [ -d "$prefix" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
fi
rm -rf "$floppy" "$@"
mkdir -p "$floppy" "$@"

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  wineboot -i >/dev/null 2>&1
fi
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# Let the prefix settle: the driver setting is read by the processes started from now on.
wineserver -w
ln -sfn "$floppy" "$prefix/dosdevices/a:"
[ -f "$prefix/system.reg" ] || { echo "no Wine prefix in $prefix"; exit 1; }
echo "Wine prefix ready: $prefix (A: is $floppy)"
