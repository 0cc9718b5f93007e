#!/usr/bin/env bash
# Adding 10,000 small JPEGs to the window's list (bench_add: time until the list is full, the
# longest stall of the window's thread, the thumbnails in view) beside other tools reading the
# headers of the same files in one process (vipsheader, ImageMagick's identify -ping, exiftool)
# and making their thumbnails (vipsthumbnail, one process for all files).
# Needs a Release build with -DQV_BUILD_BENCH=ON; COUNT=10000 by default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/bench}"
count="${COUNT:-10000}"
work="${WORK:-${TMPDIR:-/tmp}/qv-bench-add}"
mkdir -p "$work"
"$build/bench/bench_add" "$work" "$count"
files="$work/add-$count"
seconds() {  # wall time of the command, in seconds
  python3 - "$@" <<'PY'
import subprocess, sys, time
t0 = time.perf_counter()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.perf_counter() - t0:.2f}")
PY
}
cd "$files"
echo "vipsheader, one process (s): $(seconds sh -c 'ls | xargs -n 2000 vipsheader')"
echo "identify -ping, one process (s): $(seconds sh -c 'ls | xargs -n 2000 identify -ping -format "%w %h\n"')"
echo "exiftool -fast2 ImageSize (s): $(seconds sh -c 'exiftool -fast2 -q -ImageSize -r .')"
thumbs="$(mktemp -d)"
trap 'rm -rf "$thumbs"' EXIT
echo "vipsthumbnail -s 96 of every file (s): $(seconds sh -c "ls | xargs -n 2000 vipsthumbnail -s 96 -o '$thumbs/%s.jpg'")"
