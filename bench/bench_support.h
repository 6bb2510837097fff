// What the decoding benchmarks share: a depth-map-like picture (40 shaded spheres from a fixed
// seed over a slope, with a little noise, at any sample width) and the temporary file it is
// written to.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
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

// A new empty file under /tmp whose name starts with `prefix`; "" when none can be made.
inline std::string temp_file(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return "";
  close(fd);
  return name;
}

// The size of a file in bytes.
inline long file_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

}  // namespace mav::bench
