#!/usr/bin/env python3
"""Makes a folder of hostile files from the BMP, JPEG, PNG, WebP, AVIF, HEIC and JPEG XL
fixtures
(truncations, size lies, bit flips) and converts it with quorvane-batch under an address-space limit (ulimit -v, 2 GB by
default). Every file must be listed as failed with a kind, or converted; the tool must neither
crash, hang nor be killed.

    fuzz/hostile_batch.py BUILD/src/app/batch/quorvane-batch [--limit-kb 2000000] [--keep DIR]

Use a build without sanitizers: their shadow memory does not fit under such a limit."""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOURCES = [
    os.path.join(ROOT, "../shared/fixtures/bmpsuite/g"),
    os.path.join(ROOT, "../shared/fixtures/pngsuite"),
    os.path.join(HERE, "corpus/fuzz_jpeg"),
    os.path.join(HERE, "corpus/fuzz_bmp"),
    os.path.join(HERE, "corpus/fuzz_png"),
    os.path.join(ROOT, "tests/data/webp/good"),
    os.path.join(ROOT, "tests/data/heif/good"),
    os.path.join(HERE, "corpus/fuzz_jxl"),
]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def size_lies(name, data):
    """The same file claiming 12000 x 12000 pixels (or as many as the header holds)."""
    out = {}
    if data[:2] == b"BM" and len(data) >= 26:
        lie = bytearray(data)
        lie[18:26] = struct.pack("<ii", 12000, 12000)
        out["lie12000"] = bytes(lie)
    if data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) >= 33:
        body = struct.pack(">II", 12000, 12000) + data[24:29]
        out["lie12000"] = data[:8] + png_chunk(b"IHDR", body) + data[33:]
    if data[:2] == b"\xff\xd8":
        for i in range(2, len(data) - 9):
            if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC1, 0xC2):
                lie = bytearray(data)
                lie[i + 5:i + 9] = struct.pack(">HH", 12000, 12000)
                out["lie12000"] = bytes(lie)
                break
    return out


def variants(name, data, rng):
    out = {}
    for frac in (0.1, 0.5, 0.9):
        out["cut%d" % int(frac * 100)] = data[:max(1, int(len(data) * frac))]
    out.update(size_lies(name, data))
    for k in range(3):
        flipped = bytearray(data)
        for _ in range(max(1, len(data) // 200)):
            flipped[rng.randrange(len(flipped))] ^= 1 << rng.randrange(8)
        out["flip%d" % k] = bytes(flipped)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--limit-kb", type=int, default=2000000)
    parser.add_argument("--keep", help="folder for the hostile files (kept)")
    parser.add_argument("--timeout", type=int, default=1200)
    args = parser.parse_args()
    rng = random.Random(20261213)
    folder = args.keep or tempfile.mkdtemp(prefix="qv-hostile-")
    os.makedirs(folder, exist_ok=True)
    made = []
    for source in SOURCES:
        if not os.path.isdir(source):
            continue
        for name in sorted(os.listdir(source)):
            base, ext = os.path.splitext(name)
            if ext.lower() not in (".bmp", ".png", ".jpg", ".webp", ".avif", ".heic"):
                continue
            with open(os.path.join(source, name), "rb") as f:
                data = f.read()
            for tag, bytes_ in variants(name, data, rng).items():
                path = os.path.join(folder, "%s-%s%s" % (base, tag, ext))
                with open(path, "wb") as f:
                    f.write(bytes_)
                made.append(path)
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    command = "ulimit -v %d && exec %s -q -o %s -f png %s" % (
        args.limit_kb, args.tool, out, " ".join(made))
    result = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                            timeout=args.timeout)
    failed = [line for line in result.stderr.splitlines() if "\t" in line]
    kinds = {}
    for line in failed:
        kind = line.rsplit("(", 1)[-1].rstrip(")") if line.endswith(")") else "no kind"
        kinds[kind] = kinds.get(kind, 0) + 1
    print("%d hostile files in %s" % (len(made), folder))
    print("exit status %d; last line: %s" % (result.returncode, result.stdout.strip()[-80:]))
    print("failed by kind: %s" % ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    ok = result.returncode in (0, 1) and "no kind" not in kinds
    if not ok:
        print(result.stderr[-2000:])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
