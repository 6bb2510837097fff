#!/usr/bin/env bash
# Makes the README pictures from mav's own output: the trefoil knot's depth map beside its
# stereogram, the sphere over the shipped background pattern, the knot and the sphere over the
# two tiled patterns, the sphere at -q1 beside -q4, the ripples' stereogram as mav writes PNG
# itself, and a stereogram of the knot made by netpbm's pamstereogram (a fixed seed) with the
# depth map mav reveals from it (its own 16-bit PNG). netpbm writes the other PNG files; neither
# writes time stamps, so the same mav and netpbm give the same bytes.
# Usage: docs/make_pictures.sh [mav-binary] [folder]   (defaults: build/mav, docs)
set -euo pipefail
cd "$(dirname "$0")/.."
mav=$(realpath "${1:-build/mav}")
dest=${2:-docs}
mkdir -p "$dest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$mav" examples/knot.tga "$work/knot.gif" -i >"$work/log" || { cat "$work/log"; exit 1; }
"$mav" examples/sphere.tga "$work/sphere.gif" -mexamples/pattern.gif -i >"$work/log" || { cat "$work/log"; exit 1; }
"$mav" examples/knot.tga "$work/knot-tile.gif" -pexamples/tile.gif -i >"$work/log" || { cat "$work/log"; exit 1; }
"$mav" examples/sphere.tga "$work/sphere-photo.gif" -pexamples/photo.tga -i >"$work/log" || { cat "$work/log"; exit 1; }
"$mav" examples/sphere.tga "$work/q1.gif" -i >"$work/log" || { cat "$work/log"; exit 1; }
"$mav" examples/sphere.tga "$work/q4.gif" -i -q4 >"$work/log" || { cat "$work/log"; exit 1; }
"$mav" examples/ripple.png "$dest/ripple-stereogram.png" >"$work/log" || { cat "$work/log"; exit 1; }

tgatoppm examples/knot.tga 2>/dev/null | ppmtopgm | pnmtopng -compression 9 >"$dest/knot-depth.png" 2>/dev/null
giftopnm "$work/knot.gif" | pnmtopng -compression 9 >"$dest/knot-stereogram.png" 2>/dev/null
giftopnm "$work/sphere.gif" | pnmtopng -compression 9 >"$dest/sphere-pattern.png" 2>/dev/null
giftopnm "$work/knot-tile.gif" | pnmtopng -compression 9 >"$dest/knot-tile.png" 2>/dev/null
giftopnm "$work/sphere-photo.gif" | pnmtopng -compression 9 >"$dest/sphere-photo.png" 2>/dev/null
giftopnm "$work/q1.gif" 2>/dev/null | pnmpad -white -right 12 >"$work/q1.pnm" 2>/dev/null
giftopnm "$work/q4.gif" 2>/dev/null | pnmcat -lr "$work/q1.pnm" - | pnmtopng -compression 9 >"$dest/sphere-smooth.png" 2>/dev/null
tgatoppm examples/knot.tga 2>/dev/null | ppmtopgm | pamstereogram -randomseed=1 -dpi=60 2>/dev/null | pamtopnm |
  pnmtopng -compression 9 >"$dest/reveal-stereogram.png" 2>/dev/null
"$mav" "$dest/reveal-stereogram.png" "$dest/reveal-depth.png" --reveal >"$work/log" || { cat "$work/log"; exit 1; }
echo "wrote $dest/knot-depth.png, $dest/knot-stereogram.png, $dest/sphere-pattern.png, $dest/knot-tile.png," \
  "$dest/sphere-photo.png, $dest/sphere-smooth.png, $dest/ripple-stereogram.png, $dest/reveal-stereogram.png" \
  "and $dest/reveal-depth.png"
