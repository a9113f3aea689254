#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Lists the dynamic symbols that the shared library defines and fails on any that does not belong to
# a class the public header exports (its members, type information, virtual tables and thunks).
#   check-exports.sh LIBRARY HEADER
set -euo pipefail
lib="$1"
header="$2"

classes="$(sed -n -E 's/^[[:space:]]*(class|struct)[[:space:]]+VELDRANE_EXPORT[[:space:]]+([A-Za-z_][A-Za-z0-9_]*).*/\2/p' "$header" |
  sort -u)"
if [ -z "$classes" ]; then
  echo "no exported class found in $header" >&2
  exit 1
fi
alternatives="$(echo "$classes" | paste -sd'|')"
# Demangled names: "C::member(...)", "typeinfo for C", "vtable for C::Nested", "non-virtual thunk to C::f()".
allowed="^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for |(non-virtual |virtual |covariant return )?thunk to )?($alternatives)(::|$)"

symbols="$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | c++filt)"
count="$(echo "$symbols" | grep -c . || true)"
if [ "$count" -eq 0 ]; then
  echo "$lib exports nothing" >&2
  exit 1
fi
stray="$(echo "$symbols" | grep -v -E "$allowed" || true)"
if [ -n "$stray" ]; then
  echo "$lib exports symbols outside the public classes ($(echo "$classes" | paste -sd' ')):" >&2
  echo "$stray" | sed 's/^/  /' >&2
  exit 1
fi
echo "$count exported symbols, all of the public classes: $(echo "$classes" | paste -sd' ')"
