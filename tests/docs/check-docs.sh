#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that the manual page and the bash, zsh and fish completions know every command, every
# option of every command and every named selection that the program's own help lists, and that
# each completion loads in its shell and offers them. The help is read here with a parser of its
# own, not the generator's, so that a help text the generator misreads fails too.
#   check-docs.sh PROGRAM DOCDIR   (DOCDIR holds veldrane.1, veldrane.bash, _veldrane, veldrane.fish)
set -euo pipefail
program="$1"
docs="$2"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
export LC_ALL=C.UTF-8
unset VELDRANE_PASSWORD

help="$("$program" --help)"
commands="$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/p' | sed -n -E 's/^  ([a-z][a-z0-9-]*).*/\1/p')"
[ -n "$commands" ] || fail "no commands found in --help"
general_options="$(printf '%s\n' "$help" | sed -n '/^Options:/,/^$/p' | sed -n -E 's/^  (-[^ ].*)$/\1/p' |
  sed -E 's/  .*//' | grep -o -E -- '--?[A-Za-z0-9][A-Za-z0-9-]*' || true)"
selections="$("$program" help selections 2>/dev/null | sed -n -E 's/^  ([a-z][a-z0-9-]*)  .*/\1/p' || true)"

# Options of one command: the flags at the start of each entry of its Options block.
command_options() {
  "$program" help "$1" 2>/dev/null | sed -n '/^Options:/,/^$/p' | sed -n -E 's/^  (-[^ ].*)$/\1/p' |
    sed -E 's/  .*//; s/<[^>]*>//g' | grep -o -E -- '--?[A-Za-z0-9][A-Za-z0-9-]*' || true
}

man_text="$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' "$docs/veldrane.1")"
bash_text="$(cat "$docs/veldrane.bash")"
zsh_text="$(cat "$docs/_veldrane")"
fish_text="$(cat "$docs/veldrane.fish")"

# Here-strings, not pipes: with pipefail, grep -q ending early would fail a printf still writing.
has_word() { # TEXT WORD: WORD appears delimited by something other than a letter, digit or "-"
  grep -q -E -- "(^|[^A-Za-z0-9-])$(printf '%s' "$2" | sed 's/[.[\*^$]/\\&/g')([^A-Za-z0-9-]|$)" <<<"$1"
}
fish_flag() {
  case "$1" in
    --*) printf -- '-l %s' "${1#--}" ;;
    -*) printf -- '-s %s' "${1#-}" ;;
  esac
}

checked=0
for command in $commands; do
  has_word "$man_text" "$command" || fail "man page lacks the command $command"
  has_word "$bash_text" "$command" || fail "bash completion lacks the command $command"
  grep -q -F -- "'$command:" <<<"$zsh_text" || fail "zsh completion lacks the command $command"
  grep -q -F -- "-a '$command'" <<<"$fish_text" || fail "fish completion lacks the command $command"
  for option in $(command_options "$command"); do
    checked=$((checked + 1))
    has_word "$man_text" "$option" || fail "man page lacks $command $option"
    has_word "$bash_text" "$option" || fail "bash completion lacks $command $option"
    grep -q -F -- "$option[" <<<"$zsh_text" || fail "zsh completion lacks $command $option"
    grep -q -F -- "$(fish_flag "$option")" <<<"$fish_text" || fail "fish completion lacks $command $option"
  done
done
for option in $general_options; do
  has_word "$man_text" "$option" || fail "man page lacks $option"
  has_word "$bash_text" "$option" || fail "bash completion lacks $option"
done
for name in $selections; do
  has_word "$man_text" "$name" || fail "man page lacks the selection $name"
  for text in "$bash_text" "$zsh_text" "$fish_text"; do
    has_word "$text" "$name" || fail "a completion lacks the selection $name"
  done
done
[ "$checked" -gt 0 ] || fail "no command options found in the help"

# The hand-written examples use only options that the program has.
known=" $general_options $(for command in $commands; do command_options "$command"; done | tr '\n' ' ') "
examples="$(printf '%s\n' "$man_text" | sed -n '/^\.SH EXAMPLES/,/^\.SH /p')"
[ -n "$examples" ] || fail "the man page has no EXAMPLES section"
for option in $(printf '%s\n' "$examples" | grep -o -E -- '(^|[[:space:]])--[a-z][a-z0-9-]*' | tr -d ' \t'); do
  case "$known" in *" $option "*) ;; *) fail "an example uses $option, which no command has" ;; esac
done

# The completions as the shells run them.
bash_offers() { # WORDS...: what the bash completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=(); _veldrane
    printf "%s\n" "${COMPREPLY[@]}"' bash "$docs/veldrane.bash" "$@"
}
offered="$(bash_offers veldrane '')"
for command in $commands; do
  grep -q -x -F -- "$command" <<<"$offered" || fail "bash does not offer the command $command"
done
for command in $commands; do
  offered="$(bash_offers veldrane "$command" -)"
  for option in $(command_options "$command"); do
    grep -q -x -F -- "$option" <<<"$offered" || fail "bash does not offer $command $option"
  done
done

need_shell() {
  if command -v "$1" >/dev/null; then
    return 0
  fi
  if [ "${CI:-}" = true ]; then
    fail "$1 is not installed (scripts/install-deps.sh installs it)"
  else
    echo "skipped: $1 is not installed"
  fi
  return 1
}
if need_shell fish; then
  offered="$(fish --no-config -c "source '$docs/veldrane.fish'; complete -C'veldrane '" | cut -f1)"
  for command in $commands; do
    grep -q -x -F -- "$command" <<<"$offered" || fail "fish does not offer the command $command"
  done
  for command in $commands; do
    offered="$(fish --no-config -c "source '$docs/veldrane.fish'; complete -C'veldrane $command -'" | cut -f1)"
    for option in $(command_options "$command"); do
      grep -q -x -F -- "$option" <<<"$offered" || fail "fish does not offer $command $option"
    done
  done
fi
if need_shell zsh; then
  zsh -n "$docs/_veldrane" || fail "the zsh completion does not parse"
fi
if command -v man >/dev/null; then
  warnings="$(MANWIDTH=80 man --warnings -l "$docs/veldrane.1" 2>&1 >/dev/null || true)"
  [ -z "$warnings" ] || fail "the man page has formatting warnings: $warnings"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "man page and completions cover $(echo $commands | wc -w) commands, $checked command options and $(echo $selections | wc -w) selections"
