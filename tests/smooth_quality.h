// How smooth a stereogram's depth is, measured from its pixels independently of the program:
// for each pixel of a row, the normalised correlation of the window around it with the window
// a candidate separation to its left, for every candidate; the best refined by a parabola
// through its two neighbours' correlations. Then the error against the ideal (real-valued)
// separation of the depth map, and the number of distinct levels the recovered separations
// take. Also the two smooth 16-bit surfaces it is measured on, and a whole run on them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mav::test {

// The separation of the pair whose right end is at x (in pixels, with a fraction), and how well
// its windows match (1 for identical windows).
struct Recovered {
  double sep = 0, score = -1;
};

// Candidate separations are tried in steps of 1/steps pixel, the row shifted by a fraction
// read by linear interpolation between its pixels; windows of 2 * half + 1 pixels.
constexpr int match_steps = 4, match_half = 7;

// The best separation from smin to smax (whole pixels, smax + 1 + half <= x) for pixel x of
// `row` (x + half inside the row).
inline Recovered match_at(const std::vector<double>& row, int x, int smin, int smax) {
  constexpr int m = 2 * match_half + 1;
  auto ncc = [&](int q) {  // candidate q / match_steps pixels
    const int whole = q / match_steps;
    const double frac = double(q % match_steps) / match_steps;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int t = -match_half; t <= match_half; ++t) {
      const double a = row[size_t(x + t)];
      const double b = (1 - frac) * row[size_t(x + t - whole)] + frac * row[size_t(x + t - whole - 1)];
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
    const double va = saa - sa * sa / m, vb = sbb - sb * sb / m;
    return va <= 1e-9 || vb <= 1e-9 ? -1.0 : (sab - sa * sb / m) / std::sqrt(va * vb);
  };
  const int qmin = smin * match_steps, qmax = smax * match_steps;
  std::vector<double> c(size_t(qmax - qmin + 3));
  for (int q = qmin - 1; q <= qmax + 1; ++q) c[size_t(q - qmin + 1)] = ncc(q);
  size_t best = 1;
  for (size_t i = 2; i + 1 < c.size(); ++i)
    if (c[i] > c[best]) best = i;
  const double lo = c[best - 1], mid = c[best], hi = c[best + 1];
  const double curve = lo - 2 * mid + hi;
  const double offset = curve < 0 ? 0.5 * (lo - hi) / curve : 0.0;
  return {(double(int(best) - 1 + qmin) + offset) / match_steps, mid};
}

struct Quality {
  double rms = 0;  // root mean square of recovered minus ideal separation, pixels
  size_t levels =
      0;  // distinct recovered separations, to the nearest 1/8 pixel, each held by at least 0.05 % of the pixels
  size_t pixels = 0;  // pixels that took part (a good match, not in the first strip)
};

// `grey(x, y)` the picture's pixels, w x h; `ideal(u, y)` the ideal separation at column u
// (real) of row y. Every `step`-th row is read; the candidates at each pixel are those within
// `band` pixels of the ideal separation (the picture also repeats at other separations, where
// chains of copies meet again), and a pixel takes part when its best match scores 0.9 or more.
inline Quality measure_quality(int w, int h, const std::function<double(int, int)>& grey,
                               const std::function<double(double, int)>& ideal, int step = 4, int band = 3) {
  double sum2 = 0;
  std::vector<int64_t> keys;
  std::vector<double> row(static_cast<size_t>(w));
  for (int y = 0; y < h; y += step) {
    for (int x = 0; x < w; ++x) row[size_t(x)] = grey(x, y);
    for (int x = 0; x + match_half < w; ++x) {
      const double guess = ideal(x - ideal(x, y) / 2, y);
      const int smin = int(std::floor(guess)) - band, smax = int(std::ceil(guess)) + band;
      if (x - smax - 2 - match_half < 0 || smin < 2) continue;
      const Recovered r = match_at(row, x, smin, smax);
      if (r.score < 0.9) continue;
      const double e = r.sep - ideal(x - r.sep / 2, y);
      sum2 += e * e;
      keys.push_back(int64_t(std::llround(r.sep * 8)));
    }
  }
  Quality q;
  q.pixels = keys.size();
  if (q.pixels == 0) return q;
  q.rms = std::sqrt(sum2 / double(q.pixels));
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    if ((j - i) * 2000 >= keys.size()) ++q.levels;
    i = j;
  }
  return q;
}

// The two surfaces, 640 x 480, as 16-bit samples: a sphere of radius 200 standing out of a
// flat background, and a ramp rising slowly from the left edge to the right.
constexpr int quality_w = 640, quality_h = 480;
inline double sphere_depth(double u, int y) {
  const double dx = u - 320, dy = y - 240, rr = (dx * dx + dy * dy) / (200.0 * 200.0);
  return rr < 1 ? 65535.0 * std::sqrt(1 - rr) : 0.0;
}
inline double ramp_depth(double u, int) { return 65535.0 * std::clamp(u, 0.0, 639.0) / 639.0; }

// A 16-bit true-colour TGA (type 2, each pixel the sample, little-endian) stored from the top.
inline std::vector<uint8_t> depth_tga16(const std::function<double(double, int)>& depth) {
  std::vector<uint8_t> b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(quality_w & 0xFF), b[13] = uint8_t(quality_w >> 8);
  b[14] = uint8_t(quality_h & 0xFF), b[15] = uint8_t(quality_h >> 8);
  b[16] = 16;
  b[17] = 0x20;
  for (int y = 0; y < quality_h; ++y)
    for (int x = 0; x < quality_w; ++x) {
      const auto v = uint16_t(std::lround(depth(x, y)));
      b.push_back(uint8_t(v & 0xFF));
      b.push_back(uint8_t(v >> 8));
    }
  return b;
}

// The quality of a default-algorithm picture (scale 160, field 2) of `depth`, whose samples
// span 0 to 65535, written as a TGA file (`tga`, its bytes; grey, so blue is the grey level).
inline Quality picture_quality(const std::function<double(double, int)>& depth, const std::vector<uint8_t>& tga) {
  if (tga.size() != 18 + 3 * size_t(quality_w) * quality_h) return {};
  const double zmin = 0, zmax = 65535, num = 2 * (zmax - zmin) + zmin, den = 4 * (zmax - zmin) + zmin;
  auto ideal = [&](double u, int y) {
    const double v = depth(u, y);
    return 160.0 * (num - v) / (den - v);
  };
  auto blue = [&tga](int x, int y) { return double(tga[18 + 3 * (size_t(y) * quality_w + size_t(x))]); };
  return measure_quality(quality_w, quality_h, blue, ideal);
}

}  // namespace mav::test
