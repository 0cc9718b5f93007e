#!/usr/bin/env bash
# Installs the peer tools the resampling benchmark compares against (libvips and ImageMagick).
# Needed only for bench/resample_peers.sh, not to build or run Quorvane.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qv_install_packages libvips-tools imagemagick
