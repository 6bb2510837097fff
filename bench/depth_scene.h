// A depth-map-like picture for the benchmarks: 40 shaded spheres (from a fixed seed) over a
// slope, with a little noise, at any sample width.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace mav::bench {

// Pixel (x, y), rows from the top: the larger of slope * y / h and, inside a sphere of radius
// r, base + rise * (height of the sphere) / r; plus a random 0 to noise - 1; at most top.
template <class T>
std::vector<T> depth_scene(int w, int h, double slope, double base, double rise, unsigned noise, double top) {
  std::vector<T> p(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::mt19937 g(5);
  struct Ball {
    double x, y, r;
  };
  std::vector<Ball> balls;
  for (int i = 0; i < 40; ++i)
    balls.push_back({double(g() % unsigned(w)), double(g() % unsigned(h)), 100.0 + double(g() % 500)});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double z = slope * y / h;
      for (const Ball& b : balls) {
        double dx = x - b.x, dy = y - b.y, d2 = b.r * b.r - dx * dx - dy * dy;
        if (d2 > 0) z = std::max(z, base + rise * std::sqrt(d2) / b.r);
      }
      z += double(g() % noise);
      p[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = static_cast<T>(std::min(top, z));
    }
  return p;
}

}  // namespace mav::bench
