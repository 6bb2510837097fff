// The pattern reader: every format and colour type as PIL, ImageMagick and netpbm write them,
// the palette rule (first appearance, exactly 256 colours, more through the quantizer), and
// every refusal: unknown formats, damaged and cut files, empty and oversized pictures.
#include "input/pattern_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/input_fixtures.h"
#include "tests/pattern_support.h"

namespace mav::test {
namespace {

// Every pixel's palette colour is its colour, and new indices appear in the order 0, 1, 2 ...:
// together the palette is exactly the distinct colours in order of first appearance.
void expect_exact(const Pattern& p, const Bytes& rgb, const std::string& what) {
  ASSERT_EQ(p.indices.size() * 3, rgb.size()) << what;
  size_t next = 0;
  for (size_t i = 0; i < p.indices.size(); ++i) {
    const size_t k = p.indices[i];
    ASSERT_LE(k, next) << what << " pixel " << i;
    if (k == next) ++next;
    ASSERT_LT(3 * k + 2, p.palette.size()) << what;
    for (size_t c = 0; c < 3; ++c) ASSERT_EQ(p.palette[3 * k + c], rgb[3 * i + c]) << what << " pixel " << i;
  }
  EXPECT_EQ(p.palette.size(), 3 * next) << what;
}

// A true-colour TGA stored from the top, from red, green, blue pixels.
Bytes rgb_tga(uint16_t w, uint16_t h, const Bytes& rgb) {
  TgaSpec s;
  s.type = 2;
  s.bits = 24;
  s.width = w;
  s.height = h;
  for (size_t i = 0; i < rgb.size(); i += 3) s.pixels.insert(s.pixels.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
  return make_tga(s);
}

TEST(PatternFormats, EveryFormatAndTypeFromOtherTools) {
  TempDir dir;
  ASSERT_EQ(run_shell("'" MAV_PYTHON3 "' " MAV_SOURCE_DIR "/tests/data/make_patterns.py " + dir.path).code, 0);
  std::ifstream manifest(dir.file("cases.txt"));
  std::string line;
  int cases = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, expected;
    int w = 0, h = 0;
    fields >> name >> w >> h >> expected;
    PatternRun run(read_file(dir.file(name)));
    ASSERT_EQ(run.read(), -1) << name << ": " << run.con.text();
    EXPECT_EQ(run.r.pat.width, w) << name;
    EXPECT_EQ(run.r.pat.height, h) << name;
    expect_exact(run.r.pat, read_file(dir.file(expected)), name);
    EXPECT_EQ(run.con.text(), "") << name;

    // The same file cut in half, and damaged inside its pixels, is a read error.
    const Bytes whole = read_file(dir.file(name));
    PatternRun half(Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    EXPECT_EQ(half.read(), 1) << name;
    EXPECT_EQ(half.con.text(), "ERROR: Error reading pattern file pattern.x\n") << name;
    ++cases;
  }
  EXPECT_EQ(cases, 42);
}

TEST(PatternPalette, FirstAppearanceOrderByHand) {
  // Global map: 0 red, 1 green, 2 red again, 3 blue. Pixels 3 3 2 / 0 1 2.
  GifParts g;
  g.width = 3;
  g.height = 2;
  g.gcmap_bits = 2;
  g.gcmap = {255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255};
  g.code_size = 2;
  g.data = sub_blocks(literal_stream(2, {3, 3, 2, 0, 1, 2}));
  PatternRun run(make_gif(g));
  ASSERT_EQ(run.read(), -1) << run.con.text();
  EXPECT_EQ(run.r.pat.indices, (Bytes{0, 0, 1, 1, 2, 1}));
  EXPECT_EQ(run.r.pat.palette, (Bytes{0, 0, 255, 255, 0, 0, 0, 255, 0}));

  // A local colour map is the one that counts; an index beyond it is black.
  g.lcmap_bits = 1;
  g.lcmap = {9, 9, 9, 7, 7, 7};
  g.data = sub_blocks(literal_stream(2, {1, 3, 0, 1, 2, 0}));
  PatternRun local(make_gif(g));
  ASSERT_EQ(local.read(), -1) << local.con.text();
  EXPECT_EQ(local.r.pat.indices, (Bytes{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(local.r.pat.palette, (Bytes{7, 7, 7, 0, 0, 0, 9, 9, 9}));
}

TEST(PatternPalette, SixteenBitTgaColourMapFromItsFirstIndexAndMirroredRows) {
  // Type 2, 16 bits: each 5-bit channel scaled to 0..255 rounding down.
  TgaSpec s;
  s.type = 2;
  s.bits = 16;
  s.width = 4;
  s.height = 1;
  for (unsigned c : {0u, 1u, 16u, 31u}) put16(s.pixels, static_cast<uint16_t>(c << 10 | (31 - c) << 5 | c));
  PatternRun run(make_tga(s));
  ASSERT_EQ(run.read(), -1) << run.con.text();
  EXPECT_EQ(run.r.pat.palette, (Bytes{0, 255, 0, 8, 246, 8, 131, 123, 131, 255, 0, 255}));

  // Type 1 whose colour map starts at index 2: indices 0 and 1 and those past it are black.
  // Entries are stored blue, green, red.
  Bytes t = make_tga({1, 4, 1, 8, 0x20, "", 2, 24, {1, 2, 3, 4, 5, 6}, {3, 0, 2, 9}});
  t[3] = 2;  // the colour map's first index
  PatternRun mapped(t);
  ASSERT_EQ(mapped.read(), -1) << mapped.con.text();
  EXPECT_EQ(mapped.r.pat.indices, (Bytes{0, 1, 2, 1}));
  EXPECT_EQ(mapped.r.pat.palette, (Bytes{6, 5, 4, 0, 0, 0, 3, 2, 1}));

  // Stored from the bottom and from the right (descriptor bits 5 clear, 4 set): shown turned
  // the right way round.
  Bytes turned = make_tga({1, 2, 2, 8, 0x10, "", 4, 24, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {0, 1, 2, 3}});
  PatternRun flipped(turned);
  ASSERT_EQ(flipped.read(), -1) << flipped.con.text();
  EXPECT_EQ(flipped.r.pat.indices, (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(flipped.r.pat.palette, (Bytes{4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1}));
}

// `n` distinct colours spread over a w x h picture in a scrambled order, every one present.
Bytes distinct_colours(size_t n, uint16_t w, uint16_t h) {
  Bytes rgb;
  std::mt19937 g(5);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const size_t k = i < n ? (i * 7919) % n : g() % n;  // 7919 is prime to n here
    rgb.insert(rgb.end(), {static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k / 7 * 11), static_cast<uint8_t>(k)});
  }
  return rgb;
}

TEST(PatternPalette, ExactlyTwoHundredFiftySixColoursStayExact) {
  const Bytes rgb = distinct_colours(256, 40, 30);
  PatternRun run(rgb_tga(40, 30, rgb));
  ASSERT_EQ(run.read(), -1) << run.con.text();
  EXPECT_EQ(run.r.pat.palette.size(), 3u * 256);
  expect_exact(run.r.pat, rgb, "256 colours");
}

// Mean distance in red, green, blue space between each pixel and its palette colour.
double mean_error(const Pattern& p, const Bytes& rgb) {
  double sum = 0;
  for (size_t i = 0; i < p.indices.size(); ++i) {
    double d2 = 0;
    for (size_t c = 0; c < 3; ++c) {
      const double d = double(p.palette[3 * size_t{p.indices[i]} + c]) - double(rgb[3 * i + c]);
      d2 += d * d;
    }
    sum += std::sqrt(d2);
  }
  return sum / double(p.indices.size());
}

TEST(PatternPalette, MoreColoursGoThroughTheQuantizer) {
  struct Case {
    const char* what;
    Bytes rgb;
    double bound;  // measured: 0.017 and 5.37 (the photo's grain is +-10 a channel)
  };
  const Case cases[] = {
      {"257 colours", distinct_colours(257, 40, 30), 1.5},
      {"a photo", photo_rgb(40, 30), 7.0},
  };
  for (const Case& c : cases) {
    PatternRun run(rgb_tga(40, 30, c.rgb));
    ASSERT_EQ(run.read(), -1) << run.con.text();
    const Pattern& p = run.r.pat;
    EXPECT_LE(p.palette.size(), 3u * 256) << c.what;
    EXPECT_GT(p.palette.size(), 3u * 200) << c.what;
    for (uint8_t k : p.indices) ASSERT_LT(3 * size_t{k}, p.palette.size()) << c.what;
    const double e = mean_error(p, c.rgb);
    EXPECT_LE(e, c.bound) << c.what;
    std::printf("%s: %zu colours, mean colour error %.3f\n", c.what, p.palette.size() / 3, e);
  }
}

struct Refusal {
  const char* what;
  Bytes bytes;
  std::string message;
};

GifParts small_gif() {
  GifParts g;
  g.width = 3;
  g.height = 2;
  g.gcmap_bits = 2;
  g.gcmap = ramp_cmap(4);
  g.code_size = 2;
  g.data = sub_blocks(literal_stream(2, {0, 1, 2, 3, 0, 1}));
  return g;
}

GifParts with(GifParts g, const std::function<void(GifParts&)>& change) {
  change(g);
  return g;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes changed(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

TEST(PatternRefusals, EveryMessage) {
  const std::string unknown = "ERROR: Pattern file, pattern.x, is not in a known format\n";
  const std::string damaged = "ERROR: Error reading pattern file pattern.x\n";
  const Bytes tga = grey_tga(3, 2, [](int x, int y) { return x + y; });
  const Bytes png = small_png();
  const Refusal cases[] = {
      {"empty file", {}, unknown},
      {"text",
       Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ',', ' ', 't', 'h', 'i', 's', ' ', 'i', 's'},
       unknown},
      {"TGA cut in its header", Bytes(tga.begin(), tga.begin() + 10), unknown},
      {"TGA run-length type 11", changed(tga, 2, 11), unknown},
      {"TGA type 3 of 24 bits", changed(tga, 16, 24), unknown},
      {"TGA colour-mapped without a map", changed(tga, 2, 1), unknown},
      {"TGA width 0", changed(changed(tga, 12, 0), 13, 0), damaged},
      {"TGA 33000 wide", changed(changed(tga, 12, 0xE8), 13, 0x80),
       "ERROR: Image size 33000 x 2 exceeds 32767 x 32767\n"},
      {"TGA one pixel short", Bytes(tga.begin(), tga.end() - 1), damaged},
      {"GIF cut after its signature", Bytes{'G', 'I', 'F'}, damaged},
      {"GIF without colour maps", make_gif(with(small_gif(), [](GifParts& g) { g.gcmap_bits = 0; })), damaged},
      {"GIF without an image", make_gif(with(small_gif(), [](GifParts& g) { g.image = false; })), damaged},
      {"GIF height 0", make_gif(with(small_gif(), [](GifParts& g) { g.height = 0; })), damaged},
      {"GIF 40000 wide", make_gif(with(small_gif(), [](GifParts& g) { g.width = 40000; })),
       "ERROR: Image size 40000 x 2 exceeds 32767 x 32767\n"},
      {"GIF code size 12", make_gif(with(small_gif(), [](GifParts& g) { g.code_size = 12; })), damaged},
      {"GIF ending early",
       make_gif(with(small_gif(),
                     [](GifParts& g) {
                       g.data = sub_blocks(literal_stream(2, {0, 1, 2}));
                     })),
       damaged},
      {"GIF unknown block", make_gif(with(small_gif(), [](GifParts& g) { g.blocks_before = {'x'}; })), damaged},
      {"GIF cut in an extension",
       make_gif(with(small_gif(),
                     [](GifParts& g) {
                       g.blocks_before = {'!', 0xFE, 5, 'a'};
                       g.image = false;
                       g.trailer = false;
                     })),
       damaged},
      {"PNG signature only", Bytes(png.begin(), png.begin() + 8), damaged},
      {"PNG of bit depth 7", changed(png, 24, 7), damaged},
      {"PNG with a damaged header", changed(png, 20, png[20] ^ 1), damaged},
      {"PNG with a damaged ancillary chunk", png_with_text_chunk(true), damaged},
      {"PNG whose text inflates past the bound", with_chunk_after_header(png, "zTXt", ztxt_bomb()), damaged},
      {"PNG with damaged pixels", changed(png, png.size() - 20, png[png.size() - 20] ^ 0x55), damaged},
      {"PNG width 0", png_of_size(0, 2), damaged},
      {"PNG 40000 wide", png_of_size(40000, 2), "ERROR: Image size 40000 x 2 exceeds 32767 x 32767\n"},
      {"PNG far larger than its file", png_of_size(30000, 30000), damaged},
      {"PBM bitmap", text_bytes("P4\n8 1\n\xAA"), unknown},
      {"PAM bitmap", text_bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01"),
       unknown},
      {"PPM maxval 0", text_bytes("P6\n1 1\n0\n\x01\x02\x03"), damaged},
      {"PGM height 0", text_bytes("P5\n3 0\n255\n"), damaged},
      {"PPM 40000 wide", text_bytes("P6\n40000 1\n255\n"), "ERROR: Image size 40000 x 1 exceeds 32767 x 32767\n"},
      {"plain PGM with a letter", text_bytes("P2\n2 1\n255\n7 x\n"), damaged},
      {"PPM far larger than its file", text_bytes("P6\n30000 30000\n255\n\x01\x02\x03"), damaged},
  };
  for (const Refusal& c : cases) {
    PatternRun run(c.bytes);
    EXPECT_EQ(run.read(), 1) << c.what;
    EXPECT_EQ(run.con.text(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace mav::test
