#!/usr/bin/env bash
# Sets up the machine, builds Veldrane and runs the command-line host on the bundled sample backup:
# a decrypted copy into out/sample-decrypted and every file under its real name in out/sample-export.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELDRANE_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
VELDRANE_BUILD_DIR="$build" "$here/scripts/build.sh" -DVELDRANE_BUILD_TOOLS=ON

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
