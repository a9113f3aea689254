#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up the machine, builds the library and the command-line host and runs the host on the bundled
# sample backup: a decrypted copy into out/sample-decrypted and every file under its real name in
# out/sample-export.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELDRANE_BUILD_DIR:-$here/build}"
# Only what the library and the program need, and only those two targets: the tests, benchmarks
# and their packages come with scripts/test.sh. A build folder that is already configured keeps
# its options (the test suite's, for one).
"$here/scripts/install-deps.sh" build
options=(-DVELDRANE_BUILD_TOOLS=ON)
if [ ! -f "$build/CMakeCache.txt" ]; then
  options+=(-DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF)
fi
VELDRANE_BUILD_DIR="$build" VELDRANE_BUILD_TARGETS="veldrane veldrane-cli" "$here/scripts/build.sh" "${options[@]}"

veldrane="$build/tools/veldrane"
sample="$here/examples/sample-backup"
decrypted="$here/out/sample-decrypted"
exported="$here/out/sample-export"
# Earlier runs' results would make export report every file as already there.
rm -rf "$decrypted" "$exported"
mkdir -p "$here/out"

export VELDRANE_PASSWORD=veldrane-sample
"$veldrane" info "$sample" </dev/null
"$veldrane" decrypt "$sample" "$decrypted" </dev/null
"$veldrane" export "$sample" "$exported" </dev/null

echo
echo "decrypted copy (same layout): $decrypted"
echo "exported files (real names):  $exported"
find "$exported" -type f | sort | sed "s|^$exported/|  |"
