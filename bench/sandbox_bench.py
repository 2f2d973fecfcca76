#!/usr/bin/env python3
"""Measures sandboxed picture decoding against the in-process decoding it replaced.

Three programs run side by side, their runs alternating: the viewer as built from this tree
("after"), the viewer built from a revision that still decoded in-process ("before"), and the
reference program. Figures:
  - start of the process to the first presented frame (present_shim, as bench.py does);
  - picture load time through ofImage (tools/picture_load, no texture) for generated pictures
    of 0.26 to 67 megapixels: the first load in a fresh process, as the viewer does it, and a
    second one; with the loading process's peak resident memory;
  - the viewer's start to the end of its set-up (upload included) and its peak resident memory
    with those pictures.
Every figure is the median of several runs with min and max.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

SIZES = [(512, 512), (1024, 1024), (2048, 2048), (4096, 4096), (8192, 8192)]


def load_times(program, picture, repeat=2):
    """Runs picture_load on the picture; returns the load times (ms) and the peak (KiB)."""
    out = subprocess.run([program, "--peak", "--repeat", str(repeat), picture], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    times, peak = [], 0
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "ok":
            times.append(float(parts[3]))
        elif parts[0] == "peak":
            peak = int(parts[1])
        else:
            sys.exit(f"{program} could not load {picture}: {out}")
    return times, peak


def row(label, stats, fmt, goal=None, ok=None):
    return (label, stats, fmt, goal, ok)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--after", required=True, help="build folder of this tree")
    ap.add_argument("--before", required=True, help="build folder of the in-process revision")
    ap.add_argument("--reference", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--makepicture", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--sizes", default="all")
    args = ap.parse_args()

    viewers = {"after": os.path.join(args.after, "bin", "viewer"),
               "before": os.path.join(args.before, "bin", "viewer"),
               "reference": os.path.abspath(args.reference)}
    loaders = {"after": os.path.join(args.after, "bin", "picture_load"),
               "before": os.path.join(args.before, "bin", "picture_load")}
    scratch = tempfile.mkdtemp(prefix="viewer-sandbox-bench-")
    xvfb, display = bench.start_xvfb()
    rows = []
    try:
        runner = bench.Runner(display, os.path.abspath(args.shim), scratch)
        real = bench.data_folder(scratch, "real", args.data, os.path.join(args.data, "foo.png"))
        names = list(viewers)
        for n in names:
            runner.run(viewers[n], real, frames=3)

        start = bench.alternate(2 * args.runs + 1, names, lambda n: (
            lambda r: (r["first_frame"] - r["t0"]) / 1e6)(runner.run(viewers[n], real,
                                                                     frames=1)))
        rows.append(("start → first frame (ms)", {n: bench.Stat(start[n]) for n in names},
                     "{:.1f}"))

        sizes = SIZES if args.sizes == "all" else SIZES[:int(args.sizes)]
        for w, h in sizes:
            mp = w * h / 1e6
            picture = os.path.join(scratch, f"pic{w}x{h}.png")
            subprocess.run([args.makepicture, str(w), str(h), picture], check=True)
            sides = ["after", "before"]
            loads = bench.alternate(args.runs, sides, lambda n: load_times(loaders[n], picture))
            rows.append((f"load {mp:.2f} MP, fresh process (ms)",
                         {n: bench.Stat(t[0] for t, _ in loads[n]) for n in sides}, "{:.1f}"))
            rows.append((f"load {mp:.2f} MP, second load (ms)",
                         {n: bench.Stat(t[1] for t, _ in loads[n]) for n in sides}, "{:.1f}"))
            rows.append((f"  peak of the loading process {mp:.2f} MP (MiB)",
                         {n: bench.Stat(p / 1024 for _, p in loads[n]) for n in sides},
                         "{:.1f}"))
            folder = bench.data_folder(scratch, f"size{w}x{h}", args.data, picture)
            shown = bench.alternate(args.runs, names,
                                    lambda n: runner.run(viewers[n], folder, frames=3))
            rows.append((f"viewer start → set-up done {mp:.2f} MP (ms)",
                         {n: bench.Stat((r["setup_done"] - r["t0"]) / 1e6 for r in shown[n])
                          for n in names}, "{:.1f}"))
            rows.append((f"  viewer peak {mp:.2f} MP (MiB)",
                         {n: bench.Stat(r["peak_kib"] / 1024 for r in shown[n]) for n in names},
                         "{:.1f}"))
            os.unlink(picture)
            shutil.rmtree(folder)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    header = ["figure", "after median [min–max]", "before median [min–max]",
              "reference median [min–max]", "after/before", "after/ref"]
    lines = []
    for label, stats, fmt in rows:
        cells = [label]
        for n in ("after", "before", "reference"):
            cells.append(stats[n].cell(fmt) if n in stats else "")
        a = stats["after"].median
        cells.append(f"{a / stats['before'].median:.3f}" if stats["before"].median else "")
        cells.append(f"{a / stats['reference'].median:.3f}" if "reference" in stats else "")
        lines.append(cells)
    bench.print_markdown(header, lines, args.runs)

if __name__ == "__main__":
    main()
