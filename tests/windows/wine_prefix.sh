#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows tests and empty scratch directories for them.
#
# Usage: wine_prefix.sh PREFIX FLOPPY_DIR [SCRATCH_DIR...]
#
# The prefix is made anew on every run, so that nothing of an earlier run (or of the user's own
# Wine setup) takes part.  Wine runs without a display: the null graphics driver gives real
# windows, message boxes included, that nobody sees, so a test can find a box and answer it.
# Drive A: is mapped to FLOPPY_DIR, so that archives "on a floppy disk" can be tested.  Mono and
# Gecko are never offered for installation (their dialogs would wait for an answer).
set -euo pipefail
prefix=$1 floppy=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
rm -rf "$prefix" "$floppy" "$@"
mkdir -p "$floppy" "$@"

wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# Let the prefix settle: the driver setting is read by processes started from now on.
wineserver -w
ln -sfn "$floppy" "$prefix/dosdevices/a:"
[ -d "$prefix/drive_c" ] || { echo "wine prefix not created in $prefix"; exit 1; }
echo "wine prefix ready: $prefix (A: = $floppy)"
