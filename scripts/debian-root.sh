#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes, caches and enters a Debian root (debootstrap) for building and testing on another release.
# Needs root, debootstrap, unshare and chroot.
#
#   scripts/debian-root.sh make SUITE
#       Makes the root of SUITE (bookworm, trixie, ...) with debootstrap, from the Debian mirror that
#       apt uses on this machine, unless it is already cached, and prints its path. The finished
#       root is kept as $VELDRANE_ROOT_CACHE/SUITE (default /var/cache/veldrane-ci/SUITE) and reused;
#       a half-made root is removed, never cached. Fails when the root cannot be made.
#   scripts/debian-root.sh run SUITE [--scratch] [--bind DIR[:ro]]... -- COMMAND [ARG...]
#       Runs COMMAND as root inside the cached root (made first when missing), with /proc, /dev,
#       /dev/pts, /dev/shm and /sys mounted and DIR mounted at the same path inside. The mounts
#       live in a private mount namespace of their own and are unmounted when COMMAND ends, however
#       it ends. Changes to the root stay in the cache (apt packages, for instance), unless
#       --scratch is given: then the root is an overlay whose changes are thrown away at the end.
#       The exit code is COMMAND's.
#   scripts/debian-root.sh apt SUITE PACKAGE...
#       Installs PACKAGEs with apt-get inside the cached root (a shorthand for run ... apt-get).
#
# Environment: VELDRANE_ROOT_CACHE (cache folder), VELDRANE_ROOT_MIRROR (mirror to use instead of
# apt's). Several callers may share a root at the same time: making it is serialised by a lock,
# and apt inside waits for dpkg's lock.
set -euo pipefail

cache="${VELDRANE_ROOT_CACHE:-/var/cache/veldrane-ci}"
here="$(cd "$(dirname "$0")" && pwd)"

die() {
  echo "debian-root: $*" >&2
  exit 1
}

usage() {
  sed -n '5,22p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
}

# The first Debian mirror of apt's own sources, in either format.
apt_mirror() {
  if [ -n "${VELDRANE_ROOT_MIRROR:-}" ]; then
    echo "$VELDRANE_ROOT_MIRROR"
    return
  fi
  local uri=""
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    uri="$(awk 'tolower($1) == "uris:" { print $2; exit }' "$f")"
    case "$uri" in */debian|*/debian/) break ;; *) uri="" ;; esac
  done
  if [ -z "$uri" ]; then
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      uri="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$f" |
        grep -m1 '/debian/\?$' || true)"
      [ -n "$uri" ] && break
    done
  fi
  shopt -u nullglob
  echo "${uri:-http://deb.debian.org/debian}"
}

check_suite() {
  case "$1" in
    ''|*/*|.*) die "not a suite name: '$1'" ;;
  esac
}

make_root() {
  local suite="$1" root="$cache/$1"
  check_suite "$suite"
  mkdir -p "$cache"
  exec 9>"$cache/.$suite.lock"
  flock 9
  if [ ! -f "$root/.veldrane-root-complete" ]; then
    command -v debootstrap >/dev/null || die "debootstrap is not installed"
    local mirror partial t0
    mirror="$(apt_mirror)"
    partial="$cache/.$suite.partial"
    rm -rf "$partial" "$root"
    t0=$(date +%s)
    echo "debian-root: making $suite from $mirror into $root" >&2
    if ! debootstrap --variant=minbase --include=ca-certificates "$suite" "$partial" "$mirror" \
        >"$cache/.$suite.log" 2>&1; then
      tail -n 20 "$cache/.$suite.log" >&2
      rm -rf "$partial"
      die "debootstrap of $suite failed (log: $cache/.$suite.log)"
    fi
    # Only the suite's own packages: no recommends, and no documentation to unpack.
    printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\n' \
      >"$partial/etc/apt/apt.conf.d/90veldrane"
    touch "$partial/.veldrane-root-complete"
    mv "$partial" "$root"
    echo "debian-root: $suite made in $(( $(date +%s) - t0 )) s" >&2
  fi
  flock -u 9
  exec 9>&-
  echo "$root"
}

# Runs inside the private mount namespace: mounts, chroot, and unmounts on the way out.
enter() {
  local root="$1" scratch="$2" binds="$3"
  shift 3
  local top="$root" work=""
  mounted=()
  cleanup() {
    local i
    for (( i=${#mounted[@]}-1; i>=0; i-- )); do
      umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    if [ -n "$work" ]; then rm -rf "$work"; fi
  }
  trap cleanup EXIT
  if [ "$scratch" = 1 ]; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/veldrane-root.XXXXXX")"
    mkdir -p "$work/upper" "$work/work" "$work/merged"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/work" "$work/merged"
    mounted+=("$work/merged")
    top="$work/merged"
  fi
  mount -t proc proc "$top/proc"; mounted+=("$top/proc")
  mount -t sysfs sysfs "$top/sys"; mounted+=("$top/sys")
  mount --bind /dev "$top/dev"; mounted+=("$top/dev")
  mkdir -p "$top/dev/pts" "$top/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$top/dev/pts"; mounted+=("$top/dev/pts")
  mount -t tmpfs tmpfs "$top/dev/shm"; mounted+=("$top/dev/shm")
  cp -L /etc/resolv.conf "$top/etc/resolv.conf" 2>/dev/null || true
  local binding dir mode
  while IFS= read -r binding; do
    [ -n "$binding" ] || continue
    dir="${binding%:ro}"
    mode=""
    [ "$dir" != "$binding" ] && mode=ro
    [ -d "$dir" ] || die "no folder to bind: $dir"
    mkdir -p "$top$dir"
    mount --bind "$dir" "$top$dir"; mounted+=("$top$dir")
    [ -n "$mode" ] && mount -o remount,bind,ro "$top$dir"
  done <<<"$binds"
  local rc=0
  env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI="${CI:-}" DEBIAN_FRONTEND=noninteractive \
    chroot "$top" "$@" || rc=$?
  exit "$rc"
}

run_root() {
  local suite="$1"
  shift
  local scratch=0 binds=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --scratch) scratch=1; shift ;;
      --bind) [ $# -ge 2 ] || usage; binds+="$(cd "${2%:ro}" && pwd)${2#"${2%:ro}"}"$'\n'; shift 2 ;;
      --) shift; break ;;
      *) usage ;;
    esac
  done
  [ $# -gt 0 ] || usage
  local root
  root="$(make_root "$suite")"
  exec unshare --mount --propagation private "$here/debian-root.sh" __enter "$root" "$scratch" "$binds" "$@"
}

[ "$(id -u)" -eq 0 ] || die "needs root"
[ $# -ge 1 ] || usage
cmd="$1"
shift
case "$cmd" in
  make)
    [ $# -eq 1 ] || usage
    make_root "$1"
    ;;
  run)
    [ $# -ge 1 ] || usage
    run_root "$@"
    ;;
  apt)
    [ $# -ge 2 ] || usage
    suite="$1"
    shift
    run_root "$suite" -- sh -c \
      'apt-get -o DPkg::Lock::Timeout=600 update -qq && apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$@"' \
      apt "$@"
    ;;
  __enter)
    enter "$@"
    ;;
  *)
    usage
    ;;
esac
