// Smoothness: a row made at k times the horizontal resolution and averaged back, so that a
// separation can fall between two pixels. The seed row and the depth row are made at the
// picture's width as usual, widened to W = k * xres sub-pixels, separated with the Params of a
// k times wider picture (Params::wide), and each pixel takes the mean of its k sub-pixels.
#include <algorithm>
#include <bit>

#include "common/wrap.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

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
void average_colours(const Params& p, const uint8_t* wide, int n, uint8_t* out) {
  constexpr int shift = std::countr_zero(unsigned(K));
  const uint8_t* palette = p.palette.data();
  for (int x = 0; x < n; ++x) {
    unsigned red = K / 2, green = K / 2, blue = K / 2;
    for (int f = 0; f < K; ++f) {
      const uint8_t* c = palette + 3 * size_t{wide[x * K + f]};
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
void smooth_line_k(const Params& p, Scratch& s, RowData row, int16_t width) {
  const int n = width;
  SmoothRows& w = s.smooth;
  widen<K>(row.odata, row.depths, n, w.odata.data(), w.depths.data());
  separate(*p.wide, s, RowData{w.depths.data(), w.odata.data()}, s16(n * K));
  if (p.colour_rows)
    average_colours<K>(p, w.odata.data(), n, w.rgb.data());
  else
    average_indices<K>(w.odata.data(), n, row.odata);
}

}  // namespace

void smooth_line(const Params& p, Scratch& s, RowData row, int16_t width) {
  switch (p.wide ? p.smooth : 1) {
    case 2:
      smooth_line_k<2>(p, s, row, width);
      break;
    case 4:
      smooth_line_k<4>(p, s, row, width);
      break;
    case 8:
      smooth_line_k<8>(p, s, row, width);
      break;
    default:
      separate(p, s, row, width);
      break;
  }
}

}  // namespace mav
