#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing and benchmarking Veldrane need, on
# Debian 12 and Debian 13 alike: the names are ones that both releases have (clang, llvm and
# libclang-rt-dev are each release's own clang: 14 on Debian 12, 19 on Debian 13).
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qt6-base-dev libplist-dev libsqlite3-dev libssl-dev nettle-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev llvm
  valgrind sqlite3 time util-linux
  exfat-fuse exfatprogs fuse3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
