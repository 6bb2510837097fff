#!/bin/sh
# Remakes the seed corpora of the depth map and background map fuzz targets from small
# pictures written by ImageMagick and netpbm. Run from anywhere; needs convert and netpbm.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tga=$root/fuzz/corpus/tga_depth
gif=$root/fuzz/corpus/gif_depth
bg=$root/fuzz/corpus/background
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$tga" "$gif" "$bg"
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
