#!/usr/bin/env python3
"""Export benchmark: the viewer's export side by side with libvips and ImageMagick.

All three do out = (in - 0.5) x contrast + 0.5 + brightness in 8 bits on the same generated
PNG pictures and write PNG at deflate level 6: libvips with its defaults (zlib, unfiltered
rows), ImageMagick told the same, the export with libdeflate and a filter chosen per row (its
default; its files are compared with libvips's). libvips has no batch command, so its batch is
one `vips linear` per picture in turn; ImageMagick's batch is one `mogrify` over the folder; the
viewer's is one `viewer -o FOLDER` run. Runs of the three alternate, so a busy moment on the
shared machine hits them alike; each figure is the median with min and max, and the load
average seen during the runs is printed with the table. Outputs are checked against each other
(largest difference per sample) so the three do the same work.
"""
import argparse
import ctypes
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
CONTRAST = 1.2
BRIGHTNESS = 0.04
LEVEL = 6
CONVERT = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
# ImageMagick's own settings for the same PNG output: zlib level, no row filter, default
# strategy.
MAGICK_PNG = ["-quality", f"{LEVEL}0", "-define", f"png:compression-level={LEVEL}",
              "-define", "png:compression-filter=0",
              "-define", "png:compression-strategy=0"]


def offset():
    """The constant term in 0..1 units."""
    return 0.5 - 0.5 * CONTRAST + BRIGHTNESS


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Measure:
    """Runs commands and keeps, besides their wall time, their CPU time (every process they
    started, the viewer's decoder processes included: this process adopts them when the viewer
    ends), which a busy machine disturbs far less than the wall time."""

    def __init__(self):
        self.loads = []
        self.last_cpu = 0.0
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def run(self, argv, cwd=None):
        """Wall seconds and peak resident KiB of one command (its largest process)."""
        self.loads.append(os.getloadavg()[0])
        cpu = children_cpu()
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        while True:  # processes the command left behind, adopted by this one
            try:
                os.waitpid(-1, 0)
            except ChildProcessError:
                break
        out, err = proc.communicate()
        self.last_cpu = children_cpu() - cpu
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{argv[0]} failed ({status}):\n{out.decode()}{err.decode()}")
        return wall, usage.ru_maxrss

    def loop(self, commands):
        """Wall seconds of several commands run one after the other."""
        self.loads.append(os.getloadavg()[0])
        cpu = children_cpu()
        start = time.perf_counter()
        for argv in commands:
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        self.last_cpu = children_cpu() - cpu
        return wall


def vips_linear(src, dst):
    # A leading space keeps the negative constant from reading as an option.
    return ["vips", "linear", src, f"{dst}[compression={LEVEL}]", str(CONTRAST),
            f" {offset() * 255:.6f}", "--uchar"]


def max_difference(a, b, scratch):
    """The largest difference of any sample between two pictures, with vips."""
    d = os.path.join(scratch, "d.v")
    e = os.path.join(scratch, "e.v")
    subprocess.run(["vips", "subtract", a, b, d], check=True)
    subprocess.run(["vips", "abs", d, e], check=True)
    out = subprocess.run(["vips", "max", e], check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def spread(values, fmt="{:.2f}"):
    return (fmt + " [" + fmt + "–" + fmt + "]").format(
        statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--source", required=True, help="repository root (for data/)")
    ap.add_argument("--makepicture", required=True)
    ap.add_argument("--pictures", type=int, default=50)
    ap.add_argument("--batch-runs", type=int, default=3)
    ap.add_argument("--single-runs", type=int, default=9)
    ap.add_argument("--big-runs", type=int, default=1,
                    help="runs of the batch with one picture 10x larger than the others")
    args = ap.parse_args()

    scratch = tempfile.mkdtemp(prefix="export-bench-")
    m = Measure()
    try:
        raw = os.path.join(scratch, "raw.png")
        subprocess.run([args.makepicture, "2048", "2048", raw], check=True)
        first = os.path.join(scratch, "in4.png")
        subprocess.run(["vips", "copy", raw, f"{first}[compression={LEVEL}]"], check=True)
        folder = os.path.join(scratch, "in")
        os.mkdir(folder)
        pictures = []
        for i in range(args.pictures):
            path = os.path.join(folder, f"p{i:02d}.png")
            shutil.copyfile(first, path)
            pictures.append(path)
        subprocess.run([args.makepicture, "1024", "1024", raw], check=True)
        one = os.path.join(scratch, "in1.png")
        subprocess.run(["vips", "copy", raw, f"{one}[compression={LEVEL}]"], check=True)
        mp4 = 2048 * 2048 / 1e6
        mp1 = 1024 * 1024 / 1e6

        viewer = [args.viewer, "-b", str(BRIGHTNESS), "-c", str(CONTRAST)]
        magick = ["-function", "polynomial", f"{CONTRAST},{offset():.8f}"] + MAGICK_PNG

        def out_folder(name):
            path = os.path.join(scratch, name)
            shutil.rmtree(path, ignore_errors=True)
            os.mkdir(path)
            return path

        batch = {"viewer": [], "vips": [], "magick": []}
        batch_cpu = {"viewer": [], "vips": [], "magick": []}
        single_cpu = {"viewer": [], "vips": [], "magick": []}
        batch_rss = []
        one_rss = []
        single = {"viewer": [], "vips": [], "magick": []}
        tools = ["viewer", "vips", "magick"]
        for r in range(args.batch_runs):
            for tool in tools[r % 3:] + tools[:r % 3]:
                out = out_folder("out-" + tool)
                if tool == "viewer":
                    wall, rss = m.run(viewer + ["-o", out] + pictures, cwd=args.source)
                    batch_rss.append(rss)
                elif tool == "vips":
                    wall = m.loop([vips_linear(p, os.path.join(out, os.path.basename(p)))
                                   for p in pictures])
                else:
                    wall, _ = m.run([MOGRIFY, "-path", out] + magick + pictures)
                batch[tool].append(pictures.__len__() * mp4 / wall)
                batch_cpu[tool].append(m.last_cpu / len(pictures))
            # The same batch's memory with one picture, between the batches.
            _, rss = m.run(viewer + ["-o", os.path.join(scratch, "one4.png"), first],
                           cwd=args.source)
            one_rss.append(rss)
        for r in range(args.single_runs):
            for tool in tools[r % 3:] + tools[:r % 3]:
                dst = os.path.join(scratch, f"single-{tool}.png")
                if tool == "viewer":
                    wall, _ = m.run(viewer + ["-o", dst, one], cwd=args.source)
                elif tool == "vips":
                    wall, _ = m.run(vips_linear(one, dst))
                else:
                    wall, _ = m.run([CONVERT, one] + magick + [dst])
                single[tool].append(wall * 1000)
                single_cpu[tool].append(m.last_cpu * 1000)

        # A batch whose middle picture is 10x larger than the others: the kept buffers grow once
        # and the batch's peak is that picture's own.
        big = os.path.join(scratch, "big.png")
        if args.big_runs > 0:
            subprocess.run([args.makepicture, "6476", "6476", raw], check=True)
            subprocess.run(["vips", "copy", raw, f"{big}[compression={LEVEL}]"], check=True)
        mixed = pictures[:3] + [big] + pictures[3:6]
        mixed_rss = []
        big_rss = []
        for r in range(args.big_runs):
            _, rss = m.run(viewer + ["-o", out_folder("out-mixed")] + mixed, cwd=args.source)
            mixed_rss.append(rss)
            _, rss = m.run(viewer + ["-o", os.path.join(scratch, "big-out.png"), big],
                           cwd=args.source)
            big_rss.append(rss)

        check = os.path.join(scratch, "out-{}", "p00.png")
        vips_diff = max_difference(check.format("viewer"), check.format("vips"), scratch)
        magick_diff = max_difference(check.format("viewer"), check.format("magick"), scratch)
        sizes = {t: os.path.getsize(check.format(t)) / 1e6 for t in tools}

        med = {t: statistics.median(v) for t, v in batch.items()}
        cmed = {t: statistics.median(v) for t, v in batch_cpu.items()}
        scmed = {t: statistics.median(v) for t, v in single_cpu.items()}
        smed = {t: statistics.median(v) for t, v in single.items()}
        rss_ratio = statistics.median(batch_rss) / statistics.median(one_rss)
        big_ratio = statistics.median(mixed_rss) / statistics.median(big_rss) if big_rss else 0
        rows = [
            ("batch of %d × 4.19 MP, MP/s" % args.pictures, spread(batch["viewer"]),
             spread(batch["vips"]), spread(batch["magick"]),
             f"{med['viewer'] / med['vips']:.2f}× vips, {med['viewer'] / med['magick']:.2f}× IM",
             "≥ 2.0× vips, ≥ 4× IM",
             "yes" if med["viewer"] >= 2 * med["vips"] and med["viewer"] >= 4 * med["magick"]
             else "NO"),
            ("one 1.05 MP picture, ms", spread(single["viewer"], "{:.0f}"),
             spread(single["vips"], "{:.0f}"), spread(single["magick"], "{:.0f}"),
             f"{smed['viewer'] / smed['vips']:.2f}× vips", "≤ 1.25× vips",
             "yes" if smed["viewer"] <= 1.25 * smed["vips"] else "NO"),
            ("  CPU s per picture in the batch (all processes)", spread(batch_cpu["viewer"]),
             spread(batch_cpu["vips"]), spread(batch_cpu["magick"]),
             f"{cmed['viewer'] / cmed['vips']:.2f}× vips, {cmed['viewer'] / cmed['magick']:.2f}× IM",
             "", ""),
            ("  CPU ms, one 1.05 MP picture (all processes)", spread(single_cpu["viewer"], "{:.0f}"),
             spread(single_cpu["vips"], "{:.0f}"), spread(single_cpu["magick"], "{:.0f}"),
             f"{scmed['viewer'] / scmed['vips']:.2f}× vips", "", ""),
            ("peak RSS, batch / one picture (MiB)",
             f"{statistics.median(batch_rss) / 1024:.1f} / {statistics.median(one_rss) / 1024:.1f}",
             "", "", f"{rss_ratio:.3f}", "≤ 1.10", "yes" if rss_ratio <= 1.10 else "NO"),
        ]
        if big_rss:
            rows.append(
                ("peak RSS, batch with one 10× picture / that picture alone (MiB)",
                 f"{statistics.median(mixed_rss) / 1024:.1f} / {statistics.median(big_rss) / 1024:.1f}",
                 "", "", f"{big_ratio:.3f}", "≤ 1.10", "yes" if big_ratio <= 1.10 else "NO"))
        rows += [
            ("output file of a 4.19 MP picture (MB)", f"{sizes['viewer']:.2f}",
             f"{sizes['vips']:.2f}", f"{sizes['magick']:.2f}",
             f"{sizes['viewer'] / sizes['vips']:.2f}× vips", "≤ 1.0× vips",
             "yes" if sizes["viewer"] <= sizes["vips"] else "NO"),
        ]
        print(f"| figure | viewer median [min–max] | vips | ImageMagick | ratio | goal | met |")
        print("|---|---|---|---|---|---|---|")
        for row in rows:
            print("| " + " | ".join(row) + " |")
        print()
        print(f"Largest sample difference from the viewer's output: vips {vips_diff:.0f}, "
              f"ImageMagick {magick_diff:.0f} (levels of 255).")
        print(f"Load average (1 min) when runs started: median {statistics.median(m.loads):.2f}, "
              f"range {min(m.loads):.2f}–{max(m.loads):.2f}, on {os.cpu_count()} cores; "
              f"{args.batch_runs} batch runs and {args.single_runs} single runs per program.")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
