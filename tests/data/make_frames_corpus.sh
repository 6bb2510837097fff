#!/bin/sh
# Remakes the seed corpus of the frame reader's fuzz target: tiny clips written by FFmpeg's
# tools in the containers and pixel formats the reader meets (8- and 10-bit H.264, VP9, an
# animated GIF, APNGs of grey, 16-bit grey, colour, colour with alpha and a palette). Each
# file is one flag byte (depth frames; 1 for pattern frames) and the clip. Run from anywhere.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/fuzz/corpus/frames
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
src="testsrc2=s=16x12:r=5:d=0.6"
ff() { ffmpeg -v error -y -f lavfi -i "$src" "$@"; }
ff -pix_fmt yuv420p -c:v libx264 -preset ultrafast h264.mp4
ff -pix_fmt yuv420p10le -c:v libx264 -preset ultrafast h264-10.mkv
ff -pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime vp9.webm
ff -f gif anim.gif
ff -pix_fmt gray -plays 0 -f apng grey.apng
ff -pix_fmt gray16be -f apng grey16.apng
ff -pix_fmt rgb24 -f apng rgb.apng
ff -pix_fmt rgba -f apng rgba.apng
ff -pix_fmt pal8 -f apng pal.apng
for f in *; do
  name=${f%.*}-${f##*.}
  { printf '\0'; cat "$f"; } >"$out/$name"
done
{ printf '\1'; cat h264.mp4; } >"$out/h264-pattern"
{ printf '\1'; cat anim.gif; } >"$out/gif-pattern"
printf '\2depth%%04d.png' >"$out/name-field"
