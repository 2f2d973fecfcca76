#!/usr/bin/env python3
"""Large photos: JPEG and HEIC export against libvips, and a large JPEG's first frame.

  - a 24 MP JPEG (6000x4000, libvips at Q 90) to JPEG at q 90 through brightness/contrast:
    `viewer -o` against `vips linear` doing the same arithmetic, both at their defaults (full
    chroma at q 90 for both);
  - a 12 MP HEIC (4000x3000, heif-enc) to PNG: `viewer -o` against `vips copy`;
  - start of the viewer to its first presented frame (present_shim) with the 24 MP JPEG fitted,
    against a 1 MP JPEG of the same layout (1224x816).

Runs of each pair alternate, so a busy moment on a shared machine hits both alike; each figure is
the median with min and max, and the load average seen is printed with the table.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

CONTRAST = 1.2
BRIGHTNESS = 0.04


def timed(argv, cwd=None):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed ({done.returncode}):\n{done.stdout.decode()}"
                 f"{done.stderr.decode()}")
    return wall


def spread(values, scale=1000.0):
    return (f"{statistics.median(values) * scale:.0f} "
            f"[{min(values) * scale:.0f}–{max(values) * scale:.0f}]")


def pair(runs, first, second):
    a, b = [], []
    for _ in range(runs):
        a.append(first())
        b.append(second())
    return a, b


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--source", required=True, help="the repository")
    ap.add_argument("--makepicture", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    viewer = os.path.abspath(args.viewer)
    scratch = tempfile.mkdtemp(prefix="viewer-jpeg-bench-")
    loads = []
    rows = []
    try:
        raw = os.path.join(scratch, "raw.png")
        subprocess.run([args.makepicture, "6000", "4000", raw], check=True)
        big = os.path.join(scratch, "big.jpg")
        small = os.path.join(scratch, "small.jpg")
        subprocess.run(["vips", "copy", raw, f"{big}[Q=90]"], check=True)
        subprocess.run(["vips", "thumbnail", raw, f"{small}[Q=90]", "1224"], check=True)
        raw12 = os.path.join(scratch, "raw12.png")
        subprocess.run([args.makepicture, "4000", "3000", raw12], check=True)
        heic = os.path.join(scratch, "photo.heic")
        subprocess.run(["heif-enc", "-q", "90", raw12, "-o", heic], check=True,
                       stdout=subprocess.DEVNULL)
        out = os.path.join(scratch, "out")
        os.makedirs(out)
        offset = (0.5 - 0.5 * CONTRAST + BRIGHTNESS) * 255

        loads.append(os.getloadavg()[0])
        mine, vips = pair(
            args.runs,
            lambda: timed([viewer, "-o", os.path.join(out, "v.jpg"), "-q", "90", "-b",
                           str(BRIGHTNESS), "-c", str(CONTRAST), big], cwd=args.source),
            lambda: timed(["vips", "linear", big, os.path.join(out, "l.jpg") + "[Q=90]",
                           str(CONTRAST), f" {offset:.6f}", "--uchar"]))
        ratio = statistics.median(mine) / statistics.median(vips)
        rows.append(("24 MP JPEG → JPEG q 90, brightness/contrast (ms)", spread(mine),
                     "vips linear: " + spread(vips), f"{ratio:.2f}", "≤ 1.0×",
                     "yes" if ratio <= 1.0 else "NO"))

        loads.append(os.getloadavg()[0])
        mine, vips = pair(
            args.runs,
            lambda: timed([viewer, "-o", os.path.join(out, "h.png"), heic], cwd=args.source),
            lambda: timed(["vips", "copy", heic, os.path.join(out, "c.png")]))
        ratio = statistics.median(mine) / statistics.median(vips)
        rows.append(("12 MP HEIC → PNG (ms)", spread(mine), "vips copy: " + spread(vips),
                     f"{ratio:.2f}", "≤ 1.2×", "yes" if ratio <= 1.2 else "NO"))

        loads.append(os.getloadavg()[0])
        xvfb, display = bench.start_xvfb()
        try:
            runner = bench.Runner(display, os.path.abspath(args.shim), scratch)
            folder = bench.data_folder(scratch, "window", os.path.join(args.source, "data"),
                                       None)

            def first_frame(picture):
                r = runner.run(viewer, folder, 1, args=[picture])
                return (r["first_frame"] - r["t0"]) / 1e9

            large, one = pair(args.runs, lambda: first_frame(big), lambda: first_frame(small))
        finally:
            xvfb.kill()
        ratio = statistics.median(large) / statistics.median(one)
        rows.append(("start → picture on screen, 24 MP JPEG fitted (ms)", spread(large),
                     "1 MP JPEG: " + spread(one), f"{ratio:.2f}", "≤ 1.5×",
                     "yes" if ratio <= 1.5 else "NO"))
        loads.append(os.getloadavg()[0])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"{args.runs} runs of each, alternating; load average "
          f"{min(loads):.1f}–{max(loads):.1f} on {os.cpu_count()} cores\n")
    print("| figure | median [min–max] | peer | ratio | goal | met |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
