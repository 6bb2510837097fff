// Three photo-like pictures of many colours for the quantizer's tests and benchmark, made in
// integer arithmetic so that every machine makes the same bytes: smooth (shaded balls over
// gradients), noisy (the same with grain), and flat (flat shapes with smoothed edges).
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace mav::test {

enum class Picture { smooth, noisy, flat };

inline const char* picture_name(Picture p) {
  return p == Picture::smooth ? "smooth" : p == Picture::noisy ? "noisy" : "flat";
}

// The whole square root of v, rounded down.
inline uint32_t root(uint64_t v) {
  uint64_t r = 0;
  for (uint64_t bit = uint64_t{1} << 32; bit != 0; bit >>= 1)
    if ((r + bit) * (r + bit) <= v) r += bit;
  return static_cast<uint32_t>(r);
}

// A step of xorshift32.
inline uint32_t next_random(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// `kind` at w x h (at least 16 x 16), red, green, blue bytes, rows from the top.
inline std::vector<uint8_t> make_picture(Picture kind, int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  struct Ball {
    int x, y, r;
    int colour[3];
  };
  const Ball balls[] = {{w / 4, h / 3, h / 4, {220, 80, 60}},
                        {w / 2, h / 2, h / 3, {70, 160, 230}},
                        {3 * w / 4, h / 3, h / 5, {240, 200, 70}},
                        {w / 3, 3 * h / 4, h / 6, {90, 200, 110}},
                        {4 * w / 5, 3 * h / 4, h / 5, {180, 90, 200}}};
  struct Shape {
    int x0, y0, x1, y1;  // a rectangle, or the disc inside it when round
    bool round;
    int colour[3];
  };
  const Shape shapes[] = {{w / 10, h / 8, w / 2, h / 2, false, {200, 40, 40}},
                          {w / 3, h / 4, 2 * w / 3, 7 * h / 8, true, {30, 110, 200}},
                          {w / 2, h / 10, 9 * w / 10, h / 3, false, {250, 210, 40}},
                          {3 * w / 5, h / 2, 19 * w / 20, 9 * h / 10, true, {40, 170, 80}},
                          {w / 20, 3 * h / 5, w / 4, 19 * h / 20, false, {120, 60, 150}},
                          {w / 5, h / 20, w / 3, h / 5, true, {250, 250, 250}},
                          {2 * w / 3, 2 * h / 5, 3 * w / 4, 3 * h / 5, false, {20, 20, 30}},
                          {w / 8, h / 3, w / 4, 2 * h / 3, true, {240, 130, 30}},
                          {w / 2, 2 * h / 3, 2 * w / 3, 19 * h / 20, false, {150, 200, 220}},
                          {4 * w / 5, h / 20, 19 * w / 20, h / 4, true, {90, 50, 30}},
                          {w / 4, 4 * h / 5, w / 2, 19 * h / 20, true, {230, 120, 170}},
                          {3 * w / 8, h / 20, 5 * w / 8, h / 6, false, {60, 90, 60}}};
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int c[3];
      if (kind == Picture::flat) {
        // Sixteen sample points a pixel, each taking the colour of the topmost shape over it.
        int sum[3] = {0, 0, 0};
        for (int s = 0; s < 16; ++s) {
          const int sx = 4 * x + s % 4, sy = 4 * y + s / 4;  // in quarter pixels
          const int* colour = nullptr;
          static const int ground[3] = {235, 225, 200};
          for (const Shape& f : shapes) {
            const int x0 = 4 * f.x0, y0 = 4 * f.y0, x1 = 4 * f.x1, y1 = 4 * f.y1;
            bool in = sx >= x0 && sx < x1 && sy >= y0 && sy < y1;
            if (in && f.round) {
              const int64_t rx = x1 - x0, ry = y1 - y0, dx = 2 * sx - x0 - x1, dy = 2 * sy - y0 - y1;
              in = dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry;
            }
            if (in) colour = f.colour;
          }
          if (!colour) colour = ground;
          for (int k = 0; k < 3; ++k) sum[k] += colour[k];
        }
        for (int k = 0; k < 3; ++k) c[k] = (sum[k] + 8) / 16;
        // A band of gradient along the bottom, as a shaded floor.
        if (y >= h - h / 12)
          for (int k = 0; k < 3; ++k) c[k] = c[k] * (x + w) / (2 * w);
      } else {
        // Gradients over the frame, then the balls lit from the upper left.
        c[0] = 40 + 150 * x / w;
        c[1] = 60 + 120 * y / h;
        c[2] = 200 - 100 * (x + y) / (w + h);
        for (const Ball& b : balls) {
          const int64_t dx = x - b.x, dy = y - b.y, r2 = int64_t(b.r) * b.r, d2 = dx * dx + dy * dy;
          if (d2 >= r2) continue;
          const int64_t z = root(uint64_t(r2 - d2));
          // Light from the upper left, wrapped round to the back, and a highlight.
          const int64_t lit = ((-dx - dy + 14 * z / 10) * 255 / (2 * b.r) + 255) / 2;
          const int64_t spot = std::max<int64_t>(0, lit - 220) * 5;
          for (int k = 0; k < 3; ++k) c[k] = int(std::min<int64_t>(255, b.colour[k] * (30 + lit) / 285 + spot));
        }
        if (kind == Picture::noisy)
          for (int k = 0; k < 3; ++k) c[k] += int(next_random(seed) % 41) - 20;
      }
      uint8_t* p = rgb.data() + 3 * (size_t(y) * size_t(w) + size_t(x));
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::clamp(c[k], 0, 255));
    }
  }
  return rgb;
}

// The mean squared error per pixel, summed over red, green and blue, between two pictures.
inline double mean_squared_error(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = int(a[i]) - int(b[i]);
    sum += uint64_t(d * d);
  }
  return double(sum) / double(a.size() / 3);
}

}  // namespace mav::test
