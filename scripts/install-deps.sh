#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that Veldrane needs, on Debian 12 and Debian 13 alike: the names are
# ones that both releases have (clang, llvm and libclang-rt-dev are each release's own clang: 14 on
# Debian 12, 19 on Debian 13). Safe to run again: it only calls apt-get when a package is missing.
#
#   install-deps.sh build   what the library and the command-line program need (scripts/run-sample.sh)
#   install-deps.sh [all]   also the tests, fuzzing, sanitizers, benchmarks, manuals and packages
set -euo pipefail

set_name="${1:-all}"

# The library (Qt Core, libplist, SQLite, OpenSSL, Nettle) and the program, and the tools to build them.
build_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libplist-dev libsqlite3-dev libssl-dev nettle-dev
)
# Everything else that scripts/test.sh and .ci/run use (Qt 5 for the second suite: the build takes
# Qt 6 when it finds it).
test_packages=(
  git
  qtbase5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev llvm
  valgrind sqlite3 time util-linux
  exfat-fuse exfatprogs fuse3
  man-db zsh fish file
  dpkg-dev lintian debootstrap
  xvfb xauth fonts-dejavu-core
)

case "$set_name" in
  build) packages=("${build_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [build|all]" >&2
    exit 1
    ;;
esac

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
