// Smoothness: a row made at k times the horizontal resolution and averaged back, so that a
// separation can fall between two pixels. The seed row and the depth row are made at the
// picture's width as usual, widened to W = k * xres sub-pixels, separated with the generation
// parameters of a k times wider picture, and each pixel takes the mean of its k sub-pixels.
#include <algorithm>
#include <bit>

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

// The k-times row from the picture's row: each seed k times; each depth interpolated towards the
// next pixel's, the last pixel's held: (d[i] * (k - f) + d[i + 1] * f) / k for sub-pixel f of
// pixel i, made as d[i] * k + f * (d[i + 1] - d[i]) and divided by the shift, K being 2, 4 or 8.
template <int K>
void widen(const uint8_t* seeds, const uint16_t* d, int n, uint8_t* wide, uint16_t* wide_depths) {
  constexpr int shift = std::countr_zero(unsigned(K));
  auto pixel = [&](int i, int32_t here, int32_t next) {
    for (int f = 0; f < K; ++f) {
      wide[i * K + f] = seeds[i];
      wide_depths[i * K + f] = uint16_t((here * K + f * (next - here)) >> shift);
    }
  };
  for (int i = 0; i + 1 < n; ++i) pixel(i, d[i], d[i + 1]);
  if (n > 0) pixel(n - 1, d[n - 1], d[n - 1]);
}

// Each pixel the rounded mean of its K sub-pixels' colour indices, (sum + K / 2) / K.
template <int K>
void average_indices(const uint8_t* wide, int n, uint8_t* out) {
  constexpr int shift = std::countr_zero(unsigned(K));
  for (int x = 0; x < n; ++x) {
    unsigned sum = K / 2;
    for (int f = 0; f < K; ++f) sum += wide[x * K + f];
    out[x] = uint8_t(sum >> shift);
  }
}

// The same for each of red, green and blue of the sub-pixels' palette colours.
template <int K>
void average_colours(const RunState& r, const uint8_t* wide, int n, uint8_t* out) {
  constexpr int shift = std::countr_zero(unsigned(K));
  uint8_t palette[256][3];
  for (size_t c = 0; c < 256; ++c) {
    palette[c][0] = uint8_t(r.red[c] & 0xFF);
    palette[c][1] = uint8_t(r.green[c] & 0xFF);
    palette[c][2] = uint8_t(r.blue[c] & 0xFF);
  }
  for (int x = 0; x < n; ++x) {
    unsigned red = K / 2, green = K / 2, blue = K / 2;
    for (int f = 0; f < K; ++f) {
      const uint8_t* c = palette[wide[x * K + f]];
      red += c[0];
      green += c[1];
      blue += c[2];
    }
    out[3 * x] = uint8_t(red >> shift);
    out[3 * x + 1] = uint8_t(green >> shift);
    out[3 * x + 2] = uint8_t(blue >> shift);
  }
}

template <int K>
void smooth_line_k(RunState& r, int16_t width) {
  const int n = width;
  SmoothRows& s = r.smooth;
  widen<K>(r.odata.data(), r.depths.data(), n, s.odata.data(), s.depths.data());
  {
    SubPixelFrame frame(r, int16_t(K));
    separate(r, s16(n * K));
  }
  if (!s.rgb.empty())
    average_colours<K>(r, s.odata.data(), n, s.rgb.data());
  else
    average_indices<K>(s.odata.data(), n, r.odata.data());
}

}  // namespace

void smooth_line(RunState& r, int16_t width) {
  switch (r.opt.smooth) {
    case 2:
      smooth_line_k<2>(r, width);
      break;
    case 4:
      smooth_line_k<4>(r, width);
      break;
    case 8:
      smooth_line_k<8>(r, width);
      break;
    default:
      separate(r, width);
      break;
  }
}

}  // namespace mav
