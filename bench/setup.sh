#!/usr/bin/env bash
# Installs what the benchmarks need besides the build packages of scripts/deps.sh: ImageMagick,
# the peer the colour-reduction benchmark compares against. Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qv_install_packages imagemagick
