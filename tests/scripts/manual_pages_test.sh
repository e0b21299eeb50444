#!/usr/bin/env bash
# The manual pages of kelvo, English (kelvo.1) and Polish (kelvo.pl.1): each is well-formed for
# groff, both describe the same options, and every long option the command's help lists is in
# both.
# Usage: manual_pages_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
binary_dir=$1
source_dir=$2
kelvo=$binary_dir/tools/kelvo
pages=("$source_dir/tools/kelvo/kelvo.1" "$source_dir/tools/kelvo/kelvo.pl.1")
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for page in "${pages[@]}"; do
  warnings=$(groff -man -Tutf8 -ww -K utf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
done

# The long options of a page, as written in roff (\-\-name).
options_of() { grep -o '\\-\\-[a-z][a-z\\-]*' "$1" | sed 's/\\-/-/g' | sort -u; }
english=$(options_of "${pages[0]}")
polish=$(options_of "${pages[1]}")
[ "$english" = "$polish" ] || fail "the pages differ in their options: $(diff <(echo "$english") <(echo "$polish") | grep '^[<>]' | tr '\n' ' ')"

# Every long option of the help (overview and each command) is in the pages.
helped=$(for topic in "" pack unpack info test; do LANG=C.UTF-8 LANGUAGE= LC_ALL= "$kelvo" help $topic; done |
         grep -o -- '--[a-z][a-z-]*' | sort -u)
for option in $helped; do
  grep -qx -- "$option" <<<"$english" || fail "$option is in the help but not in the manual pages"
done
[ "$status" = 0 ] && echo "manual pages: $(wc -l <<<"$english") options, in both languages"
exit "$status"
