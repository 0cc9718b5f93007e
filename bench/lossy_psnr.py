#!/usr/bin/env python3
"""How close quorvane-batch's lossy WebP, AVIF and HEIC files stay to their sources: each corpus
JPEG is converted at one quality (90 by default), the output decoded by the format's own tool
(dwebp, avifdec, heif-convert), and compared with the source decoded by ImageMagick. Prints, per
format, the mean and lowest PSNR (dB, over the RGB samples) and the total size against the JPEGs.

Usage: bench/lossy_psnr.py [--quality 90] [--count 10] [--tool PATH]
Needs: the corpus (../shared/bench/make_corpus.sh), a Release build of quorvane-batch, ImageMagick,
webp, libavif-bin and libheif-examples.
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
CORPUS = os.environ.get("QV_CORPUS", "/tmp/qv-corpus")

DECODERS = {
    "webp": lambda f, png: ["dwebp", "-quiet", f, "-o", png],
    "avif": lambda f, png: ["avifdec", "--depth", "8", f, png],
    "heic": lambda f, png: ["heif-convert", f, png],
}


def psnr(a, b):
    """ImageMagick's PSNR of two pictures (dB)."""
    out = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True,
                         text=True)
    return float(out.stderr.split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quality", type=int, default=90)
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--tool",
                        default=os.path.join(ROOT, "build/bench/src/app/batch/quorvane-batch"))
    args = parser.parse_args()
    jpgs = sorted(glob.glob(os.path.join(CORPUS, "jpg", "*.jpg")))[:args.count]
    if not jpgs:
        sys.exit(f"the corpus is missing in {CORPUS}: run ../shared/bench/make_corpus.sh")
    work = tempfile.mkdtemp(prefix="qv-psnr-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        sources = []
        for f in jpgs:
            png = os.path.join(work, os.path.basename(f)[:-4] + ".src.png")
            subprocess.run(["convert", f, png], check=True)
            sources.append(png)
        jpeg_bytes = sum(os.path.getsize(f) for f in jpgs)
        print(f"{len(jpgs)} corpus JPEGs at quality {args.quality}")
        for fmt, decode in DECODERS.items():
            out = os.path.join(work, fmt)
            os.makedirs(out)
            subprocess.run([args.tool, "-q", "-o", out, "-f", fmt, "-Q", str(args.quality)] + jpgs,
                           check=True)
            values, size = [], 0
            for f, src in zip(jpgs, sources):
                coded = os.path.join(out, os.path.basename(f)[:-4] + "." + fmt)
                size += os.path.getsize(coded)
                png = coded + ".png"
                subprocess.run(decode(coded, png), check=True, capture_output=True)
                values.append(psnr(src, png))
            print(f"  {fmt:5} PSNR mean {statistics.mean(values):6.2f} dB, lowest "
                  f"{min(values):6.2f} dB; size {size / jpeg_bytes:.3f} x the JPEGs'")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
