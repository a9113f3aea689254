#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every command line that README.md shows for people, on the bundled sample backup, and
# checks each one's exit code. The README's convention: inside ```console blocks, a line that
# starts with "$ " is a command; it must exit 0 unless it ends with a comment "# exit N". The
# lines run in one shell, in order, in an empty folder that holds "examples" (the source's, read
# only) and an "out" for the outputs, with the built program first on PATH as "veldrane".
#   check-readme.sh PROGRAM SOURCE_DIR
set -uo pipefail
program="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/out"
ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$work/bin/veldrane"
ln -s "$source_dir/examples" "$work/examples"

# The commands, each with the exit code the README gives it.
commands="$(awk '
  /^```console[[:space:]]*$/ { inside = 1; next }
  /^```/ { inside = 0; next }
  inside && /^\$ / {
    line = substr($0, 3)
    code = 0
    if (match(line, /#[[:space:]]*exit[[:space:]]+[0-9]+/)) {
      text = substr(line, RSTART, RLENGTH)
      gsub(/[^0-9]/, "", text)
      code = text + 0
    }
    sub(/[[:space:]]+#.*$/, "", line)
    printf "%d\t%s\n", code, line
  }' "$source_dir/README.md")"
count="$(printf '%s\n' "$commands" | grep -c . || true)"
if [ "$count" -lt 5 ]; then
  echo "FAIL: only $count commands found in README.md" >&2
  exit 1
fi

script="$work/run.sh"
{
  echo 'failures=0'
  echo 'unset VELDRANE_PASSWORD'
  echo "export PATH=\"$work/bin:\$PATH\""
  echo "cd \"$work\""
  while IFS=$'\t' read -r code line; do
    printf '%s </dev/null >/dev/null 2>"%s/err"\n' "$line" "$work"
    printf 'rc=$?; if [ "$rc" -ne %d ]; then echo "FAIL: %s: exit $rc, the README says %d" >&2; cat "%s/err" >&2; failures=$((failures + 1)); fi\n' \
      "$code" "$(printf '%s' "$line" | sed 's/["$`\\]/\\&/g')" "$code" "$work"
  done <<<"$commands"
  echo 'echo "ran '"$count"' commands of README.md, $failures failed"'
  echo 'exit $((failures > 0))'
} >"$script"
bash "$script"
