#!/usr/bin/env python3
"""Panorama benchmark: a picture wider than the driver's textures, exported in tiles.

The viewer exports, through its default shader pair at contrast 1.2 and brightness 0.04, to PNG:
a 20000 x 600 panorama (beyond llvmpipe's 16384, so shaded in tiles), a 2000 x 2000 picture
(4 MP, one texture) and a square picture of the panorama's pixels (one texture), and a 16 x 16
picture for the program's own memory (the driver's, mostly). libvips does the same linear map
on the same files, for scale. Runs alternate, so a busy moment on the shared machine hits them
alike; each figure is the median with min and max. Memory is each run's peak resident set;
"above idle" takes the 16 x 16 run's away, and the decoded size is the picture's RGB bytes.
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

CONTRAST = 1.2
BRIGHTNESS = 0.04


def run(argv, cwd=None):
    """Wall seconds and peak resident KiB of one command."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    out, err = proc.communicate()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed ({status}):\n{out.decode()}{err.decode()}")
    return wall, usage.ru_maxrss


def spread(values, fmt="{:.3f}"):
    return (fmt + " [" + fmt + "–" + fmt + "]").format(
        statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--makepicture", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--width", type=int, default=20000)
    ap.add_argument("--height", type=int, default=600)
    args = ap.parse_args()

    side = int(math.sqrt(args.width * args.height))
    pictures = {"panorama": (args.width, args.height), "4 MP": (2000, 2000),
                "square": (side, side), "idle": (16, 16)}
    with tempfile.TemporaryDirectory() as scratch:
        files = {}
        for name, (w, h) in pictures.items():
            files[name] = os.path.join(scratch, name.replace(" ", "") + ".png")
            subprocess.run([args.makepicture, str(w), str(h), files[name]], check=True)
        wall = {name: [] for name in pictures}
        peak = {name: [] for name in pictures}
        vips = {name: [] for name in pictures}
        offset = (0.5 - 0.5 * CONTRAST + BRIGHTNESS) * 255
        loads = []
        for _ in range(args.runs):
            for name, path in files.items():
                loads.append(os.getloadavg()[0])
                out = os.path.join(scratch, "out.png")
                t, kib = run([args.viewer, "-c", str(CONTRAST), "-b", str(BRIGHTNESS), "-o", out,
                              path], cwd=args.source)
                wall[name].append(t)
                peak[name].append(kib)
                if name != "idle":
                    t, _ = run(["vips", "linear", path, f"{out}[compression=6]", str(CONTRAST),
                                f" {offset:.6f}", "--uchar"])
                    vips[name].append(t)

    mp = {name: w * h / 1e6 for name, (w, h) in pictures.items()}
    med = {name: statistics.median(v) for name, v in wall.items()}
    idle_kib = statistics.median(peak["idle"])
    per_mp = {name: med[name] / mp[name] for name in ("panorama", "4 MP", "square")}
    decoded = args.width * args.height * 3 / 1024  # KiB
    above = statistics.median(peak["panorama"]) - idle_kib
    square_above = statistics.median(peak["square"]) - idle_kib
    print(f"{args.runs} runs each, load average {min(loads):.1f}–{max(loads):.1f}\n")
    print("| picture | viewer (s) | vips (s) | viewer/vips | s per MP | peak (MiB) |")
    print("|---|---|---|---|---|---|")
    for name in ("panorama", "4 MP", "square", "idle"):
        w, h = pictures[name]
        v = spread(vips[name]) if vips[name] else ""
        ratio = f"{med[name] / statistics.median(vips[name]):.2f}" if vips[name] else ""
        pm = f"{per_mp[name]:.4f}" if name in per_mp else ""
        print(f"| {name} {w}×{h} | {spread(wall[name])} | {v} | {ratio} | {pm} | "
              f"{spread([k / 1024 for k in peak[name]], '{:.1f}')} |")
    time_ratio = per_mp["panorama"] / per_mp["4 MP"]
    mem_ratio = above / decoded
    print()
    print("| figure | measured | goal | met |")
    print("|---|---|---|---|")
    print(f"| panorama time per MP / 4 MP picture's | {time_ratio:.2f} | ≤ 1.3 | "
          f"{'yes' if time_ratio <= 1.3 else 'NO'} |")
    print(f"| panorama peak above idle / its decoded RGB ({above / 1024:.1f} / "
          f"{decoded / 1024:.1f} MiB) | {mem_ratio:.2f} | ≤ 1.2 | "
          f"{'yes' if mem_ratio <= 1.2 else 'NO'} |")
    print(f"| panorama peak above idle / the untiled square's ({square_above / 1024:.1f} MiB) | "
          f"{above / square_above:.2f} | | |")


if __name__ == "__main__":
    main()
