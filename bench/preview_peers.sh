#!/usr/bin/env bash
# The preview's decode of a 6000 × 4000 JPEG (bench_preview: LoadSourceImage in preview mode, in
# process, from the file) beside the thumbnail commands of libvips and ImageMagick on the same
# file (best of 7 runs). The peers' times include process start-up and writing a 500-pixel PPM;
# the same command on a 16 × 16 JPEG is timed too and shown as their start-up cost.
# Needs bench/setup.sh and a Release build with -DQV_BUILD_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/bench}"
# The real ImageMagick: a "convert" earlier on PATH may be something else.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_preview" "$work" --benchmark_report_aggregates_only=true | tee "$work/ours.txt"
"$convert" -size 16x16 xc:gray "$work/tiny.jpg"
best() {  # best wall time in milliseconds of 7 runs of the command
  python3 - "$@" <<'PY'
import subprocess, sys, time
walls = []
for _ in range(7):
    t0 = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    walls.append(time.perf_counter() - t0)
print(f"{min(walls) * 1000:.1f}")
PY
}
for input in preview24 tiny; do
  echo "vipsthumbnail -s 500, $input.jpg (ms): $(best vipsthumbnail "$work/$input.jpg" -s 500 -o "$work/vips.ppm")"
  echo "convert -thumbnail 500x500, $input.jpg (ms): $(best "$convert" -define jpeg:size=1000x1000 "$work/$input.jpg" -thumbnail 500x500 "$work/magick.ppm")"
done
