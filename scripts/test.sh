#!/usr/bin/env bash
# Sets up the machine, builds Veldrane and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$@"
ctest --test-dir "${VELDRANE_BUILD_DIR:-$here/build}" -j "$(nproc)" --output-on-failure
