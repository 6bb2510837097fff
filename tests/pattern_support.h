// Fixtures for the pattern tests: the pattern reader run in-process on bytes, PNG files put
// together by hand (stored deflate blocks, so any header can be written), and a photo-like
// true-colour picture.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>

#include "input/pattern_reader.h"
#include "tests/input_fixtures.h"
#include "tests/png_fixtures.h"

namespace mav::test {

// A run of the pattern reader on bytes, named "pattern.x".
struct PatternRun {
  MemConsole con;
  RunState r;
  explicit PatternRun(const Bytes& bytes) {
    r.out = file_console(con.f);
    r.opt.pname = "pattern.x";
    r.opt.pattern_file = 1;
    r.pat.pfile = file_of(bytes);
  }
  ~PatternRun() { std::fclose(r.pat.pfile); }
  PatternRun(const PatternRun&) = delete;
  PatternRun& operator=(const PatternRun&) = delete;
  // read_pattern; exit code, or -1 when it returned.
  int read() {
    return exit_code_of(r, [&] { read_pattern(r); });
  }
};

inline void put32be(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  put_be32(&b[b.size() - 4], v);
}

// A PNG of the given header whose IDAT holds `scanlines` (filter bytes included) as stored
// deflate blocks.
inline Bytes png_bytes(uint32_t w, uint32_t h, uint8_t colour_type, uint8_t depth, const Bytes& scanlines) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32be(ihdr, w);
  put32be(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
  append_chunk(out, "IHDR", ihdr);
  Bytes z{0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, scanlines.size() - at);
    z.push_back(at + n == scanlines.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                       static_cast<uint8_t>(~n >> 8)});
    z.insert(z.end(), scanlines.begin() + static_cast<long>(at), scanlines.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < scanlines.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : scanlines) a = (a + byte) % 65521, b = (b + a) % 65521;
  put32be(z, b << 16 | a);
  append_chunk(out, "IDAT", z);
  append_chunk(out, "IEND", {});
  return out;
}

// A 3 x 2 true-colour PNG: red, green, blue / green, (9, 9, 9), red.
inline Bytes small_png() {
  return png_bytes(3, 2, 2, 8, {0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 9, 9, 9, 255, 0, 0});
}

// small_png() with a text chunk before its pixels, its CRC broken when `damaged`.
inline Bytes png_with_text_chunk(bool damaged) {
  Bytes png = small_png(), text;
  const size_t after_header = 8 + 25;
  append_chunk(text, "tEXt", {'a', 0, 'b'});
  if (damaged) text.back() ^= 1;
  png.insert(png.begin() + after_header, text.begin(), text.end());
  return png;
}

// A grey PNG header of any size over a few bytes of pixels.
inline Bytes png_of_size(uint32_t w, uint32_t h) { return png_bytes(w, h, 0, 8, Bytes(16, 0)); }

// A photo-like picture: smooth light and colour over the frame, waves, and fine grain.
inline Bytes photo_rgb(uint16_t w, uint16_t h, uint32_t seed = 1) {
  Bytes rgb;
  rgb.reserve(size_t{w} * h * 3);
  std::mt19937 g(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      const double light = 0.5 + 0.35 * std::sin(6.0 * u + 2.0 * v) * std::cos(4.0 * v - u);
      const double c[3] = {light * (0.8 + 0.2 * u), light * (0.6 + 0.4 * v), light * (1.0 - 0.5 * u * v)};
      for (double k : c) {
        const double grain = double(g() % 21) - 10.0;
        rgb.push_back(static_cast<uint8_t>(std::clamp(k * 255.0 + grain, 0.0, 255.0)));
      }
    }
  }
  return rgb;
}

}  // namespace mav::test
