#!/usr/bin/env bash
# kelvo.dll's export table, read by objdump: SPAKUJ, ROZPAKUJ, KOMUNIKAT and WEP under their
# ordinals 1 to 4, the prompt hook by name under another ordinal, and nothing else.
#
# Usage: dll_exports_test.sh OBJDUMP KELVO.DLL
set -euo pipefail
objdump=$1 dll=$2
table=$("$objdump" -p "$dll")

base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$table")
[ -n "$base" ] || { echo "no export table in $dll"; exit 1; }
# The name table lists "[index] name"; the ordinal is the index plus the base.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
          sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
          while read -r index name; do echo "$name $((index + base))"; done | sort)
echo "exports of $dll:"
sed 's/^/  /' <<<"$exports"

failures=0
for expected in "SPAKUJ 1" "ROZPAKUJ 2" "KOMUNIKAT 3" "WEP 4"; do
  grep -qx "$expected" <<<"$exports" || { echo "missing: $expected"; failures=$((failures + 1)); }
done
hook=$(awk '$1 == "kelvo_set_prompt_handler" {print $2}' <<<"$exports")
if [ -z "$hook" ] || [ "$hook" -le 4 ]; then
  echo "kelvo_set_prompt_handler missing or on one of the four ordinals: '$hook'"; failures=$((failures + 1))
fi
others=$(awk '$1 !~ /^(SPAKUJ|ROZPAKUJ|KOMUNIKAT|WEP|kelvo_set_prompt_handler)$/' <<<"$exports")
if [ -n "$others" ]; then echo "unexpected exports: $others"; failures=$((failures + 1)); fi
grep -q 'DLL Name: ' <<<"$table" && echo "imports: $(sed -n 's/.*DLL Name: //p' <<<"$table" | tr '\n' ' ')"
# Only the system's own DLLs are needed: the C++ runtime is linked in.
foreign=$(sed -n 's/.*DLL Name: //p' <<<"$table" | grep -viE '^(kernel32|user32|msvcrt|advapi32|ntdll)\.dll$' || true)
if [ -n "$foreign" ]; then echo "imports a DLL that Windows does not ship: $foreign"; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ] && echo "export table as expected"
exit "$failures"
