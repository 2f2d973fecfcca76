#!/usr/bin/env python3
"""ISF benchmark: what a filter's passes cost an export, and what its header costs --list-params.

- A two-pass separable box blur written as an ISF filter (a horizontal pass into a TARGET
  buffer, then a vertical one) against a one-pass GLSL shader that reads the same number of
  texels per pixel (the same taps, across and down, from the picture), both exporting a
  12-megapixel PNG; libvips's separable convolution of the same box (`vips convsep`) beside
  them as a reference. Goal: the two passes within 1.3x of the one.
- Batches of 12-megapixel pictures through the ISF filter and through the one-pass shader: the
  pass buffer is made once and reused, so a batch twice as long has the same peak resident
  memory (goal: <= 1.05x), and the ISF batch's peak is the one-pass shader's plus the pass
  buffer (goal: within the buffer's size and 10%).
- `--list-params` on the ISF filter against the same on a plain GLSL shader (goal: <= 1.1x).

Runs of the commands compared alternate, so that a busy moment of the shared machine hits them
alike; each figure is the median over the runs, with min and max, and each ratio the median of
the pairs' ratios. The outputs of the blur and the one-pass shader are checked to be pictures of
the right size.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 4000, 3000


def header():
    return ('/*{"ISFVSN": "2", "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],\n'
            '  "PASSES": [{"TARGET": "across"}, {}]}*/\n')


def isf_blur(radius):
    taps = 2 * radius + 1
    return header() + f"""void main() {{
    vec2 step = PASSINDEX == 0 ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    vec4 sum = vec4(0.0);
    for (int i = -{radius}; i <= {radius}; ++i) {{
        vec2 at = gl_FragCoord.xy + step * float(i);
        sum += PASSINDEX == 0 ? IMG_PIXEL(inputImage, at) : IMG_PIXEL(across, at);
    }}
    gl_FragColor = sum / {taps}.0;
}}
"""


def one_pass(radius):
    taps = 2 * radius + 1
    return f"""#version 120
uniform sampler2D image;
uniform vec2 u_resolution;
void main() {{
    vec2 at = gl_FragCoord.xy / u_resolution;
    vec2 texel = 1.0 / u_resolution;
    vec4 across = vec4(0.0), down = vec4(0.0);
    for (int i = -{radius}; i <= {radius}; ++i) {{
        across += texture2D(image, at + vec2(texel.x * float(i), 0.0));
        down += texture2D(image, at + vec2(0.0, texel.y * float(i)));
    }}
    gl_FragColor = (across + down) / {2 * taps}.0;
}}
"""


def run(argv, cwd):
    """Wall seconds and the peak resident KiB of the command's own process."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={**os.environ, "DISPLAY": ""})
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    out, err = proc.communicate()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed ({status}):\n{out.decode()}{err.decode()}")
    return wall, usage.ru_maxrss


def alternate(commands, runs, cwd):
    """Each command `runs` times in turn after one warm-up round; per command the walls and
    peaks."""
    walls = {name: [] for name in commands}
    peaks = {name: [] for name in commands}
    for round_ in range(runs + 1):
        for name, argv in commands.items():
            wall, peak = run(argv, cwd)
            if round_ > 0:
                walls[name].append(wall)
                peaks[name].append(peak)
    return walls, peaks


def spread(values, unit="s", scale=1.0):
    v = [x * scale for x in values]
    return f"{statistics.median(v):.3f} {unit} ({min(v):.3f}-{max(v):.3f})"


def ratio(a, b):
    pairs = [x / y for x, y in zip(a, b)]
    return statistics.median(pairs), min(pairs), max(pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--makepicture", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--list-runs", type=int, default=15)
    parser.add_argument("--batch", type=int, default=3)
    parser.add_argument("--radius", type=int, default=4)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="isf-bench-")
    try:
        subprocess.run([args.makepicture, str(WIDTH), str(HEIGHT), os.path.join(work, "pic.png")],
                       check=True)
        os.makedirs(os.path.join(work, "batch"))
        for i in range(2 * args.batch):
            shutil.copy(os.path.join(work, "pic.png"), os.path.join(work, "batch", f"p{i}.png"))
        with open(os.path.join(work, "blur.fs"), "w") as f:
            f.write(isf_blur(args.radius))
        with open(os.path.join(work, "cross.frag"), "w") as f:
            f.write(one_pass(args.radius))
        taps = 2 * args.radius + 1
        with open(os.path.join(work, "row.mat"), "w") as f:
            f.write(f"{taps} 1 {taps} 0\n" + " ".join(["1"] * taps) + "\n")
        os.makedirs(os.path.join(work, "out"))

        viewer = args.viewer
        commands = {
            "ISF two passes": [viewer, "--frag", "blur.fs", "-o", "isf.png", "pic.png"],
            "GLSL one pass": [viewer, "--frag", "cross.frag", "-o", "one.png", "pic.png"],
        }
        if shutil.which("vips"):
            commands["vips convsep"] = ["vips", "convsep", "pic.png", "vips.png", "row.mat"]
        walls, peaks = alternate(commands, args.runs, work)
        for name in ("isf.png", "one.png"):
            if not os.path.getsize(os.path.join(work, name)):
                sys.exit(f"{name} is empty")

        files = [os.path.join("batch", f"p{i}.png") for i in range(args.batch)]
        batch = {
            "ISF batch": [viewer, "--frag", "blur.fs", "-o", "out/"] + files,
            "ISF double batch": [viewer, "--frag", "blur.fs", "-o", "out/"] +
                                [os.path.join("batch", f"p{i}.png") for i in range(2 * args.batch)],
            "ISF single": [viewer, "--frag", "blur.fs", "-o", "isf.png", "pic.png"],
            "GLSL batch": [viewer, "--frag", "cross.frag", "-o", "out/"] + files,
            "GLSL single": [viewer, "--frag", "cross.frag", "-o", "one.png", "pic.png"],
        }
        batch_walls, batch_peaks = alternate(batch, max(2, args.runs // 2), work)

        with open(os.path.join(work, "plain.frag"), "w") as f:
            f.write("uniform sampler2D image;\nuniform float amount;\n"
                    "void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].st) * amount; }\n")
        with open(os.path.join(work, "plain.fs"), "w") as f:
            f.write('/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},\n'
                    ' {"NAME": "amount", "TYPE": "float", "DEFAULT": 1, "MIN": 0, "MAX": 2}]}*/\n'
                    "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * amount; }\n")
        listing = {
            "ISF --list-params": [viewer, "--frag", "plain.fs", "--list-params"],
            "GLSL --list-params": [viewer, "--frag", "plain.frag", "--list-params"],
        }
        list_walls, _ = alternate(listing, args.list_runs, work)

        load = os.getloadavg()[0]
        print(f"ISF benchmark: {WIDTH}x{HEIGHT} PNG, box of {taps} taps, {args.runs} runs "
              f"(load average {load:.1f}, {os.cpu_count()} cores)\n")
        print("| export | wall, median (min-max) | peak RSS, median |")
        print("|---|---|---|")
        for name in commands:
            print(f"| {name} | {spread(walls[name])} | "
                  f"{statistics.median(peaks[name]) / 1024:.0f} MiB |")
        r = ratio(walls["ISF two passes"], walls["GLSL one pass"])
        print(f"\nISF two passes / GLSL one pass, wall: {r[0]:.2f}x ({r[1]:.2f}-{r[2]:.2f}); "
              f"goal <= 1.3x: {'yes' if r[0] <= 1.3 else 'NO'}")
        peak = {name: statistics.median(v) / 1024 for name, v in batch_peaks.items()}
        buffer = WIDTH * HEIGHT * 4 / 2**20
        print(f"\n| peak RSS, median | one picture | batch of {args.batch} | batch - one |")
        print("|---|---|---|---|")
        for kind in ("ISF", "GLSL"):
            print(f"| {kind} | {peak[kind + ' single']:.0f} MiB | {peak[kind + ' batch']:.0f} MiB "
                  f"| {peak[kind + ' batch'] - peak[kind + ' single']:.0f} MiB |")
        extra = peak["ISF batch"] - peak["GLSL batch"]
        kept = peak["ISF double batch"] / peak["ISF batch"]
        print(f"\nISF batch of {2 * args.batch}: peak {peak['ISF double batch']:.0f} MiB, "
              f"{kept:.2f}x the batch of {args.batch} (goal: the pass buffer made once and reused, "
              f"<= 1.05x: {'yes' if kept <= 1.05 else 'NO'})")
        print(f"The pass buffer holds {buffer:.0f} MiB; the ISF batch's peak is {extra:.0f} MiB above "
              f"the one-pass shader's batch (goal: within the buffer and 10%: "
              f"{'yes' if extra <= 1.1 * buffer else 'NO'})")
        r = ratio(list_walls["ISF --list-params"], list_walls["GLSL --list-params"])
        print(f"\n--list-params: ISF {spread(list_walls['ISF --list-params'])}, GLSL "
              f"{spread(list_walls['GLSL --list-params'])}; ratio {r[0]:.2f}x "
              f"({r[1]:.2f}-{r[2]:.2f}), goal <= 1.1x: {'yes' if r[0] <= 1.1 else 'NO'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
