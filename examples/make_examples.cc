// Makes the example depth maps, the background pattern and the two tiled patterns shipped in
// examples/. Each picture is computed from its shape with + - * / and sqrt only (exactly rounded
// everywhere), so the files come out byte for byte the same on any machine, and each is written
// in a different form mav reads.
// Usage: make_examples <folder>   (writes the files into an existing folder)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A picture as one value per pixel, rows from the top.
struct Grid {
  int w = 0, h = 0;
  std::vector<uint16_t> v;
  Grid(int width, int height, uint16_t fill) : w(width), h(height), v(size_t(width) * size_t(height), fill) {}
  uint16_t& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

constexpr double pi = 3.14159265358979323846;

int round_half_up(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// sin and cos from their series after reduction to [-pi, pi]: only exactly rounded operations,
// so the knot is drawn the same everywhere.
double series_sin(double x) {
  while (x > pi) x -= 2 * pi;
  while (x < -pi) x += 2 * pi;
  double term = x, sum = x;
  for (int n = 1; n < 20; ++n) {
    term = -term * x * x / double((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
double series_cos(double x) { return series_sin(x + pi / 2); }

// ---- shapes -------------------------------------------------------------------------------

// A ball in front of a flat wall; 8-bit levels.
Grid sphere() {
  Grid g(320, 200, 24);
  const double cx = 160, cy = 100, radius = 88;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      double q = 1 - (dx * dx + dy * dy) / (radius * radius);
      if (q > 0) g.at(x, y) = uint16_t(round_half_up(80 + 175 * std::sqrt(q)));
    }
  return g;
}

// A ring facing the viewer before a wall that leans back towards the top; 16-bit samples.
Grid torus() {
  Grid g(200, 160, 0);
  const double cx = 100, cy = 80, ring = 48, tube = 24;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      double off = std::sqrt(dx * dx + dy * dy) - ring;
      double q = 1 - off * off / (tube * tube);
      if (q > 0)
        g.at(x, y) = uint16_t(round_half_up(16000 + 49535 * std::sqrt(q)));
      else
        g.at(x, y) = uint16_t(2000 + 60 * y);
    }
  return g;
}

// Three cards stacked nearer and nearer, over a wall sloping away to the left; 16-bit samples.
Grid planes() {
  Grid g(192, 128, 0);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) g.at(x, y) = uint16_t(1000 + 40 * x);
  struct Card {
    int x0, y0, x1, y1;
    uint16_t z;
  };
  const Card cards[] = {{16, 12, 112, 76, 20000}, {52, 34, 148, 98, 34000}, {88, 56, 180, 118, 48000}};
  for (const Card& c : cards)
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) g.at(x, y) = c.z;
  return g;
}

// Ripples spreading from the middle and dying away: slow, smooth slopes that 8 bits would
// cut into steps; 16-bit samples.
Grid ripple() {
  Grid g(240, 160, 0);
  const double cx = 120, cy = 80;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      double r = std::sqrt(dx * dx + dy * dy);
      g.at(x, y) = uint16_t(round_half_up(30000 + 18000 * series_cos(r / 9) / (1 + r / 30)));
    }
  return g;
}

// A trefoil knot drawn as a tube (balls along the curve, the nearest surface kept) on a background
// of depth 0, the one the adaptive background option moves; 8-bit levels.
Grid knot() {
  Grid g(320, 240, 0);
  const double cx = 160, cy = 120, unit = 34, tube = 13;
  const int steps = 3000;
  for (int i = 0; i < steps; ++i) {
    double t = 2 * pi * i / steps;
    double px = cx + unit * (series_sin(t) + 2 * series_sin(2 * t));
    double py = cy + unit * (series_cos(t) - 2 * series_cos(2 * t));
    double pz = 128 - 60 * series_sin(3 * t);
    for (int y = int(py - tube) - 1; y <= int(py + tube) + 1; ++y)
      for (int x = int(px - tube) - 1; x <= int(px + tube) + 1; ++x) {
        if (x < 0 || y < 0 || x >= g.w || y >= g.h) continue;
        double dx = x + 0.5 - px, dy = y + 0.5 - py;
        double q = 1 - (dx * dx + dy * dy) / (tube * tube);
        if (q <= 0) continue;
        int level = round_half_up(pz + 50 * std::sqrt(q));
        if (level > g.at(x, y)) g.at(x, y) = uint16_t(level);
      }
  }
  return g;
}

// Raised letters: "MAV" nearest, "3D" below it half way back; 8-bit levels.
const char* const* glyph(char c) {
  static const char* const m[7] = {"X...X", "XX.XX", "X.X.X", "X...X", "X...X", "X...X", "X...X"};
  static const char* const a[7] = {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"};
  static const char* const v[7] = {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."};
  static const char* const three[7] = {"XXXX.", "....X", "....X", ".XXX.", "....X", "....X", "XXXX."};
  static const char* const d[7] = {"XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX.."};
  static const char* const blank[7] = {".....", ".....", ".....", ".....", ".....", ".....", "....."};
  switch (c) {
    case 'M':
      return m;
    case 'A':
      return a;
    case 'V':
      return v;
    case '3':
      return three;
    case 'D':
      return d;
    default:
      return blank;
  }
}

void draw_text(Grid& g, const std::string& text, int top, int scale, uint16_t level) {
  int width = int(text.size()) * 6 * scale - scale;
  int left = (g.w - width) / 2;
  for (size_t k = 0; k < text.size(); ++k) {
    const char* const* rows = glyph(text[k]);
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx) {
        if (rows[gy][gx] != 'X') continue;
        int x0 = left + (int(k) * 6 + gx) * scale, y0 = top + gy * scale;
        for (int y = y0; y < y0 + scale; ++y)
          for (int x = x0; x < x0 + scale; ++x) g.at(x, y) = level;
      }
  }
}

Grid text() {
  Grid g(640, 480, 40);
  draw_text(g, "MAV", 48, 24, 220);
  draw_text(g, "3D", 264, 24, 130);
  return g;
}

// The generator behind the patterns' random discs: a 32-bit linear congruential step, and a
// number below n from its high bits.
struct Lcg {
  uint32_t state;
  uint32_t next(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 16) % n;
  }
};

// `count` overlapping discs of colours first .. first + colours - 1 and radii min_radius ..
// min_radius + radii - 1 at random places over a w x h picture of colour 0, wrapping round at
// its edges so that copies of it meet without a seam.
Grid discs(int w, int h, uint32_t seed, int count, int min_radius, uint32_t radii, uint16_t first, uint32_t colours) {
  Grid g(w, h, 0);
  Lcg rng{seed};
  for (int i = 0; i < count; ++i) {
    int px = int(rng.next(uint32_t(w))), py = int(rng.next(uint32_t(h))), radius = min_radius + int(rng.next(radii));
    uint16_t colour = uint16_t(first + rng.next(colours));
    for (int y = py - radius; y <= py + radius; ++y)
      for (int x = px - radius; x <= px + radius; ++x) {
        int dx = x - px, dy = y - py;
        if (dx * dx + dy * dy <= radius * radius) g.at((x + w) % w, (y + h) % h) = colour;
      }
  }
  return g;
}

// A background pattern: overlapping coloured discs, dense enough that every part has detail.
// Colour indices 0 to 63; the palette comes from pattern_palette().
Grid pattern() { return discs(320, 200, 12345, 2600, 2, 7, 0, 64); }

// 64 colours round the hue circle at four brightnesses, as red, green, blue bytes.
Bytes pattern_palette() {
  Bytes map;
  for (int i = 0; i < 64; ++i) {
    int hue = (i % 16) * 96;  // 0 to 1440 over six sextants of 256
    int bright = 255 - (i / 16) * 48;
    int sextant = hue / 256, f = hue % 256;
    int rgb[3];
    int up = f, down = 255 - f;
    const int table[6][3] = {{255, up, 0}, {down, 255, 0}, {0, 255, up}, {0, down, 255}, {up, 0, 255}, {255, 0, down}};
    for (int c = 0; c < 3; ++c) rgb[c] = table[sextant][c] * bright / 255;
    for (int c = 0; c < 3; ++c) map.push_back(uint8_t(rgb[c]));
  }
  return map;
}

// A small tile to repeat (-p): pebbles of seven earth colours on a dark one. Colour indices
// 0 to 7 into tile_palette().
Grid tile() { return discs(40, 32, 777, 90, 1, 4, 1, 7); }

Bytes tile_palette() {
  return {60,  42,  30, 150, 120, 90, 200, 180, 140, 110, 90,  60,
          170, 100, 60, 90,  110, 70, 230, 220, 200, 130, 130, 120};
}

// A photo-like true-colour picture: a close-up of shaded pebbles on dark soil, lit from the upper
// left, with fine grain; it wraps round at its edges. Thousands of colours, so mav reduces them
// to 256.
constexpr int photo_w = 96, photo_h = 80;
Bytes photo() {
  std::vector<double> rgb(size_t(photo_w) * photo_h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 52, rgb[i + 1] = 40, rgb[i + 2] = 30;
  Lcg rng{4242};
  for (int i = 0; i < 70; ++i) {
    const int px = int(rng.next(photo_w)), py = int(rng.next(photo_h)), radius = 5 + int(rng.next(8));
    const double base[3] = {120.0 + rng.next(110), 100.0 + rng.next(90), 70.0 + rng.next(80)};
    for (int y = py - radius; y <= py + radius; ++y)
      for (int x = px - radius; x <= px + radius; ++x) {
        const double dx = double(x - px) / radius, dy = double(y - py) / radius, q = 1 - dx * dx - dy * dy;
        if (q <= 0) continue;
        // Lambert shading of a dome: the light comes from the upper left and in front.
        const double light = 0.25 + 0.75 * (0.6 * std::sqrt(q) - 0.4 * dx - 0.4 * dy + 0.25);
        double* c = &rgb[3 * (size_t((y + photo_h) % photo_h) * photo_w + size_t((x + photo_w) % photo_w))];
        for (int k = 0; k < 3; ++k) c[k] = base[k] * (light < 0.15 ? 0.15 : light);
      }
  }
  Bytes out;
  for (double v : rgb) {
    const int level = round_half_up(v) + int(rng.next(17)) - 8;
    out.push_back(uint8_t(level < 0 ? 0 : level > 255 ? 255 : level));
  }
  return out;
}

// ---- file forms ---------------------------------------------------------------------------

void put16(Bytes& b, int v) {
  b.push_back(uint8_t(v & 0xFF));
  b.push_back(uint8_t((v >> 8) & 0xFF));
}

// The 18-byte TGA header; `top_down` sets the top-left origin bit of the descriptor.
Bytes tga_header(uint8_t type, int cmap_len, uint8_t cmap_bits, int w, int h, uint8_t bits, bool top_down) {
  Bytes b;
  b.push_back(0);                     // no ID field
  b.push_back(cmap_len > 0 ? 1 : 0);  // colour map type
  b.push_back(type);
  put16(b, 0);
  put16(b, cmap_len);
  b.push_back(cmap_bits);
  put16(b, 0);
  put16(b, 0);
  put16(b, w);
  put16(b, h);
  b.push_back(bits);
  b.push_back(top_down ? 0x20 : 0x00);
  return b;
}

// Rows in storage order: from the top, or from the bottom as most tools write TGA.
template <class F>
void for_rows(const Grid& g, bool top_down, F f) {
  for (int k = 0; k < g.h; ++k) f(top_down ? k : g.h - 1 - k);
}

// Type 3, 8-bit grey: the level is the pixel byte.
Bytes tga_grey(Grid& g, bool top_down) {
  Bytes b = tga_header(3, 0, 0, g.w, g.h, 8, top_down);
  for_rows(g, top_down, [&](int y) {
    for (int x = 0; x < g.w; ++x) b.push_back(uint8_t(g.at(x, y)));
  });
  return b;
}

// Type 2, 16 bits per pixel: the sample as a little-endian 16-bit number.
Bytes tga_16(Grid& g, bool top_down) {
  Bytes b = tga_header(2, 0, 0, g.w, g.h, 16, top_down);
  for_rows(g, top_down, [&](int y) {
    for (int x = 0; x < g.w; ++x) put16(b, g.at(x, y));
  });
  return b;
}

// Type 2, 24 bits per pixel, stored blue, green, red: red is the sample's high byte and green its
// low byte; blue (not part of the sample) repeats the high byte so the picture looks like its depth.
Bytes tga_24(Grid& g, bool top_down) {
  Bytes b = tga_header(2, 0, 0, g.w, g.h, 24, top_down);
  for_rows(g, top_down, [&](int y) {
    for (int x = 0; x < g.w; ++x) {
      uint16_t s = g.at(x, y);
      b.push_back(uint8_t(s >> 8));
      b.push_back(uint8_t(s & 0xFF));
      b.push_back(uint8_t(s >> 8));
    }
  });
  return b;
}

// Type 1, 8-bit indices into 256 grey 24-bit entries stored blue, green, red.
Bytes tga_mapped(Grid& g, bool top_down) {
  Bytes b = tga_header(1, 256, 24, g.w, g.h, 8, top_down);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) b.push_back(uint8_t(i));
  for_rows(g, top_down, [&](int y) {
    for (int x = 0; x < g.w; ++x) b.push_back(uint8_t(g.at(x, y)));
  });
  return b;
}

// Type 2, 24 bits per pixel from red, green, blue bytes, stored from the bottom.
Bytes tga_rgb(const Bytes& rgb, int w, int h) {
  Bytes b = tga_header(2, 0, 0, w, h, 24, false);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rgb.data() + 3 * (size_t(y) * size_t(w) + size_t(x));
      b.insert(b.end(), {p[2], p[1], p[0]});
    }
  return b;
}

void put32_be(Bytes& b, uint32_t v) {
  for (int k = 24; k >= 0; k -= 8) b.push_back(uint8_t(v >> k));
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void png_chunk(Bytes& b, const char* type, const Bytes& data) {
  put32_be(b, uint32_t(data.size()));
  const size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  put32_be(b, crc32_of(b.data() + start, b.size() - start));
}

// PNG, 16-bit grey, rows unfiltered in stored (uncompressed) deflate blocks: the bytes depend on
// no compression library.
Bytes png_grey16(Grid& g) {
  Bytes raw;
  for (int y = 0; y < g.h; ++y) {
    raw.push_back(0);  // filter type None
    for (int x = 0; x < g.w; ++x) {
      raw.push_back(uint8_t(g.at(x, y) >> 8));
      raw.push_back(uint8_t(g.at(x, y) & 0xFF));
    }
  }
  Bytes z = {0x78, 0x01};
  for (size_t i = 0; i < raw.size(); i += 65535) {
    const size_t n = raw.size() - i < 65535 ? raw.size() - i : 65535;
    z.push_back(i + n == raw.size() ? 1 : 0);  // the last block
    put16(z, int(n));
    put16(z, int(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + long(i), raw.begin() + long(i + n));
  }
  uint32_t a = 1, b2 = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b2 = (b2 + a) % 65521;
  }
  put32_be(z, b2 << 16 | a);
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32_be(ihdr, uint32_t(g.w));
  put32_be(ihdr, uint32_t(g.h));
  ihdr.insert(ihdr.end(), {16, 0, 0, 0, 0});  // 16 bits, grey, deflate, no filter choice, not interlaced
  png_chunk(b, "IHDR", ihdr);
  png_chunk(b, "IDAT", z);
  png_chunk(b, "IEND", {});
  return b;
}

// LZW codes packed from the lowest bit up.
struct BitPacker {
  Bytes bytes;
  uint32_t acc = 0;
  int count = 0;
  void put(uint32_t code, int width) {
    acc |= code << count;
    count += width;
    while (count >= 8) {
      bytes.push_back(uint8_t(acc & 0xFF));
      acc >>= 8;
      count -= 8;
    }
  }
  void flush() {
    if (count > 0) bytes.push_back(uint8_t(acc & 0xFF));
    acc = 0;
    count = 0;
  }
};

// GIF LZW: codes grow to 12 bits; when the table is full a clear code starts it again.
Bytes lzw_encode(const Bytes& pixels, int min_size) {
  const uint32_t clear = 1u << min_size, end = clear + 1;
  std::vector<uint16_t> child(4096u * 256u, 0);  // code of (prefix code, next byte); 0 = none yet
  BitPacker out;
  int width = min_size + 1;
  uint32_t free_ent = end + 1;
  out.put(clear, width);
  if (!pixels.empty()) {
    uint32_t cur = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
      size_t slot = size_t(cur) * 256 + pixels[i];
      if (child[slot] != 0) {
        cur = child[slot];
        continue;
      }
      out.put(cur, width);
      child[slot] = uint16_t(free_ent);
      // A reader widens its codes one entry later than it is made, so the new entry decides.
      if (free_ent >= (1u << width)) ++width;
      if (free_ent == 4095) {
        out.put(clear, width);
        std::fill(child.begin(), child.end(), uint16_t(0));
        width = min_size + 1;
        free_ent = end + 1;
      } else {
        ++free_ent;
      }
      cur = pixels[i];
    }
    out.put(cur, width);
  }
  out.put(end, width);
  out.flush();
  return out.bytes;
}

// GIF87a with one global colour map of 2^bits entries (red, green, blue) and one image.
Bytes gif(Grid& g, const Bytes& palette, int bits) {
  Bytes b = {'G', 'I', 'F', '8', '7', 'a'};
  put16(b, g.w);
  put16(b, g.h);
  b.push_back(uint8_t(0x80 | ((bits - 1) << 4) | (bits - 1)));
  b.push_back(0);  // background colour index
  b.push_back(0);  // aspect
  b.insert(b.end(), palette.begin(), palette.end());
  b.resize(13 + 3 * (size_t(1) << bits), 0);
  b.push_back(',');
  put16(b, 0);
  put16(b, 0);
  put16(b, g.w);
  put16(b, g.h);
  b.push_back(0);  // no local colour map, not interlaced
  int min_size = bits < 2 ? 2 : bits;
  b.push_back(uint8_t(min_size));
  Bytes pixels;
  for (uint16_t v : g.v) pixels.push_back(uint8_t(v));
  Bytes codes = lzw_encode(pixels, min_size);
  for (size_t i = 0; i < codes.size(); i += 255) {
    size_t n = codes.size() - i < 255 ? codes.size() - i : 255;
    b.push_back(uint8_t(n));
    b.insert(b.end(), codes.begin() + long(i), codes.begin() + long(i + n));
  }
  b.push_back(0);
  b.push_back(';');
  return b;
}

Bytes grey_palette() {
  Bytes map;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) map.push_back(uint8_t(i));
  return map;
}

bool write(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make_examples <folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  Grid s = sphere(), t = torus(), p = planes(), k = knot(), x = text(), bg = pattern(), small = tile(), w = ripple();
  struct Out {
    const char* name;
    Bytes bytes;
  };
  const Out outs[] = {
      {"sphere.tga", tga_grey(s, false)},  // 8-bit grey, stored from the bottom
      {"torus.tga", tga_16(t, true)},      // 16 bits per pixel
      {"planes.tga", tga_24(p, false)},    // 24 bits per pixel, stored from the bottom
      {"knot.tga", tga_mapped(k, true)},   // colour-mapped
      {"text.gif", gif(x, grey_palette(), 8)},
      {"pattern.gif", gif(bg, pattern_palette(), 6)},     // background pattern, the sphere's size
      {"tile.gif", gif(small, tile_palette(), 3)},        // a small tile to repeat
      {"photo.tga", tga_rgb(photo(), photo_w, photo_h)},  // a true-colour picture to repeat
      {"ripple.png", png_grey16(w)},                      // 16-bit grey PNG
  };
  for (const Out& o : outs)
    if (!write(dir + "/" + o.name, o.bytes)) {
      std::printf("could not write %s/%s\n", dir.c_str(), o.name);
      return 1;
    }
  return 0;
}
