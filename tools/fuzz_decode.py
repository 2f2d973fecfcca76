#!/usr/bin/env python3
"""Fuzzes the picture loading path with mutated small pictures of every format FreeImage reads.

Seeds are made from data/foo.png, shrunk, and written with FreeImage itself (through ctypes),
ImageMagick and a few hand-made writers; HEIC, AVIF, JPEG XL, PAM/PNM, QOI and JPEG (baseline,
progressive, grey, full chroma) seeds come from Debian's own encoders; the "look" seeds carry ICC profiles, EXIF orientations,
PNG colour chunks and tRNS, and the conformance suite's transparent and gamma files. Each case is a seed with a few random mutations (bit
flips, interesting integers over header fields, truncation, repeated or inserted bytes); half
the PNG cases get their chunk checksums made right again, so that they reach the decoding; every
other batch is decoded as the window's first frame asks (fitted into a 13 x 9 area, so that JPEG
seeds come DCT-scaled). Cases
go in batches through tools/picture_load (ofImage's real loading path, without a texture): the
decoder children may crash, hang or run out of memory, the program may not. The program counts
as crashed when it ends with anything but status 0, as hung when it prints nothing for longer
than any decode may take, and as blown up when its peak resident memory passes --peak-mib.

  tools/fuzz_decode.py --program build/bin/picture_load --cases 10000 --out /tmp/fuzz
  tools/fuzz_decode.py --only png --cases 2000     # one format's seeds alone

Not part of the tests: it takes a while. The summary goes to OUT/summary.txt; every case that
hurt the program is kept in OUT/findings/.
"""
import argparse
import collections
import ctypes
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# FreeImage's format numbers and the type numbers used below.
FIF = dict(BMP=0, ICO=1, JPEG=2, PBM=7, PBMRAW=8, PGM=11, PGMRAW=12, PNG=13, PPM=14, PPMRAW=15,
           TARGA=17, TIFF=18, WBMP=19, XPM=23, GIF=25, HDR=26, EXR=29, J2K=30, JP2=31, PFM=32,
           WEBP=35, JXR=36)
FIT_UINT16, FIT_FLOAT, FIT_RGB16, FIT_RGBA16, FIT_RGBF, FIT_RGBAF = 2, 6, 9, 10, 11, 12


class FreeImage:
    def __init__(self):
        lib = ctypes.CDLL("libfreeimage.so.3")
        vp = ctypes.c_void_p
        lib.FreeImage_Load.restype = vp
        lib.FreeImage_Load.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        lib.FreeImage_Save.argtypes = [ctypes.c_int, vp, ctypes.c_char_p, ctypes.c_int]
        for name in ("FreeImage_ConvertTo8Bits", "FreeImage_ConvertTo24Bits",
                     "FreeImage_ConvertTo32Bits", "FreeImage_ConvertToGreyscale",
                     "FreeImage_ConvertTo4Bits"):
            getattr(lib, name).restype = vp
            getattr(lib, name).argtypes = [vp]
        lib.FreeImage_Threshold.restype = vp
        lib.FreeImage_Threshold.argtypes = [vp, ctypes.c_ubyte]
        lib.FreeImage_ColorQuantize.restype = vp
        lib.FreeImage_ColorQuantize.argtypes = [vp, ctypes.c_int]
        lib.FreeImage_Rescale.restype = vp
        lib.FreeImage_Rescale.argtypes = [vp, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.FreeImage_ConvertToType.restype = vp
        lib.FreeImage_ConvertToType.argtypes = [vp, ctypes.c_int, ctypes.c_int]
        lib.FreeImage_Unload.argtypes = [vp]
        lib.FreeImage_Initialise(0)
        self.lib = lib

    def seeds(self, source, folder, w, h):
        lib = self.lib
        full = lib.FreeImage_Load(FIF["PNG"], source.encode(), 0)
        rgb = lib.FreeImage_Rescale(full, w, h, 0)
        lib.FreeImage_Unload(full)
        rgba = lib.FreeImage_ConvertTo32Bits(rgb)
        grey = lib.FreeImage_ConvertToGreyscale(rgb)
        pal = lib.FreeImage_ColorQuantize(rgb, 0)
        pal4 = lib.FreeImage_ConvertTo4Bits(rgb)
        bw = lib.FreeImage_Threshold(rgb, 128)
        grey16 = lib.FreeImage_ConvertToType(grey, FIT_UINT16, 1)
        rgb16 = lib.FreeImage_ConvertToType(rgb, FIT_RGB16, 1)
        rgba16 = lib.FreeImage_ConvertToType(rgba, FIT_RGBA16, 1)
        rgbf = lib.FreeImage_ConvertToType(rgb, FIT_RGBF, 1)
        rgbaf = lib.FreeImage_ConvertToType(rgba, FIT_RGBAF, 1)
        greyf = lib.FreeImage_ConvertToType(grey, FIT_FLOAT, 1)
        plan = [
            ("BMP", [("rgb", rgb, 0), ("rgba", rgba, 0), ("pal", pal, 0), ("rle8", pal, 1),
                     ("pal4", pal4, 0), ("bw", bw, 0)]),
            ("ICO", [("rgba", rgba, 0), ("pal", pal, 0), ("rgb", rgb, 0)]),
            ("JPEG", [("rgb", rgb, 0), ("grey", grey, 0), ("prog", rgb, 0x2000)]),
            ("PBM", [("ascii", bw, 1)]), ("PBMRAW", [("raw", bw, 0)]),
            ("PGM", [("ascii", grey, 1)]), ("PGMRAW", [("raw", grey, 0), ("g16", grey16, 0)]),
            ("PPM", [("ascii", rgb, 1)]), ("PPMRAW", [("raw", rgb, 0), ("rgb16", rgb16, 0)]),
            ("PNG", [("rgb", rgb, 0), ("rgba", rgba, 0), ("pal", pal, 0), ("grey", grey, 0),
                     ("bw", bw, 0), ("g16", grey16, 0), ("rgb16", rgb16, 0),
                     ("rgba16", rgba16, 0), ("interlaced", rgb, 0x0200)]),
            ("TARGA", [("rgb", rgb, 0), ("rgba", rgba, 0), ("pal", pal, 0), ("rle", rgb, 2),
                       ("rlepal", pal, 2)]),
            ("TIFF", [("rgb", rgb, 0x0800), ("lzw", rgb, 0x4000), ("deflate", rgba, 0x0200),
                      ("packbits", pal, 0x0100), ("g16", grey16, 0), ("rgb16", rgb16, 0),
                      ("rgba16", rgba16, 0), ("float", greyf, 0), ("rgbf", rgbf, 0),
                      ("rgbaf", rgbaf, 0x4000), ("bw", bw, 0), ("jpeg", rgb, 0x8000)]),
            ("WBMP", [("bw", bw, 0)]),
            ("XPM", [("pal", pal, 0)]),
            ("GIF", [("pal", pal, 0)]),
            ("HDR", [("rgbf", rgbf, 0)]),
            ("EXR", [("rgbf", rgbf, 0), ("rgbaf", rgbaf, 0), ("piz", rgbf, 8), ("zip", rgbf, 4),
                     ("none", rgbf, 2), ("rle", rgbaf, 64 * 0), ("float", greyf, 1)]),
            ("J2K", [("rgb", rgb, 0), ("grey", grey, 0)]),
            ("JP2", [("rgb", rgb, 0), ("rgba", rgba, 0)]),
            ("PFM", [("rgbf", rgbf, 0), ("float", greyf, 0)]),
            ("WEBP", [("rgb", rgb, 0), ("lossless", rgba, 0x100)]),
            ("JXR", [("rgb", rgb, 0), ("rgba", rgba, 0), ("lossless", rgb, 0x80)]),
        ]
        made = []
        for fmt, variants in plan:
            for tag, dib, flags in variants:
                path = os.path.join(folder, f"seed-{fmt.lower()}-{tag}")
                if dib and lib.FreeImage_Save(FIF[fmt], dib, path.encode(), flags):
                    made.append(path)
        for dib in (rgb, rgba, grey, pal, pal4, bw, grey16, rgb16, rgba16, rgbf, rgbaf, greyf):
            if dib:
                lib.FreeImage_Unload(dib)
        return made


def imagemagick_seeds(source, folder, w, h):
    plan = [("dds", "dds:", []), ("dxt1", "dds:", ["-define", "dds:compression=dxt1"]),
            ("dxt5", "dds:", ["-define", "dds:compression=dxt5"]),
            ("uncompressed", "dds:", ["-define", "dds:compression=none"]),
            ("pcx", "pcx:", []), ("pcxpal", "pcx:", ["-colors", "16"]),
            ("psd", "psd:", []), ("psdraw", "psd:", ["-compress", "none"]),
            ("psdrle", "psd:", ["-compress", "rle"]), ("ras", "sun:", []),
            ("rasrle", "sun:", ["-compress", "rle"]), ("raspal", "sun:", ["-colors", "16"]),
            ("sgi", "sgi:", []), ("sgirle", "sgi:", ["-compress", "rle"]),
            ("xbm", "xbm:", []), ("pict", "pict:", []), ("mng", "mng:", []),
            ("jng", "jng:", []), ("g3", "g3:", ["-monochrome"])]
    made = []
    for tag, prefix, extra in plan:
        path = os.path.join(folder, f"seed-im-{tag}")
        done = subprocess.run(["convert", source, "-resize", f"{w}x{h}!"] + extra +
                              [prefix + path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        if done.returncode == 0 and os.path.getsize(path) > 0:
            made.append(path)
    return made


def ilbm_seed(folder, w, h, rng):
    """An 8-plane interleaved bitmap with a palette, uncompressed and ByteRun1."""
    made = []
    for compression in (0, 1):
        planes = 8
        row_bytes = ((w + 15) // 16) * 2
        pixels = [[(x * 7 + y * 3) & 0xFF for x in range(w)] for y in range(h)]
        body = bytearray()
        for y in range(h):
            for p in range(planes):
                row = bytearray(row_bytes)
                for x in range(w):
                    if pixels[y][x] >> p & 1:
                        row[x >> 3] |= 0x80 >> (x & 7)
                if compression:
                    body += bytes([row_bytes - 1]) + row  # one literal run
                else:
                    body += row
        bmhd = struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, planes, 0, compression, 0, 0, 10, 11,
                           w, h)
        cmap = bytes((i * 37 + c * 91) & 0xFF for i in range(256) for c in range(3))

        def chunk(tag, data):
            pad = b"\0" if len(data) % 2 else b""
            return tag + struct.pack(">I", len(data)) + data + pad
        form = b"ILBM" + chunk(b"BMHD", bmhd) + chunk(b"CMAP", cmap) + chunk(b"BODY", bytes(body))
        path = os.path.join(folder, f"seed-iff-{'rle' if compression else 'raw'}")
        with open(path, "wb") as f:
            f.write(b"FORM" + struct.pack(">I", len(form)) + form)
        made.append(path)
    # A Commodore 64 Koala picture: load address and 10001 bytes of bitmap, screen and colours.
    path = os.path.join(folder, "seed-koala")
    with open(path, "wb") as f:
        f.write(b"\x00\x60" + bytes(rng.randrange(256) for _ in range(10001)))
    made.append(path)
    return made


MAGICK = "/usr/bin/convert"


def qoi_of(w, h, rgb):
    """A QOI file of raw RGB pixels, one QOI_OP_RGB each."""
    body = b"".join(b"\xfe" + rgb[i:i + 3] for i in range(0, len(rgb), 3))
    return b"qoif" + struct.pack(">IIBB", w, h, 3, 0) + body + b"\x00" * 7 + b"\x01"


def modern_seeds(source, folder, w, h):
    """HEIC, AVIF, JPEG XL, PAM/PNM, QOI and JPEG seeds by Debian's own encoders (ImageMagick by its
    full name: an earlier `convert` on PATH may be something else)."""
    small = os.path.join(folder, "small.png")
    deep = os.path.join(folder, "small16.png")
    alpha = os.path.join(folder, "small-alpha.png")
    subprocess.run([MAGICK, source, "-resize", f"{w}x{h}!", small], check=True)
    subprocess.run([MAGICK, small, "-depth", "16", deep], check=True)
    subprocess.run([MAGICK, small, "-alpha", "set", "-channel", "A", "-fx", "i/w", alpha],
                   check=True)
    plan = [
        ("heic-8", ["heif-enc", "-q", "50", small, "-o", "{out}"]),
        ("heic-alpha", ["heif-enc", "-q", "50", alpha, "-o", "{out}"]),
        ("heic-lossless", ["heif-enc", "-L", small, "-o", "{out}"]),
        ("avif-8", ["avifenc", "-s", "10", small, "{out}"]),
        ("avif-10", ["avifenc", "-s", "10", "-d", "10", deep, "{out}"]),
        ("avif-alpha", ["avifenc", "-s", "10", alpha, "{out}"]),
        ("jxl-lossy", ["cjxl", "-d", "1", small, "{out}"]),
        ("jxl-lossless", ["cjxl", "-d", "0", alpha, "{out}"]),
        ("jxl-16", ["cjxl", "-d", "0", deep, "{out}"]),
        ("pam-rgba", [MAGICK, alpha, "pam:{out}"]),
        ("pam-16", [MAGICK, deep, "pam:{out}"]),
        ("pnm-ppm16", [MAGICK, deep, "ppm:{out}"]),
        ("pnm-pgm", [MAGICK, small, "-colorspace", "gray", "pgm:{out}"]),
        ("jpeg-base", [MAGICK, small, "-quality", "80", "jpeg:{out}"]),
        ("jpeg-prog", [MAGICK, small, "-interlace", "Plane", "jpeg:{out}"]),
        ("jpeg-grey", [MAGICK, small, "-colorspace", "gray", "jpeg:{out}"]),
        ("jpeg-444", [MAGICK, small, "-sampling-factor", "1x1", "-quality", "95",
                      "jpeg:{out}"]),
    ]
    made = []
    for tag, command in plan:
        path = os.path.join(folder, f"seed-{tag}")
        done = subprocess.run([a.replace("{out}", path) for a in command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode == 0 and os.path.exists(path) and os.path.getsize(path) > 0:
            made.append(path)
    rgb = subprocess.run([MAGICK, small, "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    path = os.path.join(folder, "seed-qoi-rgb")
    with open(path, "wb") as f:
        f.write(qoi_of(w, h, rgb))
    made.append(path)
    return made


def icc_profile():
    """A small RGB matrix/TRC profile (Adobe RGB's primaries seen from D50, gamma 2.2)."""
    def s15(v):
        return struct.pack(">i", int(round(v * 65536)))

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)
    curve = b"curv\0\0\0\0" + struct.pack(">IH", 1, 563) + b"\0\0"
    desc = b"desc\0\0\0\0" + struct.pack(">I", 5) + b"fuzz\0" + bytes(12 + 67)
    tags = [(b"desc", desc), (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
            (b"rXYZ", xyz(0.6097, 0.3111, 0.0195)), (b"gXYZ", xyz(0.2053, 0.6257, 0.0609)),
            (b"bXYZ", xyz(0.1492, 0.0632, 0.7446)), (b"rTRC", curve), (b"gTRC", curve),
            (b"bTRC", curve)]
    table = struct.pack(">I", len(tags))
    body = b""
    at = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        table += sig + struct.pack(">II", at + len(body), len(data))
        body += data + bytes(-len(data) % 4)
    size = 128 + len(table) + len(body)
    header = struct.pack(">I", size) + b"lcms" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ "
    header += bytes(12) + b"acspAPPL" + bytes(4 + 4 + 4 + 8 + 4)  # flags .. intent
    header += s15(0.9642) + s15(1.0) + s15(0.8249) + b"lcms" + bytes(44)
    return header + table + body


def exif_block(orientation):
    """A big-endian EXIF block holding only an orientation."""
    return b"MM\0\x2a" + struct.pack(">IHHHIHHI", 8, 1, 0x112, 3, 1, orientation, 0, 0)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_of(w, h, depth, colour, rows, extra=b""):
    """A PNG of packed rows (each without its filter byte), with chunks before its data."""
    raw = b"".join(b"\0" + r for r in rows)
    head = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + extra +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def look_seeds(folder, w, h):
    """Pictures that carry how they are meant to look: ICC profiles and EXIF orientations in
    JPEG and PNG, PNG's colour chunks, and tRNS for palette, grey and RGB; and the conformance
    suite's transparent, gamma and EXIF files."""
    made = []
    icc = icc_profile()

    def put(name, data):
        path = os.path.join(folder, f"seed-look-{name}")
        with open(path, "wb") as f:
            f.write(data)
        made.append(path)
    jpeg = os.path.join(folder, "look.jpg")
    subprocess.run(["/usr/bin/convert", "-size", f"{w}x{h}", "gradient:red-blue", jpeg],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if os.path.exists(jpeg):
        data = open(jpeg, "rb").read()
        app2 = b"ICC_PROFILE\0\x01\x01" + icc
        app1 = b"Exif\0\0" + exif_block(6)
        segs = (b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + b"\xff\xe2" +
                struct.pack(">H", len(app2) + 2) + app2)
        put("jpeg-icc-exif", data[:2] + segs + data[2:])
        os.unlink(jpeg)
    rgb = [bytes((x * 9 + y * 5 + c * 80) & 0xFF for x in range(w) for c in range(3))
           for y in range(h)]
    iccp = b"fuzz\0\0" + zlib.compress(icc)
    put("png-iccp-exif", png_of(w, h, 8, 2, rgb, png_chunk(b"iCCP", iccp) +
                               png_chunk(b"eXIf", exif_block(8))))
    put("png-gama-chrm", png_of(w, h, 8, 2, rgb, png_chunk(b"gAMA", struct.pack(">I", 100000)) +
                               png_chunk(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000,
                                                              21000, 71000, 15000, 6000))))
    palette = bytes((i * 37 + c * 91) & 0xFF for i in range(16) for c in range(3))
    indices = [bytes(((x + y) % 16) << 4 | ((x + y + 1) % 16) for x in range(w // 2))
               for y in range(h)]
    put("png-pal-trns", png_of(w, h, 4, 3, indices, png_chunk(b"PLTE", palette) +
                               png_chunk(b"tRNS", bytes(range(0, 256, 32)))))
    grey = [bytes((x * 11 + y) & 0xFF for x in range(w)) for y in range(h)]
    put("png-grey-trns", png_of(w, h, 8, 0, grey, png_chunk(b"tRNS", b"\0\x10")))
    put("png-rgb-trns", png_of(w, h, 8, 2, rgb, png_chunk(b"tRNS", b"\0\x00\0\x50\0\xa0")))
    suite = os.path.join(ROOT, "tests", "data", "pngsuite")
    for name in ("tbbn3p08", "tbwn0g16", "tbrn2c08", "tm3n3p02", "basi3p02", "basi4a16",
                 "exif2c08", "g04n3p04", "ccwn2c08", "cs3n2c16"):
        path = os.path.join(suite, name + ".png")
        if os.path.exists(path):
            put("suite-" + name, open(path, "rb").read())
    return made


INTERESTING = [0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
               0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x40000000, 0x01000000, 0xFFFFFF]


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        if not data:
            break
        # Headers hold the sizes and counts: half of the mutations go to the first 128 bytes.
        span = min(len(data), 128) if rng.random() < 0.5 else len(data)
        pos = rng.randrange(span)
        kind = rng.random()
        if kind < 0.30:
            data[pos] ^= 1 << rng.randrange(8)
        elif kind < 0.45:
            data[pos] = rng.choice([0, 0xFF, 0x7F, 0x80, rng.randrange(256)])
        elif kind < 0.70:
            value = rng.choice(INTERESTING)
            fmt = rng.choice(["<H", ">H", "<I", ">I", "<i", ">i"])
            size = struct.calcsize(fmt)
            if pos + size <= len(data):
                if fmt.endswith("H"):
                    value &= 0xFFFF
                elif fmt.endswith("i"):
                    value = value - (1 << 32) if value >= 1 << 31 else value
                data[pos:pos + size] = struct.pack(fmt, value)
        elif kind < 0.82:
            data = data[:rng.randrange(1, len(data) + 1)]
        elif kind < 0.92:
            n = rng.randint(1, 64)
            data[pos:pos] = data[pos:pos + n] * rng.randint(1, 8)
        else:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
    return bytes(data)


def reseal_png(data):
    """Gives every whole chunk of a PNG its right checksum again, so that a mutation reaches the
    decoders past their checksum test."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return data
    data = bytearray(data)
    at = 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        end = at + 8 + length
        if end + 4 > len(data):
            break
        data[end:end + 4] = struct.pack(">I", zlib.crc32(bytes(data[at + 4:end])) & 0xFFFFFFFF)
        at = end + 4
    return bytes(data)


LINE = re.compile(r"^(ok|fail) ")
ERROR = re.compile(r"^OF_ERROR: ofImage - could not decode .*?: (.*)$")


class Runner:
    def __init__(self, program, limit, peak_mib, quiet_seconds, deep=True):
        self.program = program
        self.limit = limit
        self.deep = deep
        self.peak_mib = peak_mib
        self.quiet = quiet_seconds

    def run(self, files, cover=None):
        """Runs the program on files; returns (lines of results, ended how, peak MiB). With
        `cover` (WxH) the pictures are asked for fitted into that area, as the window asks."""
        args = [self.program, "--peak"] + (["--limit", str(self.limit)] if self.limit else [])
        args += ["--cover", cover] if cover else []
        args += ["--deep"] if self.deep else []
        proc = subprocess.Popen(args + files, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                preexec_fn=lambda: os.nice(10))
        os.set_blocking(proc.stdout.fileno(), False)
        out = b""
        last = time.monotonic()
        hung = False
        while True:
            try:
                chunk = proc.stdout.read()
            except BlockingIOError:
                chunk = None
            if chunk:
                out += chunk
                last = time.monotonic()
            elif chunk == b"" and proc.poll() is not None:
                break
            if time.monotonic() - last > self.quiet:
                hung = True
                proc.kill()
                proc.wait()
                break
            time.sleep(0.01)
        text = out.decode(errors="replace")
        peak = 0
        m = re.search(r"^peak (\d+)$", text, re.M)
        if m:
            peak = int(m.group(1)) / 1024
        if hung:
            how = "hang"
        elif proc.returncode != 0:
            how = f"crash ({proc.returncode})"
        elif peak > self.peak_mib:
            how = "memory"
        else:
            how = "ok"
        return text, how, peak


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "bin", "picture_load"))
    ap.add_argument("--cases", type=int, default=10000)
    ap.add_argument("--batch", type=int, default=50)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=int, default=2048,
                    help="texture size limit for the decodes (0: none, as without a texture)")
    ap.add_argument("--peak-mib", type=float, default=600)
    ap.add_argument("--eight-bit", action="store_true",
                    help="decode as without float textures: 16-bit and float samples to 8 bits")
    ap.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "fuzz-decode"))
    ap.add_argument("--only", default="",
                    help="comma-separated seed formats to keep (e.g. png,tiff); all by default")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(os.path.join(args.out, "findings"), exist_ok=True)
    seeds_dir = os.path.join(args.out, "seeds")
    shutil.rmtree(seeds_dir, ignore_errors=True)
    os.makedirs(seeds_dir)
    source = os.path.join(ROOT, "data", "foo.png")
    seeds = FreeImage().seeds(source, seeds_dir, 24, 16)
    seeds += imagemagick_seeds(source, seeds_dir, 24, 16)
    seeds += ilbm_seed(seeds_dir, 24, 16, rng)
    seeds += look_seeds(seeds_dir, 24, 16)
    seeds += modern_seeds(source, seeds_dir, 24, 16)
    if args.only:
        wanted = set(args.only.split(","))
        seeds = [s for s in seeds if os.path.basename(s).split("-")[1] in wanted]
        if not seeds:
            sys.exit(f"no seeds of {args.only}")
    seed_bytes = {s: open(s, "rb").read() for s in seeds}

    # Any decode ends within the header allowance plus the largest picture's allowance; a
    # program silent for longer than that (with room for a busy machine) is hung.
    most = (args.limit * args.limit if args.limit else 1 << 28) / 1e6
    quiet = 3 + 2 + most * 2.0 + 30
    runner = Runner(args.program, args.limit, args.peak_mib, quiet, deep=not args.eight_bit)

    # The seeds themselves must load.
    text, how, _ = runner.run(seeds)
    seed_results = [l for l in text.splitlines() if LINE.match(l)]
    seeds_ok = sum(1 for l in seed_results if l.startswith("ok"))

    work = os.path.join(args.out, "cases")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    counts = collections.Counter()
    reasons = collections.Counter()
    by_format = collections.Counter()
    program = collections.Counter()
    peak_max = 0.0
    start = time.monotonic()
    done = 0
    while done < args.cases:
        n = min(args.batch, args.cases - done)
        files = []
        for i in range(n):
            seed = rng.choice(seeds)
            path = os.path.join(work, f"case{done + i:06d}-{os.path.basename(seed)[5:]}")
            with open(path, "wb") as f:
                case = mutate(seed_bytes[seed], rng)
                f.write(reseal_png(case) if rng.random() < 0.5 else case)
            files.append(path)
        # Every other batch as the window's first frame asks: reduced where the format can.
        text, how, peak = runner.run(files, "13x9" if (done // args.batch) % 2 else None)
        peak_max = max(peak_max, peak)
        results = [l for l in text.splitlines() if LINE.match(l)]
        answered = 0
        for line in text.splitlines():
            m = ERROR.match(line)
            if m:
                reason = re.sub(r"\d+ (s|MiB)", r"N \1", m.group(1))
                reasons[reason] += 1
                # A few cases of each kind are kept, as reproducers.
                keep = os.path.join(args.out, "examples", re.sub(r"\W+", "-", reason)[:60])
                os.makedirs(keep, exist_ok=True)
                if answered < len(files) and len(os.listdir(keep)) < 5:
                    shutil.copy(files[answered], keep)
            elif LINE.match(line):
                answered += 1
        for line in results:
            counts[line.split()[0]] += 1
        if how != "ok":
            # The case after the last answered one is the culprit.
            culprit = files[len(results)] if len(results) < len(files) else files[-1]
            program[how.split()[0]] += 1
            shutil.copy(culprit, os.path.join(args.out, "findings", os.path.basename(culprit)))
            print(f"program {how}: {culprit}", flush=True)
            counts["lost"] += len(files) - len(results)
        for f in files:
            tag = os.path.basename(f).split("-")[1:]
            by_format[tag[1] if tag[0] == "im" else tag[0]] += 1
            os.unlink(f)
        done += n
        if done % 1000 < args.batch:
            print(f"{done} cases, {time.monotonic() - start:.0f} s, {dict(counts)}, program "
                  f"{dict(program)}", flush=True)

    elapsed = time.monotonic() - start
    lines = [
        f"cases: {done} from {len(seeds)} seeds ({seeds_ok} of them load) of "
        f"{len(by_format)} kinds; texture limit {args.limit or 'none'}; {elapsed:.0f} s",
        f"program crashes: {program['crash']}, hangs: {program['hang']}, memory blow-ups "
        f"(peak > {args.peak_mib:.0f} MiB): {program['memory']}; highest peak {peak_max:.0f} MiB",
        f"loads: {counts['ok']} decoded, {counts['fail']} refused, {counts['lost']} lost",
        "decoder failures reported as errors:",
    ] + [f"  {n:6d}  {r}" for r, n in reasons.most_common()] + [
        "cases per kind of seed: " + ", ".join(f"{k} {v}" for k, v in sorted(by_format.items()))]
    summary = "\n".join(lines)
    with open(os.path.join(args.out, "summary.txt"), "w") as f:
        f.write(summary + "\n")
    print(summary)
    return 1 if sum(program.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
