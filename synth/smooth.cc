// Smoothness: a row made at k times the horizontal resolution and averaged back, so that a
// separation can fall between two pixels. The seed row and the depth row are made at the
// picture's width as usual, widened to W = k * xres sub-pixels, separated with the generation
// parameters of a k times wider picture, and each pixel takes the mean of its k sub-pixels.
#include <algorithm>

#include "common/wrap.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

// While it lives, the run separates the k-times row: depths and odata are the sub-pixel rows,
// and the width and the generation parameters are those of a picture k times as wide (stripw
// and scale k times theirs, algorithm 3's stripw half the scaled scale).
class SubPixelFrame {
 public:
  SubPixelFrame(RunState& r, int16_t k)
      : r_(r), xres_(r.xres), stripw_(r.stripw), scale_(r.scale), subpixels_(r.synth.subpixels) {
    r.xres = u16(k * r.xres);
    r.scale = s16(k * r.scale);
    r.stripw = r.opt.algorithm == 3 ? s16(r.scale >> 1) : s16(k * r.stripw);
    r.synth.subpixels = k;
    r.depths.swap(r.smooth.depths);
    r.odata.swap(r.smooth.odata);
  }
  ~SubPixelFrame() {
    r_.depths.swap(r_.smooth.depths);
    r_.odata.swap(r_.smooth.odata);
    r_.xres = xres_;
    r_.stripw = stripw_;
    r_.scale = scale_;
    r_.synth.subpixels = subpixels_;
  }
  SubPixelFrame(const SubPixelFrame&) = delete;
  SubPixelFrame& operator=(const SubPixelFrame&) = delete;

 private:
  RunState& r_;
  uint16_t xres_;
  int16_t stripw_, scale_, subpixels_;
};

}  // namespace

void smooth_line(RunState& r, int16_t width) {
  const int n = width, k = r.opt.smooth;
  const int w = n * k;
  SmoothRows& s = r.smooth;
  const uint8_t* seeds = r.odata.data();
  const uint16_t* d = r.depths.data();
  uint8_t* wide = s.odata.data();
  uint16_t* wide_depths = s.depths.data();
  // Each seed k times; each depth interpolated towards the next pixel's, the last pixel's
  // held: (d[i] * (k - f) + d[i + 1] * f) / k for sub-pixel f of pixel i.
  for (int i = 0; i < n; ++i) {
    const uint32_t here = d[i], next = d[std::min(i + 1, n - 1)];
    for (int f = 0; f < k; ++f) {
      wide[i * k + f] = seeds[i];
      wide_depths[i * k + f] = uint16_t((here * uint32_t(k - f) + next * uint32_t(f)) / uint32_t(k));
    }
  }
  {
    SubPixelFrame frame(r, int16_t(k));
    separate(r, s16(w));
  }
  // Each pixel the rounded mean of its sub-pixels: of their colour indices (the grey ramp of
  // the dots), or of each of red, green and blue of their palette colours.
  const uint32_t half = uint32_t(k) / 2;
  if (!s.rgb.empty()) {
    uint8_t* out = s.rgb.data();
    for (int x = 0; x < n; ++x) {
      uint32_t red = 0, green = 0, blue = 0;
      for (int f = 0; f < k; ++f) {
        const uint8_t c = wide[x * k + f];
        red += u16(r.red[c]) & 0xFFu;
        green += u16(r.green[c]) & 0xFFu;
        blue += u16(r.blue[c]) & 0xFFu;
      }
      out[3 * x] = uint8_t((red + half) / uint32_t(k));
      out[3 * x + 1] = uint8_t((green + half) / uint32_t(k));
      out[3 * x + 2] = uint8_t((blue + half) / uint32_t(k));
    }
  } else {
    uint8_t* out = r.odata.data();
    for (int x = 0; x < n; ++x) {
      uint32_t sum = 0;
      for (int f = 0; f < k; ++f) sum += wide[x * k + f];
      out[x] = uint8_t((sum + half) / uint32_t(k));
    }
  }
}

}  // namespace mav
