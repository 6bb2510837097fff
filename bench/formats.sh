#!/usr/bin/env bash
# The library formats against TGA: a 4000 x 3000 depth map saved as JPEG, lossless WebP, 16-bit
# zip TIFF, float TIFF, OpenEXR (uncompressed scanlines, and zip tiles) and 24-bit BMP, each run
# through mav (mav <file> out.gif, RUNS times, median wall time) beside the same run from a
# 16-bit TGA of the samples that the file gives (the stereogram's own cost depends on them) and
# beside the bare decode of the file (bench/codec_decode_bench: one pass of
# the format's reader, the median of RUNS). Prints each as a ratio of medians:
#   run / (decode + TGA run)     goal: at most 1.2
# The reader decodes each file once: JPEG, TIFF and OpenEXR keep their rows in a scratch file
# (in TMPDIR) for the rows after the depth range scan, WebP and BMP hold the decoded picture.
#
# Usage: bench/formats.sh            (BUILD=<folder> RUNS=<n> to change the defaults)
# Needs what `scripts/setup.sh test bench` installs; installs nothing itself.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-5}
python=$("$ROOT/scripts/pil_python.sh")
for tool in convert exrmaketiled cmake; do
  command -v "$tool" >/dev/null || { echo "formats.sh: $tool is missing (see scripts/setup.sh)" >&2; exit 1; }
done
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_BENCH=ON -DMAV_BUILD_TESTS=OFF \
  -DMAV_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target mav codec_decode_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$python" - <<'PY'
import struct
import numpy as np
from PIL import Image
W, H = 4000, 3000
y, x = np.mgrid[0:H, 0:W].astype(np.float32)
z = (np.sin(x / 150) * np.cos(y / 110) + 1) / 2
z += np.where((x - 2000) ** 2 + (y - 1500) ** 2 < 700 ** 2, 0.4, 0)
z /= z.max()
# The same run from TGA is of the same samples: a 16-bit TGA, stored from the top, of the
# samples that each file gives.
def tga(name, samples):
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, 16, 0x20)
    with open(name + ".tga", "wb") as f:
        f.write(head + samples.astype("<u2").tobytes())
def rgb_samples(rgb):
    return rgb[:, :, 0].astype(np.uint32) * 256 + rgb[:, :, 1]
g8 = (z * 255).astype(np.uint8)
rgb = np.dstack([g8, (z * 65535).astype(np.uint16) & 255, g8]).astype(np.uint8)
Image.fromarray(rgb, "RGB").save("scene.jpg", quality=90)
Image.fromarray(rgb, "RGB").save("scene.webp", lossless=True, method=0)
tga("scene.webp", rgb_samples(rgb))
Image.fromarray(rgb, "RGB").save("scene.bmp")
tga("scene.bmp", rgb_samples(rgb))
z16 = (z * 65535).astype(np.uint16)
with open("scene16.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n65535\n" % (W, H) + z16.astype(">u2").tobytes())
tga("scene16.tif", z16)
Image.fromarray(z.astype(np.float32), "F").save("scene-float.tif")
zf = z.astype(np.float32).astype(np.float64)
heights = np.rint((zf - zf.min()) * (65535.0 / (zf.max() - zf.min())))
tga("scene-float.tif", heights)
tga("scene.exr", heights)
tga("scene-tiled.exr", heights)
# An uncompressed scanline OpenEXR file of the heights in Y, one line a chunk.
def attr(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
box = struct.pack("<4i", 0, 0, W - 1, H - 1)
head = b"\x76\x2f\x31\x01" + struct.pack("<i", 2)
head += attr("channels", "chlist", b"Y\0" + struct.pack("<iB3xii", 2, 0, 1, 1) + b"\0")
head += attr("compression", "compression", b"\0") + attr("dataWindow", "box2i", box)
head += attr("displayWindow", "box2i", box) + attr("lineOrder", "lineOrder", b"\0")
head += attr("pixelAspectRatio", "float", struct.pack("<f", 1))
head += attr("screenWindowCenter", "v2f", struct.pack("<2f", 0, 0))
head += attr("screenWindowWidth", "float", struct.pack("<f", 1)) + b"\0"
line = 8 + 4 * W
table = struct.pack("<%dQ" % H, *(len(head) + 8 * H + r * line for r in range(H)))
with open("scene.exr", "wb") as f:
    f.write(head + table)
    for r in range(H):
        f.write(struct.pack("<ii", r, 4 * W) + z[r].astype("<f4").tobytes())
PY
# The JPEG's samples as libjpeg's own djpeg decodes it.
djpeg -pnm scene.jpg > scene.jpg.ppm
"$python" -c "
import struct, numpy as np; from PIL import Image
rgb = np.array(Image.open('scene.jpg.ppm')); H, W = rgb.shape[:2]
s = rgb[:, :, 0].astype(np.uint32) * 256 + rgb[:, :, 1]
open('scene.jpg.tga', 'wb').write(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, W, H, 16, 0x20) + s.astype('<u2').tobytes())"
convert scene16.pgm -depth 16 -compress zip scene16.tif
exrmaketiled -t 64 64 -z zip scene.exr scene-tiled.exr >/dev/null

files=(scene.jpg scene.webp scene16.tif scene-float.tif scene.exr scene-tiled.exr scene.bmp)
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
run_time() {  # file: the median wall time of RUNS runs of mav on it, in seconds
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$BUILD/mav" "$1" out.gif >/dev/null
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
  done | median
}
"$BUILD/bench/codec_decode_bench" "${files[@]/#/$work/}" --benchmark_repetitions="$RUNS" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null | grep '_median' > decode.csv
echo "4000 x 3000 depth maps, $(nproc) processors; medians of $RUNS"
printf '%-16s %10s %10s %10s %14s   %s\n' file "run (s)" "TGA (s)" "decode (s)" "run/(dec+TGA)" "goal <= 1.2"
for f in "${files[@]}"; do
  run=$(run_time "$f")
  mv out.gif format.gif
  tga=$(run_time "$f.tga")
  # The same samples make the same stereogram.
  cmp -s format.gif out.gif || { echo "formats.sh: $f and its TGA give different pictures" >&2; exit 1; }
  dec=$(awk -F, -v n="\"decode/$f/real_time_median\"" '$1 == n {print $3 / 1000}' decode.csv)
  ratio=$(echo "$run / ($dec + $tga)" | bc -l)
  printf '%-16s %10.3f %10.3f %10.3f %14.2f   %s\n' "$f" "$run" "$tga" "$dec" "$ratio" \
    "$(echo "$ratio <= 1.2" | bc -l | sed 's/1/met/;s/0/missed/')"
done
