#!/usr/bin/env bash
# Configures and builds Veldrane into a build folder (default: build/). Extra arguments go to
# CMake's configure step, for instance -DVELDRANE_SANITIZE=ON.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELDRANE_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VELDRANE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
