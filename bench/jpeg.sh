#!/usr/bin/env bash
# Decodes and encodes a 24-megapixel JPEG with our binding (bench_jpeg, in memory) and with
# libjpeg-turbo's djpeg and cjpeg on the same file (best of 7 runs, output to /dev/null), and
# prints the figures side by side. Needs a Release build with -DQV_BUILD_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/bench}"
source "$root/scripts/deps.sh"
qv_install_packages libjpeg-turbo-progs
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_jpeg" "$work" --benchmark_report_aggregates_only=true | tee "$work/ours.txt"
best() {  # best wall and CPU (user + system) time in milliseconds of 7 runs of the command
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
walls, cpus = [], []
for _ in range(7):
    t0 = time.perf_counter()
    p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    walls.append(time.perf_counter() - t0)
    cpus.append(usage.ru_utime + usage.ru_stime)
    if status != 0:
        sys.exit(1)
print(f"wall {min(walls) * 1000:.1f}  cpu {min(cpus) * 1000:.1f}")
PY
}
echo "djpeg decode (ms): $(best djpeg -dct int -outfile /dev/null "$work/bench24.jpg")"
echo "cjpeg encode (ms): $(best cjpeg -quality 75 -sample 2x2 -dct int -outfile /dev/null "$work/bench24.ppm")"
