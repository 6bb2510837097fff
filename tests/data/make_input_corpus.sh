#!/bin/sh
# Remakes the seed corpora of the depth map and background map fuzz targets from small
# pictures written by ImageMagick, netpbm and PIL. Run from anywhere; needs convert and netpbm.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tga=$root/fuzz/corpus/tga_depth
gif=$root/fuzz/corpus/gif_depth
bg=$root/fuzz/corpus/background
png=$root/fuzz/corpus/png_depth
pnm=$root/fuzz/corpus/pnm_depth
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$tga" "$gif" "$bg" "$png" "$pnm"
python=$("$root/scripts/pil_python.sh")
cd "$work"

convert -size 12x9 gradient:black-white -depth 8 grey.pgm
convert -size 10x7 plasma:fractal -seed 3 -depth 8 colour.ppm 2>/dev/null || convert -size 10x7 gradient:red-blue colour.ppm
convert colour.ppm -colors 6 few.ppm

convert grey.pgm -compress none "$tga/grey_bottom.tga"
convert grey.pgm -orient TopLeft -compress none "$tga/grey_top.tga"
convert colour.ppm -type TrueColor -compress none "$tga/rgb24.tga"
convert colour.ppm -depth 5 -compress none "$tga/rgb16.tga"
convert few.ppm -type Palette -compress none "$tga/mapped.tga"
pamtotga -mono -norle -name=Zorvane_seed grey.pgm > "$tga/grey_id.tga" 2>/dev/null
pamtotga -cmap -norle few.ppm > "$tga/mapped_netpbm.tga" 2>/dev/null

# GIF seeds: the depth map target adds the "GIF" itself, so its seeds start after it.
gif_seed() {
  cp x.gif "$bg/$1.gif"
  tail -c +4 x.gif > "$gif/$1"
  rm -f x.gif
}
convert few.ppm GIF87:x.gif && gif_seed plain87
convert few.ppm -interlace GIF x.gif && gif_seed interlaced89
convert few.ppm -comment seed x.gif && gif_seed comment89
convert grey.pgm -colors 4 x.gif && gif_seed four_colours
pamtogif -interlace grey.pgm > x.gif 2>/dev/null && gif_seed netpbm_interlaced

# PNG seeds: a flag byte (0: plain samples; 5: negative image, CRCs remade by the target),
# then the file after its first four bytes, which the target adds.
png_seed() {
  { printf "\\$(printf %03o "$2")"; tail -c +5 x.png; } > "$png/$1"
  rm -f x.png
}
convert grey.pgm -define png:color-type=0 -define png:bit-depth=16 x.png && png_seed grey16 0
convert grey.pgm -define png:color-type=0 -interlace PNG x.png && png_seed grey8_interlaced 5
convert grey.pgm -depth 2 -define png:color-type=0 -define png:bit-depth=2 x.png && png_seed grey2 0
convert colour.ppm -define png:color-type=2 x.png && png_seed rgb8 5
convert colour.ppm -define png:color-type=6 -define png:bit-depth=16 -interlace PNG x.png && png_seed rgba16_interlaced 0
convert few.ppm -define png:color-type=3 -define png:bit-depth=4 x.png && png_seed palette4 5
pnmtopng -transparent=rgb:ff/ff/ff grey.pgm > x.png 2>/dev/null && png_seed grey_trns 0
"$python" - <<'PY'
from PIL import Image
im = Image.new('LA', (5, 3))
im.putdata([(v * 20, 0 if v % 3 == 0 else 255) for v in range(15)])
im.save('x.png')
PY
png_seed grey_alpha 1
# An 8 x 2 grey ramp whose zlib stream goes on 40 bytes past the rows to a wrong checksum, and
# one whose stream lacks its checksum: the reader follows the stream to its end.
python3 "$root/tests/data/stream_pngs.py" past.png short.png
mv past.png x.png && png_seed stream_past_the_rows 0
mv short.png x.png && png_seed stream_without_checksum 0

# Netpbm seeds: a flag byte, then the file.
pnm_seed() {
  { printf "\\$(printf %03o "$2")"; cat x.pnm; } > "$pnm/$1"
  rm -f x.pnm
}
cp grey.pgm x.pnm && pnm_seed pgm_raw 0
pnmtoplainpnm colour.ppm > x.pnm && pnm_seed ppm_plain 1
pamdepth 1000 grey.pgm > x.pnm && pnm_seed pgm_maxval1000 2
pamdepth 65535 colour.ppm > x.pnm && pnm_seed ppm_16 0
pamtopam < colour.ppm > x.pnm && pnm_seed pam_rgb 3
printf 'P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n# comment\nENDHDR\n\001\000\377\377\200\001\000\000\012\012\177\000' > x.pnm && pnm_seed pam_grey_alpha 0
