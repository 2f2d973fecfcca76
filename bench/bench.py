#!/usr/bin/env python3
"""Measures the viewer against the reference program and prints one table.

Both programs run unchanged on a private Xvfb with present_shim preloaded; the shim reports
when the picture decode starts, when set-up ends (at glutMainLoop, after glFinish), when each
frame is presented (the first one after glFinish), the process CPU time over a span of frames
and the peak resident set. Every figure is the median of several runs with min and max; runs of
the two programs alternate so that a busy moment on the machine hits both alike.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [(512, 512), (1024, 1024), (2048, 2048), (4096, 4096), (8192, 8192)]


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-displayfd", str(write_fd)],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        sys.exit("Xvfb did not start")
    return proc, ":" + number


class Runner:
    def __init__(self, display, shim, scratch):
        self.display = display
        self.shim = shim
        self.report = os.path.join(scratch, "report.txt")

    def run(self, program, folder, frames, skip=0, nosleep=False, args=()):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "LD_PRELOAD": self.shim,
            "BENCH_REPORT": self.report,
            "BENCH_FRAMES": str(frames),
            "BENCH_SKIP": str(skip),
            "BENCH_NOSLEEP": "1" if nosleep else "0",
        })
        if os.path.exists(self.report):
            os.unlink(self.report)
        t0 = time.monotonic_ns()
        done = subprocess.run([program, *args], cwd=folder, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        if done.returncode != 0 or not os.path.exists(self.report):
            sys.exit(f"{program} in {folder} ended with {done.returncode}:\n"
                     f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
        result = {"t0": t0, "stdout": done.stdout.decode(errors="replace")}
        with open(self.report) as f:
            for line in f:
                key, _, value = line.strip().partition(" ")
                numbers = [int(v) for v in value.split()]
                result[key] = numbers if key == "presents" else (numbers[0] if numbers else 0)
        return result


def data_folder(root, name, shader_dir, picture):
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "data"))
    for f in ("myShader.vert", "myShader.frag"):
        shutil.copy(os.path.join(shader_dir, f), os.path.join(folder, "data", f))
    if picture:
        os.symlink(os.path.abspath(picture), os.path.join(folder, "data", "foo.png"))
    return folder


def percentile(values, p):
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


class Stat:
    def __init__(self, values):
        self.values = list(values)
        self.median = statistics.median(self.values)
        self.min = min(self.values)
        self.max = max(self.values)

    def cell(self, fmt):
        return f"{fmt.format(self.median)} [{fmt.format(self.min)}–{fmt.format(self.max)}]"


def linear_fit(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    slope = sxy / sxx
    intercept = my - slope * mx
    ss_res = sum((y - intercept - slope * x) ** 2 for x, y in zip(xs, ys))
    ss_tot = sum((y - my) ** 2 for y in ys)
    return slope, intercept, 1 - ss_res / ss_tot


def alternate(runs, programs, measure):
    """Runs measure(program) for each program, `runs` rounds, alternating."""
    out = {p: [] for p in programs}
    for _ in range(runs):
        for p in programs:
            out[p].append(measure(p))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--makepicture", required=True)
    ap.add_argument("--data", required=True, help="the repository's data folder")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--sizes", default="all", help="'all' or a count of the smallest sizes")
    ap.add_argument("--only-start", action="store_true",
                    help="measure start → first frame alone")
    args = ap.parse_args()

    programs = {"viewer": os.path.abspath(args.viewer),
                "reference": os.path.abspath(args.reference)}
    names = list(programs)
    scratch = tempfile.mkdtemp(prefix="viewer-bench-")
    xvfb, display = start_xvfb()
    try:
        runner = Runner(display, os.path.abspath(args.shim), scratch)
        real = data_folder(scratch, "real", args.data, os.path.join(args.data, "foo.png"))
        rows = []

        def run(name, folder, **kw):
            return runner.run(programs[name], folder, **kw)

        # Warm-up: the first runs fill the page cache and the driver's shader cache.
        for n in names:
            run(n, real, frames=3)

        # 1. Start of the process to the first presented frame.
        start = alternate(2 * args.runs + 1, names,
                          lambda n: (lambda r: (r["first_frame"] - r["t0"]) / 1e6)(
                              run(n, real, frames=1)))
        rows.append(("start → first frame (ms)", {n: Stat(start[n]) for n in names}, "{:.1f}",
                     "≤ 1.00× ref", lambda v, r: v.median <= r.median))
        if args.only_start:
            print_table(rows, args.runs)
            return

        # 2. CPU time per frame with the frame cap off: sleeps on the main thread return at
        # once, and the process CPU time (all threads, the driver's included) is read over
        # 300 frames after 50 frames of warm-up.
        skip, frames = 50, 350

        def cpu(n):
            r = run(n, real, frames=frames, skip=skip, nosleep=True)
            p = r["presents"]
            return (r["cpu_ns"] / (frames - skip) / 1e6,
                    (len(p) - 1) / ((p[-1] - p[0]) / 1e9))
        cpu_runs = alternate(args.runs, names, cpu)
        rows.append(("CPU per frame, cap off (ms)",
                     {n: Stat(c for c, _ in cpu_runs[n]) for n in names}, "{:.3f}",
                     "≤ 1.10× ref", lambda v, r: v.median <= 1.10 * r.median))
        rows.append(("  frames/s, cap off",
                     {n: Stat(f for _, f in cpu_runs[n]) for n in names}, "{:.0f}", "", None))

        # 3. The paced rate with the request of 60: 300 frames after 30 of warm-up.
        def paced(n):
            p = run(n, real, frames=330, skip=30)["presents"]
            intervals = [(b - a) / 1e6 for a, b in zip(p, p[1:])]
            return (len(intervals) / ((p[-1] - p[0]) / 1e9), percentile(intervals, 99))
        pace = alternate(args.runs, names, paced)
        rows.append(("paced rate (frames/s)", {n: Stat(r for r, _ in pace[n]) for n in names},
                     "{:.2f}", "60–63", lambda v, r: 60 <= v.median <= 63))
        rows.append(("paced p99 interval (ms)", {n: Stat(q for _, q in pace[n]) for n in names},
                     "{:.2f}", "≤ 20", lambda v, r: v.median <= 20))

        # 4. Load + upload time and peak memory for generated pictures. Load + upload runs
        # from the start of FreeImage_Load to glutMainLoop (after glFinish); the memory is the
        # peak resident set after 3 frames above that of the same program with no picture.
        idle_folder = data_folder(scratch, "idle", args.data, None)
        idle = alternate(args.runs, names, lambda n: run(n, idle_folder, frames=3)["peak_kib"])
        idle_kib = {n: statistics.median(idle[n]) for n in names}
        rows.append(("peak memory, no picture (MiB)",
                     {n: Stat(v / 1024 for v in idle[n]) for n in names}, "{:.1f}", "", None))
        sizes = SIZES if args.sizes == "all" else SIZES[:int(args.sizes)]
        per_mp = {n: {} for n in names}
        for w, h in sizes:
            picture = os.path.join(scratch, f"pic{w}x{h}.png")
            subprocess.run([args.makepicture, str(w), str(h), picture], check=True)
            folder = data_folder(scratch, f"size{w}x{h}", args.data, picture)
            rgb_mib = w * h * 3 / 2**20
            mp = w * h / 1e6
            res = alternate(args.runs, names, lambda n: run(n, folder, frames=3))
            load = {n: Stat((r["setup_done"] - r["load_start"]) / 1e6 for r in res[n])
                    for n in names}
            mem = {n: Stat((r["peak_kib"] - idle_kib[n]) / 1024 / rgb_mib for r in res[n])
                   for n in names}
            for n in names:
                per_mp[n][(w, h)] = load[n].median / mp
            rows.append((f"load+upload {mp:.2f} MP (ms)", load, "{:.1f}", "≤ 1.15× ref",
                         lambda v, r: v.median <= 1.15 * r.median))
            rows.append((f"  peak above idle {mp:.2f} MP (× RGB)", mem, "{:.2f}", "≤ 2.2",
                         lambda v, r: v.median <= 2.2))
            os.unlink(picture)
            shutil.rmtree(folder)
        for n in names:
            rows.append((f"  ms per MP by size, {n}", None,
                         " / ".join(f"{v:.1f}" for v in per_mp[n].values()), "", None))
        if len(sizes) >= 3:
            for n in names:
                mps = [w * h / 1e6 for w, h in sizes]
                times = [per_mp[n][s] * mp for s, mp in zip(sizes, mps)]
                slope, intercept, r2 = linear_fit(mps, times)
                rows.append((f"  linear fit, {n}", None,
                             f"{intercept:.1f} ms + {slope:.1f} ms/MP, R² {r2:.4f}", "", None))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    print_table(rows, args.runs)


def print_table(rows, runs):
    header = ["figure", "viewer median [min–max]", "reference median [min–max]",
              "viewer/ref", "goal", "met"]
    lines = []
    for label, stats, fmt, goal, check in rows:
        if stats is None:
            lines.append([label, fmt, "", "", "", ""])
            continue
        v, r = stats["viewer"], stats["reference"]
        ratio = f"{v.median / r.median:.3f}" if r.median else ""
        met = "" if check is None else ("yes" if check(v, r) else "NO")
        lines.append([label, v.cell(fmt), r.cell(fmt), ratio, goal, met])
    print_markdown(header, lines, runs)


def print_markdown(header, lines, runs):
    """Prints the header line (runs per figure, load, cores) and the rows as a Markdown table."""
    widths = [max(len(x[i]) for x in lines + [header]) for i in range(len(header))]

    def fmt_line(cells):
        return "| " + " | ".join(c.ljust(widths[i]) for i, c in enumerate(cells)) + " |"
    print(f"{runs} runs per figure ({2 * runs + 1} for the start); load {os.getloadavg()[0]:.2f} at the end "
          f"on {os.cpu_count()} cores")
    print(fmt_line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in lines:
        print(fmt_line(line))

if __name__ == "__main__":
    main()
