#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that a program's manual page names every option of the program's --help (the Options
# block that Qt's parser prints) and formats without warnings.
#   check-manpage.sh PROGRAM PAGE
set -euo pipefail
program="$1"
page="$2"
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
options="$("$program" --help | sed -n '/^Options:/,/^$/p' | sed -n -E 's/^  (-[^ ].*)$/\1/p' |
  sed -E 's/  .*//; s/<[^>]*>//g' | grep -o -E -- '--?[A-Za-z0-9][A-Za-z0-9-]*')"
[ -n "$options" ] || { echo "no options in $program --help" >&2; exit 1; }
text="$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' "$page")"
missing=0
for option in $options; do
  if ! printf '%s\n' "$text" | grep -q -E -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)"; then
    echo "FAIL: $page lacks $option" >&2
    missing=$((missing + 1))
  fi
done
if command -v man >/dev/null; then
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)"
  [ -z "$warnings" ] || { echo "FAIL: $page has formatting warnings: $warnings" >&2; missing=$((missing + 1)); }
fi
[ "$missing" -eq 0 ] || exit 1
echo "$page names all $(echo $options | wc -w) options of $(basename "$program") --help"
