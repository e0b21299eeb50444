#!/usr/bin/env bash
# The shared library's dynamic symbol table holds the public interface and nothing else.
set -euo pipefail
build=$1
lib=$(ls "$build"/libkelvo.so.* 2>/dev/null | head -1)
[ -n "$lib" ] || { echo "no libkelvo.so in $build"; exit 1; }
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
allowed='^(SPAKUJ|ROZPAKUJ|KOMUNIKAT|WEP|LibMain|kelvo_[a-z_]+|_ZN5kelvo[0-9].*|_ZNK5kelvo.*|_ZTVN5kelvo.*|_ZTIN5kelvo.*|_ZTSN5kelvo.*)$'
bad=$(printf '%s\n' "$symbols" | grep -vE "$allowed" | grep -v '^$' || true)
# Internal names live in kelvo::engine and kelvo::platform and must never be exported.
internal=$(printf '%s\n' "$symbols" | grep -E '_ZN5kelvo(6engine|8platform)|_ZNK5kelvo(6engine|8platform)' || true)
for required in KOMUNIKAT WEP LibMain; do
  printf '%s\n' "$symbols" | grep -qx "$required" || { echo "missing export: $required"; exit 1; }
done
if [ -n "$bad$internal" ]; then
  echo "unexpected exported symbols:"; printf '%s\n' "$bad" "$internal" | grep .; exit 1
fi
echo "exports: $(printf '%s\n' "$symbols" | tr '\n' ' ')"
