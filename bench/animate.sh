#!/usr/bin/env bash
# Moving pictures: speed and memory of mav on a depth video, beside the single runs its frames
# are made of.
#
# Makes a 10 s, 1920 x 1080, 30 frames a second depth video with Debian's ffmpeg (a ball
# before a wall, moving across), then times RUNS times each (median wall time, peak resident
# memory):
#   mav depth.mp4 out.mp4     H.264 video
#   mav depth.mp4 out.gif     animated GIF
# and the single runs of every 10th frame (saved as 16-bit PGM, as the program converts them),
# each on one core, their sum times 10 standing for the sum over all 300 frames.
# Goals: the MP4 run <= 0.5 x the video's duration, the GIF run <= 0.3 x; peak memory <= 300 MB
# at 1920 x 1080. Prints the core count, the times, the ratios and the speed-up over the sum of
# single runs on one core.
#
# Usage: bench/animate.sh         (BUILD=<folder> with a built mav, RUNS=<n>)
# Needs ffmpeg and GNU time (scripts/setup.sh test bench); installs nothing itself.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
RUNS=${RUNS:-3}
MAV=$BUILD/mav
[ -x "$MAV" ] || { echo "no $MAV: build it first (cmake --build $BUILD --target mav)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The ball is drawn once by geq and moved by overlay, which is far quicker than drawing every
# frame.
ffmpeg -v error -f lavfi -i "nullsrc=s=600x600,format=gray,geq=lum='clip(90+160*sqrt(max(0,1-(pow(X-300,2)+pow(Y-300,2))/90000)),0,255)'" \
  -frames:v 1 ball.png
ffmpeg -v error -f lavfi -i "color=c=0x5a5a5a:s=1920x1080:r=30:d=10,format=gray" -i ball.png \
  -filter_complex "[0][1]overlay=x='660+500*sin(2*PI*t/5)':y=240,format=yuv420p" -c:v libx264 -preset veryfast -crf 12 depth.mp4
ffmpeg -v error -i depth.mp4 -vf "select='not(mod(n\,10))'" -vsync 0 -pix_fmt gray16be -f image2 f%03d.pgm

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Median seconds and largest peak memory (MB) of RUNS runs of the command.
measure() {
  local t m times=() peak=0
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
    read -r t m <time.txt
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | median)" "$(awk -v k="$peak" 'BEGIN {printf "%.0f", k / 1024}')"
}

read -r mp4_s mp4_mb < <(measure "$MAV" depth.mp4 out.mp4)
read -r gif_s gif_mb < <(measure "$MAV" depth.mp4 out.gif)
frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 out.mp4)
single=0
for f in f*.pgm; do
  /usr/bin/time -f "%e" -o time.txt taskset -c 0 "$MAV" "$f" one.gif >/dev/null
  single=$(awk -v a="$single" -v b="$(cat time.txt)" 'BEGIN {print a + b}')
done
sum=$(awk -v s="$single" 'BEGIN {print s * 10}')

echo "cores: $(nproc); the depth video: 10 s, 1920 x 1080, 30 frames a second; $frames frames written"
printf '| run | time | / 10 s (goal) | sum of single runs on one core (%.1f s) / time | peak memory |\n' "$sum"
echo '|---|---|---|---|---|'
awk -v t="$mp4_s" -v s="$sum" -v m="$mp4_mb" -v b="$(stat -c %s out.mp4)" 'BEGIN {
  printf "| mav depth.mp4 out.mp4 | %.2f s | %.2f (<= 0.5) | %.1f | %d MB |\n", t, t / 10, s / t, m
  printf "H.264: %.1f MB a second\n", b / 10 / 1e6 > "/dev/stderr" }'
awk -v t="$gif_s" -v s="$sum" -v m="$gif_mb" 'BEGIN {
  printf "| mav depth.mp4 out.gif | %.2f s | %.2f (<= 0.3) | %.1f | %d MB |\n", t, t / 10, s / t, m }'
