#!/usr/bin/env python3
"""Export of a 16-bit picture against the same picture in 8 bits: time and peak memory.

A 2048 x 2048 (4.19 MP) RGB picture from bench/makepicture is written as an 8-bit PNG and, with
noise in its low bits so that it compresses like a real 16-bit scan, as a 16-bit PNG. Each is
exported by the viewer to a PNG of its own depth (`viewer -o out.png -c 1.2`); runs of the two
alternate. Prints the medians with min and max, the ratios and the goals: time <= 1.3x,
peak resident memory <= 2.2x (the samples are twice as large).

  bench/depth_bench.py --build build --runs 7
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(viewer, picture, out):
    """Wall time in ms and peak resident memory in MiB of one export."""
    start = time.monotonic()
    proc = subprocess.Popen([viewer, "-o", out, "-c", "1.2", picture], cwd=ROOT,
                            env={k: v for k, v in os.environ.items() if k != "DISPLAY"},
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = (time.monotonic() - start) * 1000
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode()
    if proc.returncode != 0:
        sys.exit(f"viewer failed on {picture}: {err}")
    return elapsed, usage.ru_maxrss / 1024


def depth_of(path):
    return subprocess.run(["identify", "-format", "%z", path], capture_output=True,
                          text=True, check=True).stdout.strip()


def figure(values):
    return f"{statistics.median(values):.1f} [{min(values):.1f}–{max(values):.1f}]"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    viewer = os.path.join(args.build, "bin", "viewer")
    make = os.path.join(args.build, "bench", "makepicture")
    with tempfile.TemporaryDirectory() as folder:
        eight = os.path.join(folder, "eight.png")
        sixteen = os.path.join(folder, "sixteen.png")
        subprocess.run([make, "2048", "2048", eight], check=True)
        subprocess.run(["convert", eight, "-depth", "16", "-attenuate", "0.02", "+noise",
                        "Uniform", "-define", "png:compression-level=6", sixteen], check=True)
        for path, want in ((eight, "8"), (sixteen, "16")):
            if depth_of(path) != want:
                sys.exit(f"{path} is not {want}-bit")
        outs = {eight: os.path.join(folder, "out8.png"), sixteen: os.path.join(folder, "out16.png")}
        run_once(viewer, eight, outs[eight])  # warm the caches
        times = {eight: [], sixteen: []}
        peaks = {eight: [], sixteen: []}
        for _ in range(args.runs):
            for picture in (eight, sixteen):
                ms, mib = run_once(viewer, picture, outs[picture])
                times[picture].append(ms)
                peaks[picture].append(mib)
        for picture, want in ((eight, "8"), (sixteen, "16")):
            if depth_of(outs[picture]) != want:
                sys.exit(f"the export of {picture} is not {want}-bit")
        load = os.getloadavg()[0]
    time_ratio = statistics.median(times[sixteen]) / statistics.median(times[eight])
    peak_ratio = statistics.median(peaks[sixteen]) / statistics.median(peaks[eight])
    print(f"4.19 MP RGB PNG exported to a PNG of its own depth, {args.runs} runs each, "
          f"load average {load:.2f} at the end\n")
    print("| figure | 8-bit median [min–max] | 16-bit median [min–max] | 16/8 | goal | met |")
    print("|---|---|---|---|---|---|")
    print(f"| export time (ms) | {figure(times[eight])} | {figure(times[sixteen])} | "
          f"{time_ratio:.3f} | ≤ 1.3 | {'yes' if time_ratio <= 1.3 else 'NO'} |")
    print(f"| peak resident memory (MiB) | {figure(peaks[eight])} | {figure(peaks[sixteen])} | "
          f"{peak_ratio:.3f} | ≤ 2.2 | {'yes' if peak_ratio <= 2.2 else 'NO'} |")


if __name__ == "__main__":
    main()
