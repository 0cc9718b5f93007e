#!/usr/bin/env python3
"""The batch workloads of ../shared/bench/README.md, for quorvane-batch at -j 1 and at its default
(one image per processor) and for the peer tools, in one alternating run on the same machine.

  W1  40 JPEG 3000x2000 -> 50 % Lanczos-3 -> JPEG q90 4:2:0   peers: vipsthumbnail, gm, mogrify
  W5  6 JPEG -> PNG level 6                                   peer: two single-thread vips processes
                                                              side by side, adaptive filter
  W2  40 PNG RGBA -> TIFF LZW with alpha                      peer: two vips processes
  W3  6 JPEG -> GIF 256 colours                               peer: gm mogrify, vips gifsave
  W4  40 JPEG -> one PDF; -> one multi-page TIFF LZW          peers: img2pdf; vips arrayjoin
  W6  40 JPEG -> WebP quality 80                              peers: two cwebp loops side by side;
                                                              vips copy
  W7  10 JPEG -> AVIF quality 60 (quantizer 25), speed 6     peers: avifenc -j 2; two vips
                                                              heifsave loops (effort 4)
  W8  40 JPEG -> JPEG XL, the JPEG data recompressed          peer: two cjxl loops side by side
      without loss (effort 7)                                 (its default for JPEG input)

A workload whose output format quorvane-batch cannot write yet is listed as skipped. Every tool
writes into /dev/shm (the disk does not count). For each tool the median wall time and processor
time (user + system) of the rounds and its peak resident size are printed, with the ratios of
each tool's wall time and processor time to the best peer's (below 1: faster, or less work; the
machine may be shared, and processor time suffers less from that), and for PNG, WebP, AVIF and
JPEG XL the total size of the files against the peer's (for WebP cwebp's, which codes with the same library
at the same settings).

With --baseline PATH another build of quorvane-batch (the commit before a change, say) runs in the
same rounds, and its ratio to this one is printed: a change's cost or gain measured side by side.

Usage: bench/workloads.py [--rounds N] [--tool PATH] [--baseline PATH] [--only W1,W5] [--slow-peers]
Needs: bench/setup.sh (the peers), the corpus (../shared/bench/make_corpus.sh, in /tmp/qv-corpus
or $QV_CORPUS) and a Release build of quorvane-batch:
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON \\
        -DQV_BUILD_TESTS=OFF && cmake --build build/bench -j2 --target quorvane-batch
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


def run_timed(cmd, env=None, cwd=None):
    """Wall seconds, processor seconds (user + system) and peak resident KiB of a command (a
    list, or a shell text)."""
    shell = isinstance(cmd, str)
    full = ["/usr/bin/time", "-f", "%e %U %S %M"] + (["bash", "-c", cmd] if shell else cmd)
    out = subprocess.run(full, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    last = out.stderr.strip().splitlines()[-1].split()
    if out.returncode != 0:
        raise RuntimeError(f"{cmd!r} failed: {out.stderr[-500:]}")
    return float(last[0]), float(last[1]) + float(last[2]), int(last[3])


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def total_size(folder, pattern="*"):
    return sum(os.path.getsize(p) for p in glob.glob(os.path.join(folder, pattern)))


def two_processes(cmd_of, files):
    """A shell text running cmd_of(file) for the files split over two loops side by side."""
    halves = [files[0::2], files[1::2]]
    loops = []
    for half in halves:
        loops.append("(" + "; ".join(cmd_of(f) for f in half) + ")")
    return " & ".join(loops) + " & wait"


def q(path):
    return "'" + path.replace("'", "'\\''") + "'"


class Workload:
    def __init__(self, wid, title, ours_args, files, peers, size_pattern=None, probe=None,
                 size_peer=None):
        self.wid = wid
        self.title = title
        self.ours_args = ours_args  # arguments of quorvane-batch before -o OUT and the files
        self.files = files
        self.peers = peers  # name -> function(out folder) -> command
        self.size_pattern = size_pattern
        self.probe = probe or ours_args
        self.size_peer = size_peer  # the peer the sizes are compared with (default: the fastest)


def workloads(slow_peers):
    jpgs = sorted(glob.glob(os.path.join(CORPUS, "jpg", "*.jpg")))
    pngs = sorted(glob.glob(os.path.join(CORPUS, "png", "*.png")))
    if len(jpgs) < 6 or len(pngs) < 6:
        sys.exit(f"the corpus is missing in {CORPUS}: run ../shared/bench/make_corpus.sh")
    six = jpgs[:6]
    vips1 = "VIPS_CONCURRENCY=1 "
    w = []

    w1_peers = {
        "vipsthumbnail": lambda out: ["vipsthumbnail", "-s", "1500x1000", "-o",
                                      os.path.join(out, "%s.jpg[Q=90,subsample-mode=on]")] + jpgs,
    }
    if slow_peers:
        # gm puts each output at the source's whole path below the output folder.
        w1_peers["gm mogrify"] = lambda out: ["gm", "mogrify", "-create-directories",
                                              "-output-directory", out, "-filter", "Lanczos",
                                              "-resize", "50%", "-sampling-factor", "2x2",
                                              "-quality", "90"] + jpgs
        w1_peers["mogrify"] = lambda out: ["mogrify", "-path", out, "-filter", "Lanczos",
                                           "-resize", "50%", "-sampling-factor", "2x2,1x1,1x1",
                                           "-quality", "90"] + jpgs
    w.append(Workload("W1", "40 JPEG 3000x2000 -> 50 % Lanczos-3 -> JPEG q90",
                      ["-f", "jpg", "--set", "Resize=1", "--set", "UseScale=1", "--set",
                       "Scale=50", "--set", "JPEG_Com=16", "--set", "Color=7"], jpgs, w1_peers))

    w.append(Workload(
        "W5", "6 JPEG -> PNG level 6",
        ["-f", "png", "--set", "PNG_Com=6", "--set", "Color=7"], six,
        {"2 x vips": lambda out: two_processes(
            lambda f: vips1 + "vips pngsave " + q(f) + " " +
            q(os.path.join(out, os.path.basename(f)[:-4] + ".png")) +
            " --compression 6 --filter all", six)},
        size_pattern="*.png"))

    w.append(Workload(
        "W2", "40 PNG RGBA -> TIFF LZW",
        ["-f", "tif", "--set", "Tiff_Com=5", "--set", "Color=7"], pngs,
        {"2 x vips": lambda out: two_processes(
            lambda f: vips1 + "vips tiffsave " + q(f) + " " +
            q(os.path.join(out, os.path.basename(f)[:-4] + ".tif")) + " --compression lzw",
            pngs)}))

    w.append(Workload(
        "W3", "6 JPEG -> GIF 256 colours",
        ["-f", "gif", "--set", "Color=6"], six,
        {"gm mogrify": lambda out: ["gm", "mogrify", "-create-directories", "-output-directory",
                                    out, "-format", "gif", "-colors", "256"] + six,
         "2 x vips": lambda out: two_processes(
             lambda f: vips1 + "vips gifsave " + q(f) + " " +
             q(os.path.join(out, os.path.basename(f)[:-4] + ".gif")), six)}))

    w.append(Workload(
        "W4 PDF", "40 JPEG -> one PDF",
        ["-f", "pdf", "--merge", "--set", "PDF_Com=5", "--set", "Color=7"], jpgs,
        {"img2pdf": lambda out: ["img2pdf"] + jpgs + ["-o", os.path.join(out, "all.pdf")]}))
    w.append(Workload(
        "W4 TIFF", "40 JPEG -> one multi-page TIFF LZW",
        ["-f", "tif", "--merge", "--set", "Tiff_Com=5", "--set", "Color=7"], jpgs,
        {"vips arrayjoin": lambda out: [
            "vips", "arrayjoin", " ".join(jpgs),
            os.path.join(out, "all.tif[compression=lzw,page-height=2000]"), "--across", "1"]}))

    def out_name(out, f, ext):
        return q(os.path.join(out, os.path.basename(f)[:-4] + ext))

    w.append(Workload(
        "W6", "40 JPEG -> WebP quality 80",
        ["-f", "webp", "-Q", "80"], jpgs,
        {"2 x cwebp": lambda out: two_processes(
            lambda f: "cwebp -quiet -q 80 " + q(f) + " -o " + out_name(out, f, ".webp"), jpgs),
         "2 x vips": lambda out: two_processes(
             lambda f: vips1 + "vips copy " + q(f) + " " +
             out_name(out, f, ".webp[Q=80]"), jpgs)},
        size_pattern="*.webp", size_peer="2 x cwebp"))

    ten = jpgs[:10]
    # Quality 60 is quantizer 25 ((100 - 60) x 63 / 100, rounded), which avifenc takes directly.
    w.append(Workload(
        "W7", "10 JPEG -> AVIF quality 60, speed 6",
        ["-f", "avif", "-Q", "60"], ten,
        {"avifenc -j 2": lambda out: "; ".join(
            "avifenc -j 2 -s 6 --min 25 --max 25 " + q(f) + " " + out_name(out, f, ".avif") +
            " > /dev/null" for f in ten),
         "2 x vips heifsave": lambda out: two_processes(
             lambda f: vips1 + "vips heifsave " + q(f) + " " + out_name(out, f, ".avif") +
             " --compression av1 --Q 60 --effort 4 --bitdepth 8", ten)},
        size_pattern="*.avif", size_peer="avifenc -j 2"))

    # A JPEG source with no step that changes its pixels: its JPEG data is recompressed, as cjxl
    # does by default for JPEG input (both at effort 7).
    w.append(Workload(
        "W8", "40 JPEG -> JPEG XL, lossless JPEG transcode",
        ["-f", "jxl"], jpgs,
        {"2 x cjxl": lambda out: two_processes(
            lambda f: "cjxl --quiet " + q(f) + " " + out_name(out, f, ".jxl") + " 2> /dev/null",
            jpgs)},
        size_pattern="*.jxl", size_peer="2 x cjxl"))
    return w


def landed(tool, workload, work, env):
    """True when quorvane-batch writes this workload's format (tried on one source)."""
    out = fresh(os.path.join(work, "probe"))
    result = subprocess.run([tool, "-q", "-j", "1", "-o", out] + workload.ours_args +
                            [workload.files[0]], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return result.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tool",
                        default=os.path.join(ROOT, "build/bench/src/app/batch/quorvane-batch"))
    parser.add_argument("--baseline", default="",
                        help="another quorvane-batch timed in the same rounds, e.g. before a change")
    parser.add_argument("--only", default="", help="comma-separated ids, e.g. W1,W5")
    parser.add_argument("--slow-peers", action="store_true",
                        help="also ImageMagick and GraphicsMagick for W1")
    args = parser.parse_args()
    if not os.path.exists(args.tool):
        sys.exit(f"{args.tool} is missing: build quorvane-batch (see the usage above)")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="qv-workloads-", dir=base)
    env = dict(os.environ, QUORVANE_CONFIG_DIR=os.path.join(work, "config"))
    only = {s.strip() for s in args.only.split(",") if s.strip()}
    try:
        for wl in workloads(args.slow_peers):
            if only and wl.wid not in only and wl.wid.split()[0] not in only:
                continue
            print(f"\n{wl.wid}: {wl.title}, median of {args.rounds} alternating rounds")
            if not landed(args.tool, wl, work, env):
                print("  skipped: quorvane-batch does not write this format yet")
                continue
            tools = {
                "quorvane -j 1": lambda out: [args.tool, "-q", "-j", "1", "-o", out] +
                wl.ours_args + wl.files,
                "quorvane": lambda out: [args.tool, "-q", "-o", out] + wl.ours_args + wl.files,
            }
            if args.baseline:
                tools["baseline -j 1"] = lambda out: [args.baseline, "-q", "-j", "1", "-o", out] + \
                    wl.ours_args + wl.files
                tools["baseline"] = lambda out: [args.baseline, "-q", "-o", out] + wl.ours_args + \
                    wl.files
            tools.update(wl.peers)
            times = {name: [] for name in tools}
            cpus = {name: [] for name in tools}
            peaks = {name: [] for name in tools}
            sizes = {}
            names = list(tools)
            for r in range(args.rounds):
                order = names if r % 2 == 0 else list(reversed(names))
                for name in order:
                    out = fresh(os.path.join(work, "out"))
                    wall, cpu, kb = run_timed(tools[name](out), env=env)
                    times[name].append(wall)
                    cpus[name].append(cpu)
                    peaks[name].append(kb)
                    if wl.size_pattern:
                        sizes[name] = total_size(out, wl.size_pattern)
            med = {name: statistics.median(t) for name, t in times.items()}
            peers = [n for n in names if not n.startswith(("quorvane", "baseline"))]
            best_peer = min(peers, key=lambda n: med[n])
            cpu_med = {name: statistics.median(c) for name, c in cpus.items()}
            print(f"  {'':16} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'ratio':>7}"
                  f" {'cpu ratio':>9}" + (f" {'MiB out':>8}" if wl.size_pattern else ""))
            for name in names:
                ratio = med[name] / med[best_peer]
                cpu = cpu_med[name]
                cpu_ratio = cpu / cpu_med[best_peer] if cpu_med[best_peer] > 0 else float("nan")
                line = (f"  {name:16} {med[name]:8.2f} {cpu:8.2f} {max(peaks[name]) / 1024:9.0f}"
                        f" {ratio:7.2f} {cpu_ratio:9.2f}")
                if wl.size_pattern:
                    line += f" {sizes[name] / 2**20:8.2f}"
                print(line)
            ours = med["quorvane"]
            print(f"  ratio quorvane / {best_peer}: wall {ours / med[best_peer]:.2f}"
                  f" (-j 1: {med['quorvane -j 1'] / med[best_peer]:.2f}),"
                  f" cpu {cpu_med['quorvane'] / max(cpu_med[best_peer], 1e-9):.2f}"
                  f" (-j 1: {cpu_med['quorvane -j 1'] / max(cpu_med[best_peer], 1e-9):.2f}),"
                  f" peak {max(peaks['quorvane']) / 1024:.0f} MiB"
                  f" against {max(peaks[best_peer]) / 1024:.0f} MiB")
            if wl.size_pattern:
                size_peer = wl.size_peer or best_peer
                print(f"  files: quorvane {sizes['quorvane'] / sizes[size_peer]:.3f} x "
                      f"{size_peer}'s size")
            if args.baseline:
                print(f"  ratio quorvane / baseline: wall {ours / med['baseline']:.3f}"
                      f" (-j 1: {med['quorvane -j 1'] / med['baseline -j 1']:.3f}),"
                      f" cpu {cpu_med['quorvane'] / max(cpu_med['baseline'], 1e-9):.3f}"
                      f" (-j 1: {cpu_med['quorvane -j 1'] / max(cpu_med['baseline -j 1'], 1e-9):.3f})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
