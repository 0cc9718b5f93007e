#!/usr/bin/env python3
"""Times Quorvane's resampler against vips and ImageMagick on the same pictures, in one run.

The machine is shared, so the three are run in interleaved rounds (ours, vips, ImageMagick for
each case, then the next round) and the median of each is reported, with the ratios.

Ours is timed in process by bench_resample (Google Benchmark, real time, pixels in memory). The
peers are command-line programs: their times include process start and reading the picture from
an uncompressed, memory-mapped file in /dev/shm (vips .v, ImageMagick .mpc), and writing a
.v file (vips) or nothing (ImageMagick, null:). A run of the same command on a 16 × 16 picture
is timed as well and reported as their start-up cost; the "net" ratios subtract it.

Usage: bench/resample_peers.py [--rounds N] [--bench PATH]
Needs: bench/setup.sh (libvips-tools, imagemagick) and a build with -DQV_BUILD_BENCH=ON.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The real ImageMagick: a "convert" earlier on PATH may be something else.
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

# (name, benchmark, source picture, vips scale, ImageMagick geometry)
CASES = [
    ("6000x4000 -> 3000x2000", "BM_Lanczos3_Half/0/", "big", "0.5", "3000x2000!"),
    ("6000x4000 -> 640x426", "BM_Lanczos3_To640/0/", "big", str(640 / 6000), "640x426!"),
    ("3000x2000 -> 6000x4000", "BM_Lanczos3_Double/0/", "mid", "2", "6000x4000!"),
]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def timed(cmd):
    start = time.perf_counter()
    run(cmd)
    return (time.perf_counter() - start) * 1000.0


def ours(bench, images, benchmark):
    out = subprocess.run(
        [bench, "--benchmark_filter=^" + benchmark + "real_time$", "--benchmark_min_time=0.5",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env=dict(os.environ, QV_BENCH_IMAGES=images))
    result = json.loads(out.stdout)["benchmarks"][0]
    assert result["time_unit"] == "ms"
    return result["real_time"]


def make_pictures(work):
    big = os.path.join(work, "big.ppm")
    run([CONVERT, "-seed", "7", "-size", "6000x4000", "plasma:fractal", "-blur", "0x1", "-depth",
         "8", big])
    run([CONVERT, big, "-filter", "Lanczos", "-resize", "3000x2000!", "-depth", "8",
         os.path.join(work, "mid.ppm")])
    run([CONVERT, big, "-resize", "16x16!", "-depth", "8", os.path.join(work, "tiny.ppm")])
    for name in ("big", "mid", "tiny"):
        ppm = os.path.join(work, name + ".ppm")
        run(["vips", "copy", ppm, os.path.join(work, name + ".v")])
        run([CONVERT, ppm, "-depth", "8", os.path.join(work, name + ".mpc")])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bench", default=os.path.join(ROOT, "build/bench/bench/bench_resample"))
    args = parser.parse_args()
    for tool in ("vips", CONVERT):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run bench/setup.sh")
    if not os.path.exists(args.bench):
        sys.exit(f"{args.bench} is missing: configure with -DQV_BUILD_BENCH=ON and build")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="qvbench-", dir=base)
    try:
        make_pictures(work)
        out_v = os.path.join(work, "out.v")
        times = {c[0]: {"ours": [], "vips": [], "im": []} for c in CASES}
        startup = {"vips": [], "im": []}
        for _ in range(args.rounds):
            startup["vips"].append(timed(["vips", "resize", os.path.join(work, "tiny.v"), out_v,
                                          "0.5", "--kernel", "lanczos3"]))
            startup["im"].append(timed([CONVERT, os.path.join(work, "tiny.mpc"), "-filter",
                                        "Lanczos", "-resize", "8x8!", "null:"]))
            for name, benchmark, picture, scale, geometry in CASES:
                times[name]["ours"].append(ours(args.bench, work, benchmark))
                times[name]["vips"].append(timed(
                    ["vips", "resize", os.path.join(work, picture + ".v"), out_v, scale,
                     "--kernel", "lanczos3"]))
                times[name]["im"].append(timed(
                    [CONVERT, os.path.join(work, picture + ".mpc"), "-filter", "Lanczos",
                     "-resize", geometry, "null:"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = statistics.median
    sv, si = med(startup["vips"]), med(startup["im"])
    print(f"Lanczos-3, 24-bit, {os.cpu_count()} processors, median of {args.rounds} interleaved rounds")
    print(f"start-up on a 16x16 picture: vips {sv:.0f} ms, ImageMagick {si:.0f} ms")
    print(f"{'case':24} {'ours':>8} {'vips':>8} {'IM':>8} {'vips/ours':>10} {'IM/ours':>8}"
          f" {'net vips/ours':>14} {'net IM/ours':>12}")
    for name, *_ in CASES:
        o, v, i = (med(times[name][k]) for k in ("ours", "vips", "im"))
        print(f"{name:24} {o:8.1f} {v:8.1f} {i:8.1f} {v / o:10.2f} {i / o:8.2f}"
              f" {(v - sv) / o:14.2f} {(i - si) / o:12.2f}")


if __name__ == "__main__":
    main()
