#!/usr/bin/env bash
# Writes kelvo.dll's import library for 32-bit Windows hosts.
#
# Usage: stdcall_import_library.sh NM DLLTOOL MODULE.DEF IMPORT_LIBRARY OBJECT...
#
# On 32-bit Windows the WINAPI functions are known to a host's compiler by their decorated names
# (SPAKUJ as _SPAKUJ@16: the argument bytes follow the name), while kelvo.dll exports them
# undecorated.  The linker's own import library would offer only the undecorated names, which
# such a host cannot link with; this one offers the decorated names and imports each under
# the name and ordinal that the module-definition file gives.  The argument bytes are read off
# the library's own objects, so that nothing repeats the functions' signatures.
set -euo pipefail
nm=$1 dlltool=$2 def=$3 implib=$4
shift 4

symbols=$("$nm" --defined-only "$@" 2>/dev/null | awk '$2 == "T" {print $3}')
decorated_def=$implib.def
{
  echo "LIBRARY kelvo.dll"
  echo "EXPORTS"
  sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/;.*//' | while read -r name ordinal; do
    [ -n "$name" ] || continue
    decorated=$(grep -E "^_${name}@[0-9]+$" <<<"$symbols" | head -1 || true)
    if [ -n "$decorated" ]; then name=${decorated#_}; fi
    echo "    $name $ordinal"
  done
} > "$decorated_def"
"$dlltool" --kill-at --input-def "$decorated_def" --dllname kelvo.dll --output-lib "$implib"
