#!/bin/sh
# Remakes the seed corpus of the pattern reader's fuzz target from small pictures of every
# format and colour type, written by PIL, ImageMagick and netpbm. Run from anywhere.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/fuzz/corpus/pattern
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
/usr/bin/python3 - <<'PY'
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
/usr/bin/python3 - <<'PY'
import struct, zlib
rows = b''.join(b'\0' + bytes(range(128 * y, 128 * y + 128, 16)) for y in range(2))
def png(name, stream):
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    ihdr = struct.pack('>IIBBBBB', 8, 2, 8, 0, 0, 0, 0)
    with open(name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', stream) + chunk(b'IEND', b''))
png('stream_past_the_rows.png', zlib.compress(rows + bytes(40))[:-4] + struct.pack('>I', zlib.adler32(rows)))
png('stream_without_checksum.png', zlib.compress(rows)[:-4])
PY
convert rgb.png -interlace PNG adam7.png
convert rgb.png -depth 16 PNG48:rgb16.png
convert rgb.png -depth 5 -compress none rgb16.tga
convert rgba.png rgba.pam
convert grey.png grey.pam
pnmtoplainpnm raw.ppm > plain.ppm
pnmtoplainpnm raw.pgm > plain.pgm
pamdepth 65535 raw.ppm > deep.ppm
for f in *; do cp "$f" "$out/$f"; done
