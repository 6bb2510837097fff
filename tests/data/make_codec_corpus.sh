#!/bin/sh
# Remakes the seed corpora of the JPEG, WebP, TIFF, OpenEXR and BMP fuzz targets from small
# pictures written by PIL, ImageMagick, libjpeg's and libtiff's tools and OpenEXR's
# exrmaketiled (an uncompressed OpenEXR file written here is its start). Each seed is a byte
# of options followed by the file after the signature that its target supplies. Run from
# anywhere; needs convert, cjpeg, tiffcp, exrmaketiled and python3 with PIL.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=$("$root/scripts/pil_python.sh")
cd "$work"
for t in jpeg webp tiff exr bmp; do mkdir -p "$corpus/${t}_depth"; done

# seed target name flags file skip: the file's bytes after the first `skip`, behind the flags.
seed() {
  { printf "\\$(printf '%03o' "$3")"; tail -c +$(($5 + 1)) "$4"; } > "$corpus/$1_depth/$2"
}

"$python" - <<'PY'
import struct
import numpy as np
from PIL import Image
W, H = 13, 9
y, x = np.mgrid[0:H, 0:W]
g = (x * 255 // W ^ y * 17).astype(np.uint8)
rgb = np.dstack([g, 255 - g, (y * 255 // H).astype(np.uint8)])
Image.fromarray(g, "L").save("grey.pgm")
Image.fromarray(rgb, "RGB").save("colour.ppm")
Image.fromarray(np.dstack([rgb, np.where(x % 3 == 0, 0, 255).astype(np.uint8)]), "RGBA").save("alpha.png")
Image.fromarray(rgb, "RGB").save("lossless.webp", lossless=True)
Image.fromarray(rgb, "RGB").save("lossy.webp", quality=50)
Image.fromarray(np.dstack([rgb, (x * 20).astype(np.uint8)]), "RGBA").save("alpha.webp", quality=60)
Image.fromarray(rgb, "RGB").quantize(8).save("palette.tif")
Image.fromarray((g.astype(np.float32) - 100) / 7, "F").save("float.tif")
Image.fromarray(g, "L").quantize(5).save("palette.bmp")
Image.fromarray(g, "L").convert("1").save("bits.bmp")

# An uncompressed scanline OpenEXR file: half Y, float Z, one line a chunk.
def attr(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
chans = b"".join(n + b"\0" + struct.pack("<iB3xii", t, 0, 1, 1) for n, t in ((b"Y", 1), (b"Z", 2))) + b"\0"
box = struct.pack("<4i", 0, 0, W - 1, H - 1)
head = b"\x76\x2f\x31\x01" + struct.pack("<i", 2)
head += attr("channels", "chlist", chans) + attr("compression", "compression", b"\0")
head += attr("dataWindow", "box2i", box) + attr("displayWindow", "box2i", box)
head += attr("lineOrder", "lineOrder", b"\0") + attr("pixelAspectRatio", "float", struct.pack("<f", 1))
head += attr("screenWindowCenter", "v2f", struct.pack("<2f", 0, 0)) + attr("screenWindowWidth", "float", struct.pack("<f", 1))
head += b"\0"
rows = []
for r in range(H):
    data = (g[r].astype(np.float16) / 16).astype("<f2").tobytes() + (2 + g[r].astype(np.float32) / 10).astype("<f4").tobytes()
    z = np.float32(1e10)
    if r == 0:
        data = data[:2 * W] + np.full(W, z, "<f4").tobytes()
    rows.append(struct.pack("<ii", r, len(data)) + data)
offsets, at = [], len(head) + 8 * H
for c in rows:
    offsets.append(at)
    at += len(c)
open("plain.exr", "wb").write(head + struct.pack("<%dQ" % H, *offsets) + b"".join(rows))
PY

cjpeg -quality 80 colour.ppm > colour.jpg
cjpeg -grayscale grey.pgm > grey.jpg
cjpeg -progressive -sample 2x1 colour.ppm > progressive.jpg
cjpeg -restart 1 -optimize colour.ppm > restart.jpg
for f in colour grey progressive restart; do seed jpeg "$f" 0 $f.jpg 3; done
seed jpeg negative 1 colour.jpg 3
seed jpeg adaptive 2 grey.jpg 3

for f in lossless lossy alpha; do seed webp "$f" 0 $f.webp 4; done
seed webp adaptive 3 lossless.webp 4

convert grey.pgm -depth 16 -compress zip grey16.tif
convert colour.ppm -depth 8 -compress lzw colour.tif
convert alpha.png -compress none rgba.tif
convert grey.pgm -define tiff:photometric=min-is-white -compress rle white.tif
convert colour.ppm -depth 16 -interlace plane -define tiff:tile-geometry=16x16 tiles.tif
convert colour.ppm -depth 16 -define tiff:endian=msb big.tif
tiffcp -c jpeg colour.tif jpeg.tif
tiffcp -p separate -r 3 colour.tif separate.tif
for f in grey16 colour rgba white tiles palette float jpeg separate; do seed tiff "$f" 0 $f.tif 4; done
seed tiff big 128 big.tif 4
seed tiff adaptive 2 float.tif 4

exrmaketiled -t 8 8 -z zip plain.exr tiled.exr >/dev/null
exrmaketiled -t 4 16 -z piz plain.exr piz.exr >/dev/null
for f in plain tiled piz; do seed exr "$f" 0 $f.exr 4; done
seed exr adaptive 2 plain.exr 4

convert colour.ppm BMP3:colour.bmp
convert alpha.png BMP:alpha.bmp
convert colour.ppm -define bmp:subtype=RGB565 BMP:rgb565.bmp
for f in colour alpha rgb565 palette bits; do seed bmp "$f" 0 $f.bmp 2; done
seed bmp negative 1 palette.bmp 2
