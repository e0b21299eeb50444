#!/usr/bin/env bash
# The catalogues of the kelvo command are complete: every text that xgettext finds in
# tools/kelvo has a translation in each po/*.po that is neither missing nor fuzzy, and each
# catalogue compiles with msgfmt --check (its %s directives match the originals).
# Usage: translations_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
binary_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$source_dir/po/extract-messages.sh" "$work/kelvo.pot"
status=0
for po in "$source_dir"/po/*.po; do
  if ! msgfmt --check -o /dev/null "$po"; then
    echo "FAIL: $po does not compile" >&2
    status=1
  fi
  # msgcmp fails when a text of the template has no translation (fuzzy ones do not count).
  if ! msgcmp "$po" "$work/kelvo.pot"; then
    echo "FAIL: $po lacks translations; run: cmake --build --preset release --target kelvo-update-po" >&2
    status=1
  fi
  if grep -q '^#, fuzzy' <(msgattrib --only-fuzzy "$po"); then
    echo "FAIL: $po has fuzzy entries:" >&2
    msgattrib --only-fuzzy "$po" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "catalogues complete"
exit "$status"
