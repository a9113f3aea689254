#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages of Veldrane with CPack into build-deb/packages/ (VELDRANE_DEB_BUILD_DIR
# to change the build folder) from a Qt 6 build installed into /usr, with Debian's hardening flags,
# and checks them with lintian; lintian's errors and warnings fail the run. Prints the packages.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELDRANE_DEB_BUILD_DIR:-$here/build-deb}"
for tool in cpack dpkg-shlibdeps dpkg-buildflags lintian; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
# A new folder each time: the flags above are read only by the first configure.
rm -rf "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELDRANE_QT_MAJOR=6 -DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF -DVELDRANE_BUILD_TOOLS=ON \
  -DVELDRANE_DEBIAN_FILES=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
shopt -s nullglob
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "package.sh: cpack made no package" >&2; exit 1; }

# Programs installed into /usr find the library where ld.so looks: none may carry a RUNPATH.
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$unpacked"
done
for program in "$unpacked"/usr/bin/*; do
  if readelf -d "$program" | grep -q -E '\((RUNPATH|RPATH)\)'; then
    echo "package.sh: $(basename "$program") has a RUNPATH: $(readelf -d "$program" | grep -E 'RUNPATH|RPATH')" >&2
    exit 1
  fi
done

# Errors and warnings fail; cmake/lintian-suppressed says why each tag there stays.
lintian --fail-on error,warning --suppress-tags-from-file "$here/cmake/lintian-suppressed" "${debs[@]}"
for deb in "${debs[@]}"; do
  echo "$deb"
  dpkg-deb --field "$deb" Package Version Depends | sed 's/^/  /'
done
