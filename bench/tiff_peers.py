#!/usr/bin/env python3
"""W2 and W4 of ../shared/bench/README.md: TIFF output against the peers, measured side by side.

W2: the 40 RGBA PNGs of the corpus -> one LZW TIFF each, alpha kept.
    Peers: GraphicsMagick (two single-thread processes over halves of the list), vips tiffsave.
W4: the 40 corpus JPEGs merged into one multi-page LZW TIFF.
    Peer: vips arrayjoin (page-height 2000), which streams the pages.

Each job runs in interleaved rounds into /dev/shm; the medians of wall and processor time and the
peak resident size (from /usr/bin/time) are printed with our ratio to the best peer.

Usage: bench/tiff_peers.py [--rounds N] [--tool PATH] [--corpus DIR]
Needs: bench/setup.sh (libvips-tools, graphicsmagick), the corpus of
../shared/bench/make_corpus.sh (in /tmp/qv-corpus unless QV_CORPUS says otherwise) and a Release
build of quorvane-batch (cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
-DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF && cmake --build build/bench -j2 --target quorvane-batch).

Last measured (2 cores, quiet machine, medians of 3 interleaved rounds, merged pages encoded on
the run's workers):
  W2  wall 2.27 s, 0.69 x gm mogrify x2 (3.30 s), 0.35 x vips tiffsave (6.53 s); peak 126 MiB
      (gm 30, vips 47).
  W4  wall 3.40 s, 0.39 x vips arrayjoin (8.73 s); processor time 0.64 x; peak 137 MiB (vips 124).
Where the time goes (perf, one process): W4 about 70 % LZW coding of the predicted rows, the JPEG
decoding most of the rest; W2 about half LZW coding, a tenth PNG unfiltering, little inflating.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmds, cwd):
    """Wall seconds, processor seconds and the largest peak resident kilobytes of commands run
    at the same time (a list of argument lists)."""
    procs = [subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M"] + cmd, cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
             for cmd in cmds]
    wall = cpu = 0.0
    peak = 0
    for p in procs:
        _, err = p.communicate()
        if p.returncode != 0:
            sys.exit(f"failed: {err}")
        w, u, s, kb = err.strip().splitlines()[-1].split()
        wall = max(wall, float(w))
        cpu += float(u) + float(s)
        peak = max(peak, int(kb))
    return wall, cpu, peak


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--tool", default=os.path.join(ROOT, "build/bench/src/app/batch/quorvane-batch"))
    ap.add_argument("--corpus", default=os.environ.get("QV_CORPUS", "/tmp/qv-corpus"))
    args = ap.parse_args()
    args.tool = os.path.abspath(args.tool)
    pngs = sorted(glob.glob(os.path.join(args.corpus, "png", "*.png")))[:40]
    jpgs = sorted(glob.glob(os.path.join(args.corpus, "jpg", "*.jpg")))[:40]
    if not pngs or not jpgs:
        sys.exit(f"no corpus in {args.corpus}: run ../shared/bench/make_corpus.sh")
    shm = "/dev/shm/qv-tiff-bench"
    out = os.path.join(shm, "out")
    settings = os.path.join(shm, "Convert.ini")
    fresh(shm)
    # True colour, TIFF, LZW (position 5 of the compression list).
    with open(settings, "w") as f:
        f.write("[CONVERT]\nColor=7\nTiff_Com=5\n")
    ours = [args.tool, "-q", "--settings", settings, "-o", out, "-f", "tif"]
    half = len(pngs) // 2
    jobs = {
        "W2": {
            "quorvane-batch": lambda: [ours + pngs],
            # gm puts the whole input path under the output folder: run it beside the files.
            "gm mogrify x2": lambda: [["sh", "-c", f"cd '{os.path.dirname(pngs[0])}' && gm mogrify "
                                       f"-limit threads 1 -output-directory '{out}' -format tif "
                                       "-compress LZW " + " ".join(os.path.basename(p) for p in part)]
                                      for part in (pngs[:half], pngs[half:])],
            "vips tiffsave": lambda: [["sh", "-c", " ".join(
                f"vips tiffsave '{p}' '{out}/{os.path.basename(p)[:-4]}.tif' --compression lzw;"
                for p in pngs)]],
        },
        "W4": {
            "quorvane-batch": lambda: [ours + ["--merge"] + jpgs],
            "vips arrayjoin": lambda: [["vips", "arrayjoin", " ".join(jpgs),
                                        f"{out}/all.tif[compression=lzw,page-height=2000]",
                                        "--across", "1"]],
        },
    }
    for job, tools in jobs.items():
        results = {name: [] for name in tools}
        for _ in range(args.rounds):
            for name, make in tools.items():
                fresh(out)
                results[name].append(timed(make(), shm))
        print(f"{job}:")
        medians = {}
        for name, runs in results.items():
            wall = statistics.median(r[0] for r in runs)
            cpu = statistics.median(r[1] for r in runs)
            peak = max(r[2] for r in runs) / 1024
            medians[name] = wall
            print(f"  {name:16s} wall {wall:6.2f} s  cpu {cpu:6.2f} s  peak {peak:7.1f} MiB")
        best = min(v for k, v in medians.items() if k != "quorvane-batch")
        print(f"  ratio quorvane-batch / best peer: {medians['quorvane-batch'] / best:.2f}")
    shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    main()
