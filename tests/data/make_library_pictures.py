#!/usr/bin/env python3
# Writes into the folder named by the first argument one picture in each kind the library
# readers take (JPEG, WebP, TIFF, BMP by PIL or by hand; the test makes the rest with
# ImageMagick, libtiff's tools and libjpeg's), and beside each the samples the depth map
# reader must make of it, worked out here from the sample rules, as a 16-bit PGM
# (<name>.depth.pgm), and the colours the pattern reader must take, as a PPM (<name>.rgb.ppm).
import struct
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
W, H = 61, 37
y, x = np.mgrid[0:H, 0:W]
wave = (np.sin(x / 7.0) + np.cos(y / 5.0) + 2) / 4
g8 = (wave * 255).astype(np.uint8)
g16 = (wave * 65535).astype(np.uint16)
rgb8 = np.dstack([g8, 255 - g8, (x * 255 // W).astype(np.uint8)])


def pgm16(name, samples):
    with open(f"{out}/{name}.depth.pgm", "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (W, H) + samples.astype(">u2").tobytes())


def ppm(name, rgb):
    with open(f"{out}/{name}.rgb.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + rgb.astype(np.uint8).tobytes())


def grey_rgb(v8):
    return np.dstack([v8, v8, v8])


def rgb8_samples(rgb):
    return rgb[:, :, 0].astype(np.uint32) * 256 + rgb[:, :, 1]


def scaled(v, lo, hi, near_low=False):
    k = 65535.0 / (hi - lo)
    d = hi - v if near_low else v - lo
    return np.clip(np.rint(d * k), 0, 65535).astype(np.uint16)


# Grey, 8 bits: grey x 256.
Image.fromarray(g8, "L").save(f"{out}/grey8.tif")
pgm16("grey8", g8.astype(np.uint32) * 256)
ppm("grey8", grey_rgb(g8))

# RGB, 8 bits: red x 256 + green; the same picture as TIFF, lossless WebP and 24-bit BMP.
for name, fmt in (("rgb8.tif", "TIFF"), ("rgb8.webp", "WEBP"), ("rgb8.bmp", "BMP")):
    kw = {"lossless": True} if fmt == "WEBP" else {}
    Image.fromarray(rgb8, "RGB").save(f"{out}/{name}", fmt, **kw)
    pgm16(name, rgb8_samples(rgb8))
    ppm(name, rgb8)

# RGBA, 8 bits: a transparent pixel is 0 (as depth); its colour stays for the pattern.
alpha = np.where((x // 8 + y // 8) % 3 == 0, 0, 255).astype(np.uint8)
rgba8 = np.dstack([rgb8, alpha])
for name, fmt in (("rgba8.tif", "TIFF"), ("rgba8.webp", "WEBP")):
    kw = {"lossless": True, "exact": True} if fmt == "WEBP" else {}
    Image.fromarray(rgba8, "RGBA").save(f"{out}/{name}", fmt, **kw)
    pgm16(name, np.where(alpha == 0, 0, rgb8_samples(rgb8)))
    ppm(name, rgb8)

# Colour-mapped, 8 bits (TIFF and BMP) and 1 bit (BMP): the red of the entry x 257.
pal = Image.fromarray(rgb8, "RGB").quantize(colors=40, dither=Image.Dither.NONE)
pal.save(f"{out}/palette8.tif")
pal.save(f"{out}/palette8.bmp")
bits = Image.fromarray(g8, "L").point(lambda v: 255 if v > 127 else 0).convert("1", dither=Image.Dither.NONE)
bits.save(f"{out}/palette1.bmp")
for name, p in (("palette8.tif", pal), ("palette8.bmp", pal), ("palette1.bmp", bits)):
    colours = np.array(p.convert("RGB"))
    pgm16(name, colours[:, :, 0].astype(np.uint32) * 257)
    ppm(name, colours)

# Grey, 16 bits (TIFF written by PIL): the value.
Image.fromarray(g16, "I;16").save(f"{out}/grey16.tif")
pgm16("grey16.tif", g16)
ppm("grey16.tif", grey_rgb(g16 >> 8))


# A minimal TIFF of one strip, written here: 32- and 64-bit floats, a not-a-number and
# infinities among them (the farthest, 0), and signed 16-bit heights.
def tiff(name, data, bits, fmt):
    raw = data.astype("<" + data.dtype.str[1:]).tobytes()
    entries = [(256, 4, W), (257, 4, H), (258, 3, bits), (259, 3, 1), (262, 3, 1), (273, 4, 8),
               (277, 3, 1), (278, 4, H), (279, 4, len(raw)), (339, 3, fmt)]
    ifd = 8 + len(raw)
    head = b"II*\0" + struct.pack("<I", ifd)
    table = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        table += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    with open(f"{out}/{name}", "wb") as f:
        f.write(head + raw + table + b"\0\0\0\0")


heights = wave * 40.0 - 12.5
heights[3, 4] = np.nan
heights[5, 6] = np.inf
heights[7, 8] = -np.inf
finite = heights[np.isfinite(heights)]
for name, kind, bits in (("float32.tif", np.float32, 32), ("float64.tif", np.float64, 64)):
    v = heights.astype(kind).astype(np.float64)
    tiff(name, heights.astype(kind), bits, 3)
    lo, hi = v[np.isfinite(v)].min(), v[np.isfinite(v)].max()
    s = np.where(np.isfinite(v), scaled(np.nan_to_num(v), lo, hi), 0)
    pgm16(name, s)
    ppm(name, grey_rgb((s >> 8).astype(np.uint8)))
int16 = (wave * 3000 - 1000).astype(np.int16)
tiff("int16.tif", int16, 16, 2)
v = int16.astype(np.float64)
s = scaled(v, v.min(), v.max())
pgm16("int16.tif", s)
ppm("int16.tif", grey_rgb((s >> 8).astype(np.uint8)))

# The pictures that the test saves with other tools, from these.
Image.fromarray(g8, "L").save(f"{out}/grey8.pgm")
Image.fromarray(rgb8, "RGB").save(f"{out}/rgb8.ppm")
with open(f"{out}/grey16.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n65535\n" % (W, H) + g16.astype(">u2").tobytes())
rgb16 = np.dstack([g16, 65535 - g16, (x * 65535 // W).astype(np.uint16)])
with open(f"{out}/rgb16.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n65535\n" % (W, H) + rgb16.astype(">u2").tobytes())
pgm16("rgb16", rgb16[:, :, 0])
ppm("rgb16", rgb16 >> 8)
pgm16("grey16", g16)
ppm("grey16", grey_rgb(g16 >> 8))
rgb8_alpha = np.dstack([rgb8, alpha])
Image.fromarray(rgb8_alpha, "RGBA").save(f"{out}/rgba8.png")
pgm16("rgba8", np.where(alpha == 0, 0, rgb8_samples(rgb8)))
ppm("rgba8", rgb8)
pgm16("rgb8", rgb8_samples(rgb8))
ppm("rgb8", rgb8)

# The heights and distances the test writes as OpenEXR (as raw little-endian floats), with
# their samples: heights scaled as float TIFF; distances from 2 to 10 with Blender's 10^10
# background, the nearest 65535 and the background and the farthest 0.
h = (wave * 8.0 - 1.0).astype(np.float16).astype(np.float32)
h.astype("<f4").tofile(f"{out}/heights.f32")
s = scaled(h.astype(np.float64), float(h.min()), float(h.max()))
pgm16("heights", s)
ppm("heights", grey_rgb((s >> 8).astype(np.uint8)))
d = (2.0 + 8.0 * wave).astype(np.float32)
d[(x - 30) ** 2 + (y - 18) ** 2 > 15 ** 2] = 1e10
d.astype("<f4").tofile(f"{out}/distances.f32")
dd = d.astype(np.float64)
inside = dd < 1e9
s = np.where(inside, scaled(dd, dd[inside].min(), dd[inside].max(), near_low=True), 0)
pgm16("distances", s)
ppm("distances", grey_rgb((s >> 8).astype(np.uint8)))
