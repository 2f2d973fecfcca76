#!/usr/bin/env bash
# What orientation and colour management cost an export: a 24-megapixel JPEG exported as it is,
# with an EXIF orientation of 6, and with a wide-gamut profile (Adobe RGB's primaries and gamma,
# made with lcms2), side by side, alternating, on two cores. Prints the median time and peak
# memory of each and their ratios to the plain picture.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
viewer=${VIEWER:-$root/build/bin/viewer}
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 6000x4000 plasma:fractal -depth 8 -quality 90 "$work/plain.jpg" 2>/dev/null
python3 - "$work" <<'PY'
import ctypes as C, struct, sys
work = sys.argv[1]
l = C.CDLL('liblcms2.so.2')
class xyY(C.Structure): _fields_ = [('x', C.c_double), ('y', C.c_double), ('Y', C.c_double)]
class T(C.Structure): _fields_ = [('r', xyY), ('g', xyY), ('b', xyY)]
l.cmsBuildGamma.restype = C.c_void_p
l.cmsBuildGamma.argtypes = [C.c_void_p, C.c_double]
l.cmsCreateRGBProfile.restype = C.c_void_p
l.cmsCreateRGBProfile.argtypes = [C.POINTER(xyY), C.POINTER(T), C.c_void_p]
l.cmsSaveProfileToFile.argtypes = [C.c_void_p, C.c_char_p]
g = l.cmsBuildGamma(None, 563 / 256)
p = l.cmsCreateRGBProfile(C.byref(xyY(0.3127, 0.3290, 1)),
                          C.byref(T(xyY(0.64, 0.33, 1), xyY(0.21, 0.71, 1), xyY(0.15, 0.06, 1))),
                          (C.c_void_p * 3)(g, g, g))
l.cmsSaveProfileToFile(C.c_void_p(p), (work + '/wide.icc').encode())
d = open(work + '/plain.jpg', 'rb').read()
icc = open(work + '/wide.icc', 'rb').read()
app2 = b'ICC_PROFILE\x00\x01\x01' + icc
tiff = b'MM\x00\x2a' + struct.pack('>IH', 8, 1) + struct.pack('>HHIHH', 274, 3, 1, 6, 0) + b'\0' * 4
app1 = b'Exif\x00\x00' + tiff
seg = lambda m, b: b'\xff' + bytes([m]) + struct.pack('>H', len(b) + 2) + b
open(work + '/profile.jpg', 'wb').write(d[:2] + seg(0xe2, app2) + d[2:])
open(work + '/turned.jpg', 'wb').write(d[:2] + seg(0xe1, app1) + d[2:])
PY
for kind in plain turned profile; do : >"$work/$kind.times"; done
for ((i = 0; i < runs; i++)); do
    for kind in plain turned profile; do
        (cd "$root" && /usr/bin/time -f '%e %M' -a -o "$work/$kind.times" \
            taskset -c 0,1 "$viewer" -o "$work/out-$kind.jpg" "$work/$kind.jpg")
    done
done
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
base_t=$(cut -d' ' -f1 "$work/plain.times" | median)
base_m=$(cut -d' ' -f2 "$work/plain.times" | median)
for kind in plain turned profile; do
    t=$(cut -d' ' -f1 "$work/$kind.times" | median)
    m=$(cut -d' ' -f2 "$work/$kind.times" | median)
    awk -v k="$kind" -v t="$t" -v m="$m" -v bt="$base_t" -v bm="$base_m" \
        'BEGIN {printf "%-8s %6.2f s %5.2fx   %7d KB %5.2fx\n", k, t, t / bt, m, m / bm}'
done
