#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up the machine with every package (tests, fuzzing, sanitizers, manuals, packages), builds
# everything and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" all
"$here/scripts/build.sh" -DVELDRANE_BUILD_TESTS=ON -DVELDRANE_BUILD_TOOLS=ON -DVELDRANE_BUILD_BENCH=ON "$@"
ctest --test-dir "${VELDRANE_BUILD_DIR:-$here/build}" -j "$(nproc)" --output-on-failure
