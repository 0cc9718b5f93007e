#!/usr/bin/env python3
"""Times quorvane-batch on a batch of 1000 small BMP files against ImageMagick's mogrify (which
also converts many files in one process), and shows that the tool's memory does not grow with the
length of the batch.

Both convert the same 64 x 48 24-bit BMP files to BMP in /dev/shm (so the disk does not count),
in interleaved rounds; the medians of the wall time and of the processor time (user + system,
which other programs on a shared machine do not inflate) are reported, with the peak resident
size (from /usr/bin/time) of quorvane-batch for 100 and for 1000 files.

Usage: bench/batch_peers.py [--rounds N] [--tool PATH] [--files N]
Needs: bench/setup.sh (imagemagick) and a Release build of quorvane-batch
(cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
 -DQV_BUILD_TESTS=OFF && cmake --build build/bench -j2 --target quorvane-batch).
"""
import argparse
import glob
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MOGRIFY = "/usr/bin/mogrify" if os.path.exists("/usr/bin/mogrify") else "mogrify"


def bmp(width, height, rng):
    row = (width * 3 + 3) & ~3
    pixels = b"".join(bytes(rng.getrandbits(8) for _ in range(width * 3)) + b"\0" * (row - width * 3)
                      for _ in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + info + pixels


def timed(cmd, cwd):
    """Wall seconds, processor seconds and peak resident kilobytes of one command."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + cmd, cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall, user, system, kb = out.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(kb)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/bench/src/app/batch/quorvane-batch"))
    args = parser.parse_args()
    if not os.path.exists(args.tool):
        sys.exit(f"{args.tool} is missing: build quorvane-batch (see the usage above)")
    if shutil.which(MOGRIFY) is None:
        sys.exit("mogrify is missing: run bench/setup.sh")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="qvbatch-", dir=base)
    env = dict(os.environ, QUORVANE_CONFIG_DIR=os.path.join(work, "config"))
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        rng = random.Random(7)
        for i in range(args.files):
            with open(os.path.join(src, f"img{i:04d}.bmp"), "wb") as f:
                f.write(bmp(64, 48, rng))
        files = sorted(glob.glob(os.path.join(src, "*.bmp")))
        out = os.path.join(work, "out")
        ours, peer, rss100, rss_all = [], [], [], []
        os.environ.update(env)
        for _ in range(args.rounds):
            fresh(out)
            wall, cpu, kb = timed([args.tool, "-q", "-f", "bmp", "-o", out] + files, work)
            ours.append((wall, cpu))
            rss_all.append(kb)
            fresh(out)
            rss100.append(timed([args.tool, "-q", "-f", "bmp", "-o", out] + files[:100], work)[2])
            fresh(out)
            peer.append(timed([MOGRIFY, "-path", out, "-format", "bmp"] + files, work)[:2])
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = statistics.median
    n = args.files
    print(f"{n} BMP files of 64 x 48 to BMP, /dev/shm, median of {args.rounds} interleaved rounds")
    print(f"{'':16} {'wall ms':>8} {'cpu ms':>8} {'cpu us/file':>12}")
    o_wall, o_cpu = med(w for w, _ in ours), med(c for _, c in ours)
    p_wall, p_cpu = med(w for w, _ in peer), med(c for _, c in peer)
    print(f"{'quorvane-batch':16} {o_wall * 1000:8.0f} {o_cpu * 1000:8.0f} {o_cpu * 1e6 / n:12.1f}")
    print(f"{'mogrify':16} {p_wall * 1000:8.0f} {p_cpu * 1000:8.0f} {p_cpu * 1e6 / n:12.1f}"
          f"   ({p_wall / o_wall:.1f}x wall, {p_cpu / max(o_cpu, 1e-3):.1f}x cpu)")
    print(f"quorvane-batch peak resident size: {med(rss100)} KB for 100 files, "
          f"{med(rss_all)} KB for {n} files")


if __name__ == "__main__":
    main()
