#!/usr/bin/env bash
# Decodes and encodes a 24-megapixel JP2 with our binding (bench_jpeg2000, in memory, every core)
# and with OpenJPEG's opj_decompress and opj_compress on the same file with two threads (best of
# 5 runs; the tools write their output into a memory-backed folder when there is one), and prints
# the figures side by side with the ratios. Needs a Release build with -DQV_BUILD_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/bench}"
source "$root/scripts/deps.sh"
qv_install_packages libopenjp2-tools
work="$(mktemp -d)"
out="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work" "$out"' EXIT
"$build/bench/bench_jpeg2000" "$work" --benchmark_report_aggregates_only=true | tee "$work/ours.txt"
best() {  # best wall and CPU (user + system) time in milliseconds of 5 runs of the command
  python3 - "$@" <<'PY'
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
}
read -r dwall dcpu < <(best opj_decompress -threads 2 -i "$work/bench24.jp2" -o "$out/out.ppm")
read -r cwall ccpu < <(best opj_compress -threads 2 -r 10 -i "$work/bench24.ppm" -o "$out/out.jp2")
echo "opj_decompress -threads 2 (ms): wall $dwall  cpu $dcpu"
echo "opj_compress -threads 2 -r 10 (ms): wall $cwall  cpu $ccpu"
python3 - "$work/ours.txt" "$dwall" "$cwall" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def best(name):
    m = re.search(rf"BM_{name}\S*_best\s+([\d.]+) ms", text)
    return float(m.group(1)) if m else float("nan")
for name, peer in (("Decode", float(sys.argv[2])), ("Encode", float(sys.argv[3]))):
    print(f"{name}: ours {best(name):.1f} ms / OpenJPEG tool {peer:.1f} ms = {best(name) / peer:.2f}")
PY
