#!/usr/bin/env bash
# The shared library's dynamic symbol table holds the public interface and nothing else: the C
# interface (SPAKUJ, ROZPAKUJ, KOMUNIKAT, WEP and the prompt hook kelvo_set_prompt_handler) and
# the C++ interface (namespace kelvo, outside its internal namespaces).  LibMain, the library's
# initialisation routine, is internal: its load hook calls it, hosts never do.
set -euo pipefail
build=$1
# The library of this build: libkelvo.so links to it (older versions may lie beside it).
lib=$(readlink -f "$build/libkelvo.so" 2>/dev/null || true)
[ -f "$lib" ] || { echo "no libkelvo.so in $build"; exit 1; }
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
c_interface='SPAKUJ|ROZPAKUJ|KOMUNIKAT|WEP|kelvo_set_prompt_handler'
allowed="^($c_interface|_ZN5kelvo[0-9].*|_ZNK5kelvo.*|_ZTVN5kelvo.*|_ZTIN5kelvo.*|_ZTSN5kelvo.*)\$"
bad=$(printf '%s\n' "$symbols" | grep -vE "$allowed" | grep -v '^$' || true)
# Internal names live in kelvo::engine and kelvo::platform and must never be exported.
internal=$(printf '%s\n' "$symbols" | grep -E '_ZN5kelvo(6engine|8platform)|_ZNK5kelvo(6engine|8platform)' || true)
for required in SPAKUJ ROZPAKUJ KOMUNIKAT WEP kelvo_set_prompt_handler; do
  printf '%s\n' "$symbols" | grep -qx "$required" || { echo "missing export: $required"; exit 1; }
done
if printf '%s\n' "$symbols" | grep -q 'LibMain'; then
  echo "LibMain is exported: it is internal"; exit 1
fi
if [ -n "$bad$internal" ]; then
  echo "unexpected exported symbols:"; printf '%s\n' "$bad" "$internal" | grep .; exit 1
fi
echo "exports: $(printf '%s\n' "$symbols" | tr '\n' ' ')"
