// How well reveal reads a stereogram back, measured independently of its code: a 16-bit scene
// made here (a ball, a card and a floor that slopes away), stereograms of it made through the
// library with the program's options or by Netpbm's pamstereogram (and through JPEG at quality
// 75 with cjpeg and djpeg), revealed through the library, and the separations compared with
// the true ones, which are worked out here from each program's separation formula: their
// correlation, the mean error where the surface is smooth, and the share of pixels whose
// revealed depth has exactly the true separation. For the tests and the benchmark alike.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "include/mav.h"

namespace mav::test {

// A depth map of 16-bit samples, rows from the top.
struct Scene {
  int width = 0, height = 0;
  std::vector<uint16_t> depth;
  uint16_t at(int x, int y) const { return depth[size_t(y) * size_t(width) + size_t(x)]; }
};

// A floor rising from 0 at the top to 20000 at the bottom, a ball standing out of it (up to
// 58000 above its middle) and a card at the very front, the nearest sample 65535.
inline Scene reveal_scene(int w = 640, int h = 480) {
  Scene s{w, h, std::vector<uint16_t>(size_t(w) * size_t(h))};
  const double r = std::min(w, h) * 0.42, cx = w * 0.4, cy = h * 0.5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 20000.0 * y / (h - 1);
      const double dx = (x - cx) / r, dy = (y - cy) / r, rr = dx * dx + dy * dy;
      if (rr < 0.6) v = std::max(v, 48000.0 * std::sqrt(1 - rr / 0.6) + 10000);
      if (x > w * 0.7 && x < w * 0.9 && y > h * 0.15 && y < h * 0.45) v = 65535;
      s.depth[size_t(y) * size_t(w) + size_t(x)] = uint16_t(std::lround(v));
    }
  return s;
}

// The true separation of each pixel of a picture of scene s, in pixels (a fraction at -q above 1),
// as the program's algorithm makes it (o: its options), or as pamstereogram makes it.
struct Truth {
  std::vector<double> sep;
  int anchor_right = 0;  // the strip algorithm gives a pixel the pair that ends at it
  double far = 0, near = 0;
};

inline Truth mav_truth(const Scene& s, const mav_options& o) {
  Truth t;
  t.sep.resize(s.depth.size());
  const auto [lo, hi] = std::minmax_element(s.depth.begin(), s.depth.end());
  const double zmin = *lo, zmax = *hi, z = zmax - zmin, f = o.field, k = o.smooth;
  const int w = s.width;
  const double scale = double((5 * w) / (2 * o.width));
  const double stripw = double(w / o.strips);
  t.anchor_right = o.algorithm == 1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = s.at(x, y);
      double sep;
      if (o.algorithm == 1) {
        sep = k * stripw - std::floor(std::floor(k * stripw / f) * (v - zmin) / z);
      } else if (o.algorithm == 4) {
        const double b = z * f, c = k * x - (k * w) / 2, d = 2 * b + zmin - v;
        sep = std::trunc((1 - std::sqrt(b * b + c * c) / d) * k * scale + 0.5);
      } else {
        sep = std::floor(k * scale * (z * f + zmin - v) / (2 * z * f + zmin - v));
      }
      t.sep[size_t(y) * size_t(w) + size_t(x)] = sep / k;
    }
  t.far = *std::max_element(t.sep.begin(), t.sep.end());
  t.near = *std::min_element(t.sep.begin(), t.sep.end());
  return t;
}

// pamstereogram with -dpi=100 -eyesep=2.56 -depth=0.3333: round(256 (1 - d z) / (2 - d z)),
// z the sample over 65535, the pair about its middle.
inline Truth pam_truth(const Scene& s) {
  Truth t;
  t.sep.resize(s.depth.size());
  for (size_t i = 0; i < s.depth.size(); ++i) {
    const double z = s.depth[i] / 65535.0, d = 0.3333;
    t.sep[i] = std::floor(256 * (1 - d * z) / (2 - d * z) + 0.5);
  }
  t.far = *std::max_element(t.sep.begin(), t.sep.end());
  t.near = *std::min_element(t.sep.begin(), t.sep.end());
  return t;
}

// The scene as a 16-bit PGM file's bytes.
inline std::vector<uint8_t> scene_pgm(const Scene& s) {
  char head[64];
  const int n = std::snprintf(head, sizeof head, "P5\n%d %d\n65535\n", s.width, s.height);
  std::vector<uint8_t> b(head, head + n);
  for (uint16_t v : s.depth) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v & 0xFF));
  return b;
}

// A stereogram of s made through the library: its file bytes (empty on failure). `pattern` is
// a file for -p, or empty.
inline std::vector<uint8_t> make_stereogram(const Scene& s, const mav_options& o, const std::string& pattern = "") {
  mav_run* run = mav_run_new(&o);
  mav_set_depth_samples(run, s.depth.data(), s.width, s.height, 2 * size_t(s.width), 16);
  if (!pattern.empty()) mav_set_pattern_file(run, pattern.c_str());
  mav_set_output_memory(run);
  std::vector<uint8_t> out;
  if (mav_make(run) == MAV_OK) {
    size_t n = 0;
    const unsigned char* p = mav_output(run, &n);
    out.assign(p, p + n);
  }
  mav_run_free(run);
  return out;
}

// What reveal made of a picture: its 16-bit samples, or its failure.
struct Revealed {
  mav_status status = MAV_ERROR_USAGE;
  std::string message;
  int width = 0, height = 0;
  std::vector<uint16_t> samples;
};

inline Revealed reveal_picture(const std::vector<uint8_t>& picture, const mav_options& o, int depths, int period = 0) {
  Revealed r;
  mav_run* run = mav_run_new(&o);
  mav_set_depth_memory(run, picture.data(), picture.size(), "picture");
  mav_reveal_options q;
  mav_reveal_options_init(&q);
  q.depths = depths;
  q.period = period;
  r.status = mav_reveal(run, &q);
  r.message = mav_error_message(run);
  const unsigned short* p = mav_revealed(run, &r.width, &r.height);
  if (p) r.samples.assign(p, p + size_t(r.width) * size_t(r.height));
  mav_run_free(run);
  return r;
}

// The separation of each revealed sample through the program's formula (o's options, the
// samples' own range), in pixels.
inline std::vector<double> formula_separations(const Revealed& r, const mav_options& o) {
  Scene s{r.width, r.height, r.samples};
  return mav_truth(s, o).sep;
}

// The figures of one comparison.
struct Accuracy {
  double correlation = 0;  // of the revealed with the true separations
  double mean_error = 0;   // pixels, where the surface is smooth (with separations in pixels)
  double exact = 0;        // share of the pixels the picture determines whose separation is the true one
  size_t pixels = 0;
};

// The columns whose pair lies in the picture at every separation of t.
inline bool inside(const Truth& t, int x, int w) {
  if (t.anchor_right) return x >= int(t.far) + 1;
  return x >= int(t.far) / 2 + 1 && x + int(t.far) / 2 + 1 < w;
}

inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = double(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

// The correlation of revealed values (larger nearer: samples, or minus separations) with the
// true separations, over the columns where every pair fits.
inline double correlation_of(const Truth& t, const std::vector<double>& nearer, int w) {
  std::vector<double> a, b;
  for (size_t i = 0; i < t.sep.size(); ++i)
    if (inside(t, int(i % size_t(w)), w)) a.push_back(-t.sep[i]), b.push_back(nearer[i]);
  return correlation(a, b);
}

// The mean error of revealed separations where the true surface is smooth: no pixel within 8
// columns and 2 rows whose true separation differs by a pixel or more.
inline double smooth_error(const Truth& t, const std::vector<double>& sep, int w, int h) {
  double sum = 0;
  size_t n = 0;
  for (int y = 2; y + 2 < h; ++y)
    for (int x = 8; x + 8 < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (!inside(t, x, w)) continue;
      bool smooth = true;
      for (int dy = -2; dy <= 2 && smooth; ++dy)
        for (int dx = -8; dx <= 8 && smooth; ++dx)
          smooth = std::abs(t.sep[size_t(y + dy) * size_t(w) + size_t(x + dx)] - t.sep[i]) < 1;
      if (!smooth) continue;
      sum += std::abs(sep[i] - t.sep[i]);
      ++n;
    }
  return n ? sum / double(n) : 1e9;
}

// The share of the pixels whose pair the picture shows (the 7 pixels about either end of the
// true pair alike) at which sep is the true separation. `grey(x, y)` reads the picture.
inline double exact_share(const Truth& t, const std::vector<double>& sep, int w, int h,
                          const std::function<int(int, int)>& grey) {
  size_t shown = 0, same = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      const int s = int(std::lround(t.sep[i]));
      const int l = t.anchor_right ? x - s : x - (s >> 1), r = l + s;
      if (l - 3 < 0 || r + 3 >= w) continue;
      bool pair = true;
      for (int k = -3; k <= 3 && pair; ++k) pair = grey(l + k, y) == grey(r + k, y);
      if (!pair) continue;
      ++shown;
      same += std::lround(sep[i] * 8) == std::lround(t.sep[i] * 8);
    }
  return shown ? double(same) / double(shown) : 0;
}

// Runs a shell command; true when it ends with exit code 0.
inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// True when every program named is on the PATH.
inline bool have_programs(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!shell("command -v " + n + " >/dev/null 2>&1")) return false;
  return true;
}

}  // namespace mav::test
