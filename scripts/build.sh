#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds Veldrane into a build folder (default: build/). Extra arguments go to
# CMake's configure step, for instance -DVELDRANE_SANITIZE=ON. VELDRANE_BUILD_TARGETS, when set,
# names the targets to build (space-separated) instead of all of them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELDRANE_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VELDRANE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
targets=()
if [ -n "${VELDRANE_BUILD_TARGETS:-}" ]; then
  read -r -a names <<<"$VELDRANE_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
