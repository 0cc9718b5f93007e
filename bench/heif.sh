#!/usr/bin/env bash
# Decodes a 12-megapixel HEIC (4032 x 3024, made by heif-enc from a photo-like picture, with a
# 640 x 480 thumbnail) with our binding (bench_heif, in memory, every core) and with libheif's
# heif-convert on the same file (written as Y4M into a memory-backed folder, the cheapest output it
# has; best of 5 runs), and prints the figures side by side with the ratio. It also times the
# preview's reduced-size decodes against our full decodes: the HEIC through its thumbnail, and a
# WebP of the same picture (cwebp) through libwebp's scaled decoding.
# Needs a Release build with -DQV_BUILD_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/bench}"
source "$root/scripts/deps.sh"
qv_install_packages libheif-examples webp imagemagick
work="$(mktemp -d)"
out="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work" "$out"' EXIT
convert -size 4032x3024 plasma:fractal -seed 7 -blur 0x1 -depth 8 "$work/photo.png"
heif-enc -q 80 -t 640 -o "$work/photo.heic" "$work/photo.png" > /dev/null
cwebp -quiet -q 80 "$work/photo.png" -o "$work/photo.webp"
"$build/bench/bench_heif" "$work/photo.heic" "$work/photo.webp" \
  --benchmark_report_aggregates_only=true |
  tee "$work/ours.txt"
read -r wall cpu < <(python3 - heif-convert "$work/photo.heic" "$out/out.y4m" <<'PY'
import os, subprocess, sys, time
walls, cpus = [], []
for _ in range(5):
    t0 = time.perf_counter()
    p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    walls.append(time.perf_counter() - t0)
    cpus.append(usage.ru_utime + usage.ru_stime)
    if status != 0:
        sys.exit(1)
print(f"{min(walls) * 1000:.1f} {min(cpus) * 1000:.1f}")
PY
)
echo "heif-convert to Y4M (ms): wall $wall  cpu $cpu"
python3 - "$work/ours.txt" "$wall" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def best(name):
    m = re.search(r"BM_" + name + r"/\S*_best\s+([\d.]+) ms", text)
    return float(m.group(1)) if m else float("nan")
ours = best("Decode/heic")
peer = float(sys.argv[2])
print(f"Decode: ours {ours:.1f} ms / heif-convert {peer:.1f} ms = {ours / peer:.2f}")
for kind in ("heic", "webp"):
    full, preview = best("Decode/" + kind), best("DecodePreview/" + kind)
    print(f"Preview decode {kind}: {preview:.1f} ms / full decode {full:.1f} ms = "
          f"{preview / full:.2f}")
PY
