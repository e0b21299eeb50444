#!/usr/bin/env bash
# Extracts the translatable texts of the kelvo command into a template: extract-messages.sh OUT.pot
#
# Texts are marked _("...") where they are shown, N_("...") where they are only listed, and
# plural("one", "many", n) where the count decides the form.
set -euo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
mapfile -t sources < <(LC_ALL=C ls tools/kelvo/*.cpp tools/kelvo/*.h)
xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --keyword=plural:1,2 \
  --add-comments=TRANSLATORS: --add-location=file --sort-by-file \
  --package-name=kelvo --msgid-bugs-address=" " --output="$out" "${sources[@]}"
