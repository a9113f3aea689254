#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that scripts/package.sh made into a clean Debian 12 root and checks
# them there (scripts/package-root-check.sh): the root is made once with debootstrap and cached by
# scripts/debian-root.sh, and this run's changes to it are thrown away at the end.
#   check-packages.sh [DEBDIR]   (default build-deb/packages)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
debdir="$(cd "${1:-$here/build-deb/packages}" && pwd)"
sample="$here/examples/sample-backup"
"$here/scripts/debian-root.sh" run bookworm --scratch --bind "$debdir:ro" --bind "$sample:ro" \
  --bind "$here/scripts:ro" -- bash "$here/scripts/package-root-check.sh" "$debdir" "$sample"
