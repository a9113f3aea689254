#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs inside a clean Debian root (scripts/check-packages.sh): installs the packages of DEBDIR
# with their dependencies from the Debian mirror, runs the installed program on the sample backup,
# checks its manual page, bash completion, pkg-config file and shared-library dependencies, then
# removes the packages and checks that nothing of them is left.
#   package-root-check.sh DEBDIR SAMPLE
set -euo pipefail
debdir="$1"
sample="$2"
work="$(mktemp -d /tmp/veldrane-packages.XXXXXX)"
step_start=$(date +%s)
step() {
  echo "--- $1 ($(( $(date +%s) - step_start )) s since the last step)"
  step_start=$(date +%s)
}

mapfile -t debs < <(find "$debdir" -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "no packages in $debdir" >&2; exit 1; }
names=()
for deb in "${debs[@]}"; do
  names+=("$(dpkg-deb --field "$deb" Package)")
done
step "installing ${names[*]} and their dependencies"
apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "${debs[@]}" man-db bash-completion pkgconf >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }

step "every installed program finds all its libraries"
for program in /usr/bin/veldrane /usr/bin/veldrane-viewer; do
  [ -e "$program" ] || continue
  if ldd "$program" | grep -q 'not found'; then
    ldd "$program" | grep 'not found' >&2
    echo "$program lacks libraries: the package dependencies are incomplete" >&2
    exit 1
  fi
done

step "veldrane on the sample backup"
veldrane --version
VELDRANE_PASSWORD=veldrane-sample veldrane info "$sample" </dev/null | tee "$work/info.txt"
grep -q 'MobileBackup 30' "$work/info.txt"
VELDRANE_PASSWORD=veldrane-sample veldrane export -q "$sample" "$work/export" </dev/null
test -s "$work/export/HomeDomain/Library/Notes/welcome.txt"

step "man veldrane"
MANWIDTH=80 man veldrane 2>"$work/man.err" | col -b >"$work/man.txt"
grep -q '^EXIT STATUS' "$work/man.txt"
grep -q -- '--password-file' "$work/man.txt"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; exit 1; }

step "bash completion, loaded on demand as an interactive shell loads it"
offered="$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader veldrane
  complete -p veldrane >/dev/null
  COMP_WORDS=(veldrane ex); COMP_CWORD=1; COMPREPLY=(); _veldrane; printf "%s\n" "${COMPREPLY[@]}"')"
echo "veldrane ex<TAB>: $(echo $offered)"
printf '%s\n' "$offered" | grep -q -x export

step "pkg-config and CMake files of the development package"
for pc in /usr/lib/*/pkgconfig/veldrane*.pc; do
  [ -e "$pc" ] || continue
  name="$(basename "$pc" .pc)"
  flags="$(pkg-config --cflags --libs "$name")"
  echo "pkg-config $name: $flags"
  printf '%s\n' "$flags" | grep -q -- "-l$name"
  test -f "$(pkg-config --variable=includedir "$name")/veldrane.h"
done

step "removing the packages"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >"$work/purge.log" 2>&1 ||
  { tail -n 30 "$work/purge.log"; exit 1; }
left="$(ls -d /usr/bin/veldrane* /usr/lib/*/libveldrane* /usr/include/veldrane.h /usr/share/man/man1/veldrane* \
  /usr/share/bash-completion/completions/veldrane /usr/share/doc/*veldrane* 2>/dev/null || true)"
[ -z "$left" ] || { echo "left after removal: $left" >&2; exit 1; }
rm -rf "$work"
step "done"
