#!/usr/bin/env python3
"""W4, PDF: the 40 corpus JPEG photographs merged into one PDF by quorvane-batch against img2pdf
(which embeds the JPEG data as it is), measured side by side in interleaved rounds.

Three jobs:
  copy     quorvane-batch -f pdf --merge (JPEG pages, no pixel change: each source's JPEG data is
           copied into its page as it is, as img2pdf does)
  encode   the same with a half turn (--set Rotate90=1 --set RotateIdx=2), so every page is decoded,
           turned and encoded again: the cost of a JPEG page that must be made afresh
  img2pdf  img2pdf *.jpg -o all.pdf

Reported: median wall and processor (user + system) seconds, peak resident size, and the ratios
to img2pdf. Outputs go to /dev/shm so the disk does not count. The outputs of the first round are
checked with qpdf --check; every output must hold a page per source.

Usage: bench/pdf_peers.py [--rounds N] [--tool PATH] [--corpus DIR]
Needs: bench/make_corpus.sh, bench/setup.sh (img2pdf), qpdf, and a Release build of
quorvane-batch (cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
 -DQV_BUILD_TESTS=OFF && cmake --build build/bench -j2 --target quorvane-batch).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd):
    """Wall seconds, processor seconds and peak resident kilobytes of one command."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + cmd, capture_output=True,
                         text=True)
    if out.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), out.stderr))
    wall, user, system, rss = out.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(rss)


def pages(pdf, check):
    if check:
        result = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("qpdf --check failed on %s:\n%s" % (pdf, result.stdout + result.stderr))
    count = subprocess.run(["qpdf", "--show-npages", pdf], capture_output=True, text=True)
    return int(count.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/bench/src/app/batch/quorvane-batch"))
    parser.add_argument("--corpus", default=os.environ.get("QV_CORPUS", "/tmp/qv-corpus"))
    args = parser.parse_args()
    sources = sorted(glob.glob(os.path.join(args.corpus, "jpg", "*.jpg")))
    if not sources:
        sys.exit("no JPEG files in %s/jpg (run bench/make_corpus.sh)" % args.corpus)
    if len(sources) != 40:
        print("note: %d JPEG files in the corpus (W4 is defined on 40)" % len(sources))
    if not os.path.exists(args.tool):
        sys.exit("no quorvane-batch at %s" % args.tool)
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="qv-w4-", dir=shm)
    settings = os.path.join(work, "Convert.ini")
    with open(settings, "w") as f:
        f.write("[CONVERT]\n")
    jobs = {
        "copy": lambda out: [args.tool, "-q", "--settings", settings, "-o", out, "-f", "pdf",
                             "--merge"] + sources,
        "encode": lambda out: [args.tool, "-q", "--settings", settings, "-o", out, "-f", "pdf",
                               "--merge", "--set", "Rotate90=1", "--set", "RotateIdx=2"] + sources,
        "img2pdf": lambda out: ["img2pdf"] + sources + ["-o", os.path.join(out, "all.pdf")],
    }
    results = {name: [] for name in jobs}
    try:
        for n in range(args.rounds):
            for name, command in jobs.items():
                out = os.path.join(work, name)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                results[name].append(timed(command(out)))
                made = glob.glob(os.path.join(out, "*.pdf"))
                if len(made) != 1 or pages(made[0], n == 0) != len(sources):
                    sys.exit("%s: expected one PDF of %d pages, got %s" % (name, len(sources), made))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    base_wall = statistics.median(r[0] for r in results["img2pdf"])
    base_cpu = statistics.median(r[1] for r in results["img2pdf"])
    print("W4 PDF, %d rounds, medians" % args.rounds)
    print("%-8s %8s %8s %10s %10s %10s" % ("job", "wall s", "cpu s", "peak MiB", "wall/peer",
                                            "cpu/peer"))
    for name, rows in results.items():
        wall = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[1] for r in rows)
        rss = max(r[2] for r in rows) / 1024
        print("%-8s %8.2f %8.2f %10.1f %10.2f %10.2f" % (name, wall, cpu, rss, wall / base_wall,
                                                         cpu / base_cpu))


if __name__ == "__main__":
    main()
