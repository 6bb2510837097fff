#!/usr/bin/env python3
"""Writes pattern files of every format and colour type into the folder named on the command
line, made by PIL, ImageMagick and netpbm, and a manifest `cases.txt` of lines
"file width height expected.rgb": the expected pixels as 8-bit red, green, blue, rows from
the top, as PIL (or, for 16-bit and PAM files, the values written) says they are."""
import os
import random
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
os.chdir(out)
W, H = 21, 17  # at least 16 both ways, so PIL interlaces its GIFs
rng = random.Random(13)
colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(30)]
colours[3] = colours[11]  # one colour twice in the list: still one palette entry
pixels = [colours[rng.randrange(30)] for _ in range(W * H)]
base = Image.new("RGB", (W, H))
base.putdata(pixels)
base.save("base.png")
cases = []


def expect(name, width, height, rgb):
    with open(name + ".rgb", "wb") as f:
        f.write(bytes(rgb))
    cases.append(f"{name} {width} {height} {name}.rgb")


def decoded(name):
    """The file as PIL reads it, as 8-bit red, green and blue."""
    im = Image.open(name)
    expect(name, im.size[0], im.size[1], im.convert("RGB").tobytes())


def sh(command):
    subprocess.run(command, shell=True, check=True, stderr=subprocess.DEVNULL)


alpha = Image.new("L", (W, H))
alpha.putdata([(7 * i) % 256 for i in range(W * H)])
grey = base.convert("L")
rgba = base.copy()
rgba.putalpha(alpha)
la = grey.copy()
la.putalpha(alpha)
pal = base.convert("P", palette=Image.ADAPTIVE, colors=64)

# PNG through PIL: every 8-bit colour type, with and without alpha, palette of 1, 4, 8 bits.
base.save("rgb.png")
rgba.save("rgba.png")
grey.save("grey.png")
la.save("grey_alpha.png")
pal.save("palette.png")
base.quantize(colors=12).save("palette4.png", bits=4)
base.convert("1").save("bilevel.png")
for name in ["rgb.png", "rgba.png", "grey.png", "grey_alpha.png", "palette.png", "palette4.png", "bilevel.png"]:
    decoded(name)

# 16-bit PNG: the high byte of each channel counts, whatever the low byte holds.
hi = [c for p in pixels for c in p + (rng.randrange(256),)]  # red, green, blue of the picture, alpha
lo = [rng.randrange(256) for _ in range(W * H * 4)]
g16 = Image.new("I;16", (W, H))
g16.putdata([hi[4 * i] * 256 + lo[i] for i in range(W * H)])
g16.save("grey16.png")
expect("grey16.png", W, H, [hi[4 * (i // 3)] for i in range(W * H * 3)])
for kind, n, fmt in [("rgb", 3, "PNG48"), ("rgba", 4, "PNG64")]:
    raw = bytearray()
    for i in range(W * H * n):
        raw += bytes([hi[i // n * 4 + i % n], lo[i]])
    with open(kind + "16.raw", "wb") as f:
        f.write(raw)
    sh(f"convert -size {W}x{H} -depth 16 -endian MSB {kind}:{kind}16.raw {fmt}:{kind}16.png")
    expect(f"{kind}16.png", W, H, [hi[p * 4 + c] for p in range(W * H) for c in range(3)])
    os.remove(kind + "16.raw")

# PNG by ImageMagick (Adam7 interlaced) and netpbm.
sh("convert base.png -interlace PNG interlaced.png")
sh("pngtopnm base.png 2>/dev/null > base.ppm || convert base.png base.ppm")
sh("pnmtopng base.ppm > netpbm.png")
for name in ["interlaced.png", "netpbm.png"]:
    decoded(name)

# GIF: PIL interlaces by default; ImageMagick writes either way.
pal.save("pil.gif")
pal.save("pil_flat.gif", interlace=False)
sh("convert base.png gm.gif")
sh("convert base.png -interlace GIF gm_interlaced.gif")
sh("ppmtogif base.ppm > netpbm.gif")
for name in ["pil.gif", "pil_flat.gif", "gm.gif", "gm_interlaced.gif", "netpbm.gif"]:
    decoded(name)

# TGA types 1, 2 (24 and 32 bits) and 3 (8 bits, and grey with alpha), stored from the
# bottom and from the top.
for orient, tag in [(-1, "bottom"), (1, "top")]:
    base.save(f"rgb_{tag}.tga", orientation=orient)
    rgba.save(f"rgba_{tag}.tga", orientation=orient)
    grey.save(f"grey_{tag}.tga", orientation=orient)
    la.save(f"grey_alpha_{tag}.tga", orientation=orient)
    pal.save(f"mapped_{tag}.tga", orientation=orient)
    for kind in ["rgb", "rgba", "grey", "grey_alpha", "mapped"]:
        decoded(f"{kind}_{tag}.tga")
sh("convert base.png -compress none gm.tga")
sh("convert base.png -depth 5 -compress none gm16.tga")  # 5 bits a channel in 16-bit pixels
decoded("gm16.tga")
sh("ppmtopgm base.ppm > base.pgm")
sh("pamtotga -rgb -norle base.ppm > netpbm_rgb.tga")
sh("pamtotga -cmap -norle base.ppm > netpbm_mapped.tga")
sh("pamtotga -mono -norle base.pgm > netpbm_grey.tga")
for name in ["gm.tga", "netpbm_rgb.tga", "netpbm_mapped.tga", "netpbm_grey.tga"]:
    decoded(name)

# PGM, PPM and PAM, raw and plain, of maxvals 255, 65535 (by the high byte) and 15 (scaled).
grey.save("pil.pgm")
base.save("pil.ppm")
sh("pnmtoplainpnm base.ppm > plain.ppm")
sh("pnmtoplainpnm base.pgm > plain.pgm")
for name in ["pil.pgm", "pil.ppm", "plain.ppm", "plain.pgm"]:
    decoded(name)
flat = list(base.tobytes())
sh("pamdepth 65535 base.ppm > deep.ppm")
expect("deep.ppm", W, H, flat)
sh("pamdepth 15 base.ppm > low.ppm")
expect("low.ppm", W, H, [((v * 15 + 127) // 255 * 255 + 7) // 15 for v in flat])
sh("convert base.png rgb.pam")
sh("convert rgba.png rgba.pam")
sh("convert grey_alpha.png grey_alpha.pam")
sh("convert rgb16.png rgb16.pam")
expect("rgb.pam", W, H, flat)
expect("rgba.pam", W, H, flat)
expect("grey_alpha.pam", W, H, list(grey.convert("RGB").tobytes()))
expect("rgb16.pam", W, H, [hi[p * 4 + c] for p in range(W * H) for c in range(3)])

with open("cases.txt", "w") as f:
    f.write("\n".join(cases) + "\n")
