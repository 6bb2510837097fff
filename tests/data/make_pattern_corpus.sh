#!/bin/sh
# Remakes the seed corpus of the pattern reader's fuzz target from small pictures of every
# format and colour type, written by PIL, ImageMagick and netpbm. Run from anywhere.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/fuzz/corpus/pattern
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
python=$("$root/scripts/pil_python.sh")
cd "$work"
"$python" - <<'PY'
from PIL import Image
import random
rng = random.Random(3)
colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(9)]
small = Image.new("RGB", (6, 5))
small.putdata([colours[rng.randrange(9)] for _ in range(30)])
small.save("rgb.png")
a = small.copy()
a.putalpha(Image.new("L", (6, 5), 128))
a.save("rgba.png")
small.convert("L").save("grey.png")
small.convert("P", palette=Image.ADAPTIVE, colors=8).save("palette.png", bits=4)
g16 = Image.new("I;16", (6, 5))
g16.putdata([i * 2000 for i in range(30)])
g16.save("grey16.png")
many = Image.new("RGB", (17, 16))  # 272 colours: the quantizer's path
many.putdata([(i, 255 - i, (i * 7) % 256) for i in range(272)])
many.save("many.png")
big = Image.new("RGB", (20, 20))
big.putdata([colours[i % 9] for i in range(400)])
big.convert("P", palette=Image.ADAPTIVE, colors=9).save("interlaced.gif")  # PIL interlaces from 16 rows
small.convert("P", palette=Image.ADAPTIVE, colors=9).save("flat.gif", interlace=False)
small.save("rgb_bottom.tga")
small.save("rgb_top.tga", orientation=1)
a.save("rgba.tga")
small.convert("L").save("grey.tga")
small.convert("LA").save("grey_alpha.tga")
small.convert("P", palette=Image.ADAPTIVE, colors=9).save("mapped.tga")
small.save("raw.ppm")
small.convert("L").save("raw.pgm")
PY
# An 8 x 2 grey ramp whose zlib stream goes on 40 bytes past the rows to a wrong checksum, and
# one whose stream lacks its checksum: the reader follows the stream to its end.
python3 "$root/tests/data/stream_pngs.py" stream_past_the_rows.png stream_without_checksum.png
convert rgb.png -interlace PNG adam7.png
convert rgb.png -depth 16 PNG48:rgb16.png
convert rgb.png -depth 5 -compress none rgb16.tga
convert rgba.png rgba.pam
convert grey.png grey.pam
pnmtoplainpnm raw.ppm > plain.ppm
pnmtoplainpnm raw.pgm > plain.pgm
pamdepth 65535 raw.ppm > deep.ppm
for f in *; do cp "$f" "$out/$f"; done
