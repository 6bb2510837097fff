#!/usr/bin/env bash
# Whole-run speed and memory of mav against giflib and Netpbm, side by side in one run.
#
# Makes a 4000 x 3000 8-bit grey TGA depth map of a scene (a sloping floor, three cones and a
# raised block), then times, RUNS times each (median wall time, peak resident memory):
#   mav scene.tga out.gif           the default run
#   mav scene.tga out.tga -t        TGA output
#   mav scene.tga out.gif -a3       constraint linking
#   mav scene.tga out.gif -c        random 16-colour background
#   mav scene.tga out.gif -mbg.gif  a non-interlaced GIF background map (the scene in grey)
#   mav scene.tga out.png           PNG output
#   mav scene16.png out16.gif       the scene as a 16-bit grey PNG depth map
#   mav scene16.tga out16t.gif      the same samples as a 16-bit TGA (the same output bytes)
#   png_depth_bench --decode        libspng alone decoding scene16.png once
#   mav scene.tga out.gif -q4       smoothness 4 (rows made 4 times as wide)
#   giflib_encode_bench             giflib encoding 4000 x 3000 random 0/255 pixels
#   pamstereogram scene.pgm         Netpbm's stereogram, writing PAM
#   pamstereogram | pamtogif        the same, written as GIF
#   mav scene.tga out.gif -ptile.gif  a 128 x 128 tile repeated over the picture
#   mav scene.tga out.gif -mmap.gif   the same tile as one full-size background map
#   mav tiny.tga out.gif -pphoto.png  a 1920 x 1080 photo-like PNG read and reduced to 256 colours
# and checks the size of mav's GIF against giflib's for the same random pixels, and the peak
# memory of 4000 x 1000 against 4000 x 20000 runs. Then (with 4 processors or more) each run kind
# on 1, 2 and 4 processors and on 2 with one kept busy, side by side (bench/cores_bench.cc):
# median wall time and processor time as ratios against the 1-processor run, and the default
# run against its floor (the depth scan plus one GIF writer pass over its picture).
# Goals: default GIF run <= 0.7 x the giflib encode and <= 0.25 x pamstereogram | pamtogif;
# -c <= 1.6 x and -m <= 2.5 x the giflib encode; -a3 <= 0.5 x pamstereogram alone; -q4 <= 4.5 x
# the default run; GIF size
# within 1% of giflib's for the same pixels; peak memory <= 4.5 MB and the same (within 10%) for
# 1000 and 20000 rows; the PNG output run no slower than the GIF run and its file no larger; the
# 16-bit PNG depth map run at most 4.5 MB, the same (within 10%) for 1000 and 20000 rows, and at
# most 1.2 x the time of its TGA run and one bare libspng decode of the file together; the tiled
# run no slower than the full-size map; the photo run (a 64 x 48 depth map) under 0.5 s. More
# processors never slower: every kind on 2 and 4 at most 1.0 x its 1-processor time, on 2 with one
# busy at most 1.05 x, processor time at most 1.3 x; the default run on 2 or more at most 1.15 x
# its floor. The machine's core count is printed with the figures.
#
# Usage: bench/whole_run.sh   (BUILD=<folder> RUNS=<n> CORE_RUNS=<n> CPUS=<a,b,c,d> to change the
#                              defaults: 5 runs, 7 for the processor table, the first 4 processors)
# Needs the Debian packages that `scripts/setup.sh test bench` installs (cmake, g++,
# libgif-dev, libbenchmark-dev, imagemagick, netpbm, time); installs nothing itself.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-5}
W=4000
H=3000

for tool in convert pamstereogram pamtogif pamtotga pngtopam pnmcat pnmtopng cmake; do
  command -v "$tool" >/dev/null || { echo "whole_run.sh: $tool is missing (see scripts/setup.sh)" >&2; exit 1; }
done
# GNU time, the program (the shell's own time keyword measures no memory).
gnu_time=$(type -P time) || { echo "whole_run.sh: GNU time is missing (Debian package time, scripts/setup.sh bench)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_BENCH=ON -DMAV_BUILD_TESTS=OFF \
  -DMAV_BUILD_FUZZERS=OFF >/dev/null
. "$ROOT/scripts/machine.sh"
cmake --build "$BUILD" -j"$(jobs_for 1024)" --target mav giflib_encode_bench png_depth_bench cores_bench >/dev/null
MAV=$BUILD/mav
GIFLIB=$BUILD/bench/giflib_encode_bench
PNGDECODE=$BUILD/bench/png_depth_bench
CORES=$BUILD/bench/cores_bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/mav-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The scene: nearer is brighter.
scene() {  # width height output [bits] (ImageMagick allows up to 16384 rows)
  convert -size 4000x3000 gradient:'gray(20%)'-'gray(45%)' \
    \( -size 1400x1400 radial-gradient:white-black \) -geometry +600+700 -compose lighten -composite \
    \( -size 900x900 radial-gradient:'gray(90%)'-black \) -geometry +2300+400 -compose lighten -composite \
    \( -size 1100x1100 radial-gradient:'gray(75%)'-black \) -geometry +2600+1700 -compose lighten -composite \
    \( -size 1200x500 xc:'gray(60%)' \) -geometry +1400+2300 -compose lighten -composite \
    -resize "$1x$2!" -colorspace Gray -depth "${4:-8}" -type Grayscale -compress None "$3"
}
scene $W $H scene.tga
convert scene.tga scene.pgm
convert scene.tga -interlace none bg.gif
scene $W $H scene16.pgm 16
pnmtopng scene16.pgm > scene16.png
# A 16-bit true-colour TGA's pixel is its sample, low byte first: the raw samples swapped.
le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8)))"; }
{
  printf '\0\0\2\0\0\0\0\0\0\0\0\0'
  le16 $W
  le16 $H
  printf '\20\40'
  pngtopam scene16.png | tail -c $((W * H * 2)) | dd conv=swab status=none
} > scene16.tga

# Runs a command RUNS times; prints "<median seconds> <peak KB>" (the largest peak of the runs).
# Wall time from the clock around the run (nanoseconds), peak memory from GNU time -v.
measure() {
  local times=() peak=0 i start end rss
  for ((i = 0; i < RUNS; i++)); do
    start=$(date +%s%N)
    "$gnu_time" -v -o time.txt "$@" >/dev/null 2>>stderr.txt
    end=$(date +%s%N)
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}')")
    ((rss > peak)) && peak=$rss
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v peak="$peak" '{a[NR] = $1} END {print a[int((NR + 1) / 2)], peak}'
}

declare -A T M
run() {  # key command...
  local key=$1
  shift
  read -r T[$key] M[$key] < <(measure "$@")
}

run gif "$MAV" scene.tga out.gif
run tga "$MAV" scene.tga out.tga -t
run a3 "$MAV" scene.tga out3.gif -a3
run c "$MAV" scene.tga outc.gif -c
run m "$MAV" scene.tga outm.gif -mbg.gif
run png "$MAV" scene.tga out.png
run png16 "$MAV" scene16.png out16.gif
run tga16 "$MAV" scene16.tga out16t.gif
run decode16 "$PNGDECODE" --decode scene16.png
run q4 "$MAV" scene.tga outq4.gif -q4
run giflib "$GIFLIB" giflib.gif
run pam pamstereogram scene.pgm
run pipe sh -c 'pamstereogram scene.pgm 2>/dev/null | pamtogif > pipe.gif 2>/dev/null'

# Tiled patterns: the same 200-colour tile as a pattern and as a full-size background map, and a
# photo-like picture of many thousand colours over a tiny depth map.
convert -size 128x128 -seed 5 plasma:fractal -colors 200 tile.gif
convert -size ${W}x${H} tile:tile.gif map.gif
# Both are bound by the compressor, so they take turns, three times over (the median of the
# three medians counts).
for ((k = 0; k < 3; k++)); do
  run tile$k "$MAV" scene.tga outp.gif -ptile.gif
  run map$k "$MAV" scene.tga outmap.gif -mmap.gif
done
for key in tile map; do
  T[$key]=$(printf '%s\n' "${T[${key}0]}" "${T[${key}1]}" "${T[${key}2]}" | sort -g | sed -n 2p)
  M[$key]=${M[${key}0]}
done
convert -size 1920x1080 -seed 7 plasma:fractal -depth 8 photo.png
convert -size 64x48 xc:black -depth 8 -type Grayscale -compress None tiny.tga
run photo "$MAV" tiny.tga photo.gif -pphoto.png

px=$((W * H))
row() {  # key label
  awk -v t="${T[$1]}" -v m="${M[$1]}" -v px=$px -v label="$2" \
    'BEGIN {printf "%-34s %8.3f s %8.1f Mpx/s %8.2f MB\n", label, t, px / t / 1e6, m / 1024}'
}
echo "4000 x 3000, median of $RUNS runs (wall time), peak resident memory, $(nproc) cores"
row gif "mav scene.tga out.gif"
row tga "mav scene.tga out.tga -t"
row a3 "mav scene.tga out.gif -a3"
row c "mav scene.tga out.gif -c"
row m "mav scene.tga out.gif -mbg.gif"
row png "mav scene.tga out.png"
row png16 "mav scene16.png out16.gif (16 bits)"
row tga16 "mav scene16.tga out16t.gif (16 bits)"
row decode16 "libspng decode of scene16.png"
row q4 "mav scene.tga out.gif -q4"
row giflib "giflib encode (random 0/255)"
row pam "pamstereogram (PAM)"
row pipe "pamstereogram | pamtogif"
row tile "mav scene.tga out.gif -ptile.gif"
row map "mav scene.tga out.gif -mmap.gif"
awk -v t="${T[photo]}" -v m="${M[photo]}" \
  'BEGIN {printf "%-34s %8.3f s %19s %8.2f MB\n", "mav tiny.tga out.gif -pphoto.png", t, "", m / 1024}'

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN {print (r <= g) ? "met" : "missed"}'; }

echo
r1=$(ratio "${T[gif]}" "${T[giflib]}")
r2=$(ratio "${T[gif]}" "${T[pipe]}")
r3=$(ratio "${T[a3]}" "${T[pam]}")
rc=$(ratio "${T[c]}" "${T[giflib]}")
rm=$(ratio "${T[m]}" "${T[giflib]}")
echo "default GIF run / giflib encode:          $r1 (goal <= 0.7: $(verdict "$r1" 0.7))"
echo "default GIF run / pamstereogram|pamtogif: $r2 (goal <= 0.25: $(verdict "$r2" 0.25))"
echo "-c run / giflib encode:                   $rc (goal <= 1.6: $(verdict "$rc" 1.6))"
echo "-m run / giflib encode:                   $rm (goal <= 2.5: $(verdict "$rm" 2.5))"
echo "-a3 run / pamstereogram:                  $r3 (goal <= 0.5: $(verdict "$r3" 0.5))"
r4=$(ratio "${T[png]}" "${T[gif]}")
echo "PNG output run / GIF output run:          $r4 (goal <= 1.0: $(verdict "$r4" 1.0))"
sp=$(stat -c %s out.png)
sgo=$(stat -c %s out.gif)
rsz=$(ratio "$sp" "$sgo")
echo "PNG output size / GIF output size:        $rsz ($sp / $sgo bytes; goal <= 1.0: $(verdict "$rsz" 1.0))"
r6=$(ratio "${T[tile]}" "${T[map]}")
echo "128 x 128 tile / full-size map:           $r6 (goal <= 1.0: $(verdict "$r6" 1.0))"
echo "1920 x 1080 photo read and reduced:       ${T[photo]} s (goal < 0.5 s: $(verdict "${T[photo]}" 0.5))"
r16=$(ratio "${T[png16]}" "$(awk -v a="${T[tga16]}" -v b="${T[decode16]}" 'BEGIN {print a + b}')")
same16=$(cmp -s out16.gif out16t.gif && echo "same bytes" || echo "OUTPUT DIFFERS")
echo "16-bit PNG run / (TGA run + decode):     $r16 (${T[png16]} / ${T[tga16]} + ${T[decode16]} s, $same16;" \
  "goal <= 1.2: $(verdict "$r16" 1.2))"
r5=$(ratio "${T[q4]}" "${T[gif]}")
echo "-q4 run / default GIF run:                 $r5 (goal <= 4.5: $(verdict "$r5" 4.5))"

# The same random pixels through both GIF encoders.
"$GIFLIB" giflib.gif >/dev/null
"$GIFLIB" --mav mav.gif >/dev/null
sg=$(stat -c %s giflib.gif)
sm=$(stat -c %s mav.gif)
convert giflib.gif gray:giflib.raw
convert mav.gif gray:mav.raw
same=$(cmp -s giflib.raw mav.raw && echo "same pixels" || echo "PIXELS DIFFER")
rs=$(awk -v a="$sm" -v b="$sg" 'BEGIN {printf "%+.3f%%", (a - b) * 100 / b}')
echo "GIF size, same pixels: mav $sm bytes, giflib $sg bytes, $rs, $same (goal within 1%: $(
  awk -v a="$sm" -v b="$sg" 'BEGIN {d = (a - b) / b; if (d < 0) d = -d; print (d <= 0.01) ? "met" : "missed"}'))"

# Memory grows with the width only.
# Prints the peak memory of one run on each of two depth maps, 1000 and 20000 rows high.
flat_memory() {  # label short-file tall-file output-suffix
  local ts ms tt mt r
  read -r ts ms < <(RUNS=1 measure "$MAV" "$2" "short$4")
  read -r tt mt < <(RUNS=1 measure "$MAV" "$3" "tall$4")
  rm -f "$3" "tall$4"
  r=$(ratio "$mt" "$ms")
  echo "peak memory$1 4000 x 1000: $(awk -v m="$ms" 'BEGIN {printf "%.2f", m / 1024}') MB," \
    "4000 x 20000: $(awk -v m="$mt" 'BEGIN {printf "%.2f", m / 1024}') MB, ratio $r" \
    "(goal within 10%: $(awk -v r="$r" 'BEGIN {print (r <= 1.1 && r >= 0.9) ? "met" : "missed"}'))"
}
peak_mb=$(awk -v m="${M[gif]}" 'BEGIN {printf "%.2f", m / 1024}')
echo "peak memory of the default run: $peak_mb MB (goal <= 4.5 MB: $(verdict "$peak_mb" 4.5))"
# The same scene 1000 rows high, and 20 of it stacked (ImageMagick refuses 20000 rows).
convert scene.tga -resize "${W}x1000!" -depth 8 short.pgm
pamtotga -norle short.pgm > short.tga
pnmcat -tb $(for i in $(seq 20); do echo short.pgm; done) | pamtotga -norle > tall.tga
flat_memory "" short.tga tall.tga .gif

# The same for the scene as a 16-bit PNG depth map.
peak16=$(awk -v m="${M[png16]}" 'BEGIN {printf "%.2f", m / 1024}')
echo "peak memory of the 16-bit PNG depth map run: $peak16 MB (goal <= 4.5 MB: $(verdict "$peak16" 4.5))"
scene $W 1000 short16.pgm 16
pnmtopng short16.pgm > short16.png
pnmcat -tb $(for i in $(seq 20); do echo short16.pgm; done) | pnmtopng > tall16.png
flat_memory ", 16-bit PNG," short16.png tall16.png 16.gif

# More processors never slower. A full-size map of 256 colours for -m.
if (($(nproc) < 4)); then
  echo
  echo "processor table: needs 4 processors, this machine has $(nproc)"
  exit 0
fi
convert -size ${W}x${H} -seed 3 plasma:fractal -colors 256 -interlace none map256.gif
echo
"$CORES" --runs "${CORE_RUNS:-7}" ${CPUS:+--cpus "$CPUS"} --mav "$MAV" --floor scene.tga \
  "default:scene.tga out.gif" "-a3:scene.tga out3.gif -a3" "-c:scene.tga outc.gif -c" \
  "-m:scene.tga outm.gif -mmap256.gif" "-p tile:scene.tga outp.gif -ptile.gif" \
  "-p photo:tiny.tga photo.gif -pphoto.png" "-t:scene.tga out.tga -t" "-q4:scene.tga outq4.gif -q4" \
  "PNG out:scene.tga out.png" "16-bit PNG:scene16.png out16.gif"
