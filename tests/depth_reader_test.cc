// The depth map reader: TGA and GIF depth maps written by ImageMagick, netpbm and giflib read
// back as the samples their pixels widen to, rows top first; the worked sample examples;
// the depth range scan; TGA rows stored right to left and colour maps from a first index;
// rows wider than the read block and files cut inside the pixel data; and every refusal with
// its messages in order, in-process and through the built program.
#include "input/depth_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/input_fixtures.h"

namespace mav::test {
namespace {

// --- pictures with known pixels, written by independent tools -----------------------------

struct Picture {
  int w = 0, h = 0, channels = 1, maxval = 255;
  std::vector<uint8_t> px;  // rows top first, `channels` bytes per pixel
  uint8_t at(int x, int y, int c) const { return px[static_cast<size_t>((y * w + x) * channels + c)]; }
};

Picture random_picture(int w, int h, int channels, int colours, uint32_t seed) {
  Picture p{w, h, channels, 255, {}};
  std::vector<uint8_t> palette = random_pixels(static_cast<size_t>(colours * channels), 256, seed);
  std::vector<uint8_t> pick = random_pixels(static_cast<size_t>(w * h), colours, seed + 1);
  for (uint8_t k : pick)
    for (int c = 0; c < channels; ++c) p.px.push_back(palette[static_cast<size_t>(k * channels + c)]);
  return p;
}

void write_pnm(const std::string& path, const Picture& p) {
  std::string head = (p.channels == 1 ? "P5 " : "P6 ") + std::to_string(p.w) + " " + std::to_string(p.h) + " 255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), p.px.begin(), p.px.end());
  write_file(path, b);
}

// A P5 or P6 file with maxval 255, as netpbm writes it.
Picture parse_pnm(const Bytes& b) {
  Picture p;
  size_t i = 0;
  auto number = [&] {
    while (i < b.size() && (isspace(b[i]) || b[i] == '#')) {
      if (b[i] == '#')
        while (i < b.size() && b[i] != '\n') ++i;
      else
        ++i;
    }
    int v = 0;
    while (i < b.size() && isdigit(b[i])) v = v * 10 + (b[i++] - '0');
    return v;
  };
  if (b.size() < 2 || b[0] != 'P') return p;
  p.channels = b[1] == '6' ? 3 : 1;
  i = 2;
  p.w = number();
  p.h = number();
  p.maxval = number();
  ++i;
  p.px.assign(b.begin() + static_cast<long>(std::min(i, b.size())), b.end());
  return p;
}

// The samples the design's widening gives for a picture, for each way of storing it.
enum class Widen { grey, rgb24, red_mapped };
std::vector<uint16_t> widened(const Picture& p, Widen how, bool negative = false) {
  std::vector<uint16_t> v;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      uint16_t s = 0;
      if (how == Widen::grey) s = static_cast<uint16_t>(p.at(x, y, 0) << 8);
      if (how == Widen::rgb24) s = static_cast<uint16_t>(p.at(x, y, 0) << 8 | p.at(x, y, 1));
      if (how == Widen::red_mapped) s = static_cast<uint16_t>(p.at(x, y, 0) * 257);
      v.push_back(negative ? static_cast<uint16_t>(65535 - s) : s);
    }
  return v;
}

class DepthReaderTools : public ::testing::Test {
 protected:
  TempDir dir;
  Picture grey = random_picture(13, 7, 1, 256, 11);
  Picture colour = random_picture(11, 6, 3, 1000, 21);
  Picture few = random_picture(9, 10, 3, 14, 31);
  void SetUp() override {
    write_pnm(dir.file("grey.pgm"), grey);
    write_pnm(dir.file("colour.ppm"), colour);
    write_pnm(dir.file("few.ppm"), few);
  }
  const Picture& source(const std::string& name) { return name == "grey" ? grey : name == "colour" ? colour : few; }
  Bytes make(const std::string& command, const std::string& out) {
    ProcResult p = run_shell("cd " + dir.path + " && " + command);
    EXPECT_EQ(p.code, 0) << command << ": " << p.err;
    return read_file(dir.file(out));
  }
  // The picture as netpbm's TGA reader shows it, top row first.
  Picture shown(const std::string& tga) {
    ProcResult p = run_shell("tgatoppm " + dir.file(tga));
    EXPECT_EQ(p.code, 0) << p.err;
    return parse_pnm(Bytes(p.out.begin(), p.out.end()));
  }
  static Picture flipped(const Picture& p) {
    Picture f = p;
    size_t row = static_cast<size_t>(p.w * p.channels);
    for (int y = 0; y < p.h; ++y)
      std::copy_n(p.px.begin() + static_cast<long>(row) * (p.h - 1 - y), row,
                  f.px.begin() + static_cast<long>(row) * y);
    return f;
  }
};

TEST_F(DepthReaderTools, TgaFilesReadAsTheirPixelsWiden) {
  // The reference for what each file shows is netpbm's tgatoppm. ImageMagick 6 stores the
  // rows of a picture read from a PNM top row first while leaving the origin bit at the
  // bottom, so its files show the source upside down; netpbm's show it the right way up.
  struct Case {
    const char* command;
    const char* source;
    Widen how;
    uint8_t descriptor;  // expected origin bit
    bool shows_flipped;  // the file shows the source upside down
    int16_t tag_match;
  } cases[] = {
      {"convert grey.pgm -compress none out.tga", "grey", Widen::grey, 0x00, true, 0},
      {"convert grey.pgm -orient TopLeft -compress none out.tga", "grey", Widen::grey, 0x20, false, 0},
      {"convert colour.ppm -type TrueColor -compress none out.tga", "colour", Widen::rgb24, 0x00, true, 0},
      {"convert colour.ppm -orient TopLeft -compress none out.tga", "colour", Widen::rgb24, 0x20, false, 0},
      {"convert few.ppm -type Palette -compress none out.tga", "few", Widen::red_mapped, 0x00, true, 0},
      {"convert few.ppm -type Palette -orient TopLeft out.tga", "few", Widen::red_mapped, 0x20, false, 0},
      {"pamtotga -mono -norle -name=Zorvane_depth grey.pgm > out.tga", "grey", Widen::grey, 0x00, false, 1},
      {"pamtotga -rgb -norle -name=scene colour.ppm > out.tga", "colour", Widen::rgb24, 0x00, false, 0},
      {"pamtotga -cmap -norle -name=Zorvan few.ppm > out.tga", "few", Widen::red_mapped, 0x00, false, 0},
      {"pamtotga -cmap -norle few.ppm > out.tga", "few", Widen::red_mapped, 0x00, false, 0},
  };
  for (const auto& c : cases) {
    Bytes file = make(c.command, "out.tga");
    ASSERT_GE(file.size(), 18u) << c.command;
    ASSERT_EQ(file[17] & 0x20, c.descriptor) << c.command;
    Picture ref = shown("out.tga");
    const Picture& src = source(c.source);
    ASSERT_EQ(c.shows_flipped ? flipped(src).px : src.px, c.how == Widen::grey ? [&] {
      std::vector<uint8_t> g;
      for (size_t i = 0; i < ref.px.size(); i += 3) g.push_back(ref.px[i]);
      return g;
    }() : ref.px) << c.command;
    for (bool negative : {false, true}) {
      DepthRun run(file, [&](Settings& s) { s.direction = negative ? 1 : 0; });
      ASSERT_EQ(run.header(), -1) << c.command << "\n" << run.con.text();
      EXPECT_EQ(run.con.text(), "scanning TGA input for depth ranges\n") << c.command;
      EXPECT_EQ(run.r.xres, ref.w);
      EXPECT_EQ(run.r.yres, ref.h);
      EXPECT_EQ(run.r.tag_match, c.tag_match) << c.command;
      EXPECT_EQ(run.r.in.iorder.from_top, c.descriptor != 0);
      std::vector<uint16_t> samples;
      ASSERT_EQ(run.rows(samples), -1) << c.command << "\n" << run.con.text();
      std::vector<uint16_t> expect = widened(ref, c.how, negative);
      EXPECT_EQ(samples, expect) << c.command << (negative ? " negative" : "");
      EXPECT_EQ(run.r.zmin, *std::min_element(expect.begin(), expect.end()));
      EXPECT_EQ(run.r.zmax, *std::max_element(expect.begin(), expect.end()));
    }
  }
}

TEST_F(DepthReaderTools, SixteenBitTgaIsTheLittleEndianPixel) {
  // ImageMagick stores 5 bits each of red, green and blue (blue lowest); the sample is the
  // stored 16-bit number, so its fields are what tgatoppm shows (with maxval 31).
  Bytes file = make("convert colour.ppm -depth 5 -compress none out.tga", "out.tga");
  ASSERT_EQ(file[2], 2);
  ASSERT_EQ(file[16], 16);
  Picture ref = shown("out.tga");
  ASSERT_EQ(ref.maxval, 31);
  DepthRun run(file);
  ASSERT_EQ(run.header(), -1) << run.con.text();
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1);
  ASSERT_EQ(samples.size(), static_cast<size_t>(ref.w * ref.h));
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) {
      uint16_t s = samples[static_cast<size_t>(y * ref.w + x)];
      for (int c = 0; c < 3; ++c) {
        int field = (s >> (10 - 5 * c)) & 31;
        EXPECT_EQ(field, ref.at(x, y, c)) << x << "," << y << " channel " << c;
      }
    }
}

TEST_F(DepthReaderTools, TgaRefusalsFromTools) {
  struct Case {
    const char* command;
    std::string message;
  } cases[] = {
      // netpbm writes a grey colour map with 8-bit entries, and 15-bit entries on request.
      {"pamtotga -cmap -norle grey.pgm > out.tga", "ERROR: Color maps entries must be 16 or 24 bits, not: 8\n"},
      {"pamtotga -cmap16 -norle few.ppm > out.tga", "ERROR: Color maps entries must be 16 or 24 bits, not: 15\n"},
      {"convert grey.pgm -compress RLE out.tga", "ERROR: Unsupported Targa type: 11\n"},
      {"convert colour.ppm -compress RLE out.tga", "ERROR: Unsupported Targa type: 10\n"},
      {"convert colour.ppm -alpha on -channel A -evaluate set 50% -compress none out.tga",
       "ERROR: Unsupported Targa type: 2\n"},
  };
  for (const auto& c : cases) {
    DepthRun run(make(c.command, "out.tga"));
    EXPECT_EQ(run.header(), 1) << c.command;
    EXPECT_EQ(run.con.text(), c.message) << c.command;
  }
}

// Red of each pixel's global colour map entry, as giflib reads the file (display order).
std::vector<uint16_t> giflib_reds(const std::string& path, bool negative) {
  std::vector<uint16_t> v;
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (!g) return v;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0 && g->SColorMap) {
    const SavedImage& im = g->SavedImages[0];
    for (int i = 0; i < im.ImageDesc.Width * im.ImageDesc.Height; ++i) {
      uint16_t s = static_cast<uint16_t>(g->SColorMap->Colors[im.RasterBits[i]].Red * 257);
      v.push_back(negative ? static_cast<uint16_t>(65535 - s) : s);
    }
  }
  DGifCloseFile(g, &err);
  return v;
}

TEST_F(DepthReaderTools, GifFilesReadThroughTheirGlobalMap) {
  // The reference is giflib reading the same file; where the tool kept every colour exactly
  // (`exact`) it is also the source picture.
  struct Case {
    const char* command;
    const char* source;
    bool exact;
  } cases[] = {
      {"convert few.ppm GIF87:out.gif", "few", true},
      {"convert few.ppm out.gif", "few", true},
      {"convert few.ppm -interlace GIF out.gif", "few", true},
      {"convert few.ppm -interlace GIF GIF87:out.gif", "few", true},
      {"convert few.ppm -comment 'a depth map' -interlace none out.gif", "few", true},
      {"convert grey.pgm -interlace GIF out.gif", "grey", false},
      {"convert colour.ppm -colors 4 out.gif", "colour", false},
      {"pamtogif few.ppm > out.gif", "few", true},
      {"pamtogif -interlace grey.pgm > out.gif", "grey", true},
  };
  for (const auto& c : cases) {
    Bytes file = make(c.command, "out.gif");
    for (bool negative : {false, true}) {
      std::vector<uint16_t> ref = giflib_reds(dir.file("out.gif"), negative);
      if (c.exact) ASSERT_EQ(ref, widened(source(c.source), Widen::red_mapped, negative)) << c.command;
      DepthRun run(file, [&](Settings& s) { s.direction = negative ? 1 : 0; });
      ASSERT_EQ(run.header(), -1) << c.command << "\n" << run.con.text();
      EXPECT_EQ(run.con.text(), "scanning GIF input for depth ranges\n") << c.command;
      std::vector<uint16_t> samples;
      ASSERT_EQ(run.rows(samples), -1) << c.command << "\n" << run.con.text();
      EXPECT_EQ(samples, ref) << c.command;
      EXPECT_EQ(run.r.tag_match, 0);
    }
  }
}

TEST(DepthReaderGiflib, InterlacedAndPlainImagesComeTopRowFirst) {
  TempDir dir;
  for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 12, 17, 33}) {
    for (bool interlaced : {false, true}) {
      GiflibImage im;
      im.width = 6;
      im.height = h;
      im.bits = 3;
      im.interlaced = interlaced;
      im.pixels = random_pixels(static_cast<size_t>(6 * h), 8, static_cast<uint32_t>(h));
      std::string path = dir.file("i.gif");
      ASSERT_TRUE(giflib_write(path, im));
      GiflibPixels ref = giflib_read(path);
      ASSERT_TRUE(ref.ok);
      DepthRun run(read_file(path));
      ASSERT_EQ(run.header(), -1) << run.con.text();
      std::vector<uint16_t> samples;
      ASSERT_EQ(run.rows(samples), -1) << run.con.text();
      std::vector<uint16_t> expect;
      for (uint8_t k : ref.pixels) expect.push_back(static_cast<uint16_t>(k * 257));  // ramp map: red = index
      EXPECT_EQ(samples, expect) << "height " << h << (interlaced ? " interlaced" : "");
    }
  }
}

TEST(DepthReaderGiflib, LocalMapAndCommentPlayNoPart) {
  TempDir dir;
  GiflibImage im;
  im.width = 20;
  im.height = 9;
  im.bits = 4;
  im.pixels = random_pixels(180, 16, 5);
  im.local_cmap = Bytes(48, 0xEE);
  im.comment = "made by giflib";
  std::string path = dir.file("l.gif");
  ASSERT_TRUE(giflib_write(path, im));
  Bytes file = read_file(path);
  ASSERT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  DepthRun run(file);
  ASSERT_EQ(run.header(), -1) << run.con.text();
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1);
  std::vector<uint16_t> expect;
  for (uint8_t k : im.pixels) expect.push_back(static_cast<uint16_t>(k * 257));
  EXPECT_EQ(samples, expect);
}

// --- worked examples, built byte by byte ----------------------------------------------------

uint16_t first_sample(const Bytes& file, int16_t direction = 0) {
  DepthRun run(file, [&](Settings& s) { s.direction = direction; });
  EXPECT_EQ(run.header(), -1) << run.con.text();
  std::vector<uint16_t> samples;
  EXPECT_EQ(run.rows(samples), -1) << run.con.text();
  return samples.empty() ? 0 : samples[0];
}

Bytes one_pixel_tga(uint8_t type, uint8_t bits, Bytes pixel, uint8_t cmap_bits = 0, Bytes cmap = {}) {
  TgaSpec t;
  t.type = type;
  t.width = t.height = 1;
  t.bits = bits;
  t.cmap_bits = cmap_bits;
  t.cmap_len = static_cast<uint16_t>(cmap_bits ? cmap.size() / (cmap_bits / 8) : 0);
  t.cmap = cmap;
  t.pixels = pixel;
  return make_tga(t);
}

// The file with its colour map's first entry index (header bytes 3-4) set to `first`.
Bytes with_map_first(Bytes tga, uint16_t first) {
  tga[3] = static_cast<uint8_t>(first & 0xFF);
  tga[4] = static_cast<uint8_t>(first >> 8);
  return tga;
}

Bytes one_pixel_gif(uint8_t index, int cmap_bits = 1, Bytes cmap = {}) {
  GifParts g;
  g.width = g.height = 1;
  g.gcmap_bits = cmap_bits;
  g.gcmap = cmap;
  g.code_size = 2;
  g.data = sub_blocks(pack_codes({{4, 3}, {index, 3}, {5, 3}}));
  return make_gif(g);
}

TEST(DepthReaderSamples, WorkedExamples) {
  struct Case {
    const char* what;
    Bytes file;
    int16_t direction;
    uint16_t sample;
  } cases[] = {
      {"24-bit pixel 16, 52, 1", one_pixel_tga(2, 24, {16, 52, 1}), 0, 308},
      {"24-bit pixel, negative", one_pixel_tga(2, 24, {16, 52, 1}), 1, 65535 - 308},
      {"16-bit pixel 52, 1", one_pixel_tga(2, 16, {52, 1}), 0, 308},
      {"grey 0xFF", one_pixel_tga(3, 8, {0xFF}), 0, 0xFF00},
      {"grey 0xFF, negative", one_pixel_tga(3, 8, {0xFF}), 1, 0x00FF},
      {"24-bit map entry, red (third byte) 0xFF", one_pixel_tga(1, 8, {1}, 24, {0, 0, 0, 1, 2, 0xFF}), 0, 0xFFFF},
      {"24-bit map entry 0x12 in red", one_pixel_tga(1, 8, {1}, 24, {0, 0, 0, 0xAA, 0xBB, 0x12}), 0, 0x1212},
      {"16-bit map entry, first byte", one_pixel_tga(1, 8, {2}, 16, {0, 0, 0, 0, 0x34, 0x99}), 0, 0x3434},
      {"index beyond a 24-bit map", one_pixel_tga(1, 8, {2}, 24, {1, 1, 1, 2, 2, 2}), 0, 0},
      {"index beyond a 16-bit map, negative", one_pixel_tga(1, 8, {5}, 16, {9, 9}), 1, 65535},
      {"type 2 with a colour map", one_pixel_tga(2, 24, {16, 52, 1}, 24, {7, 7, 7}), 0, 308},
      {"index 2, a map from index 2", with_map_first(one_pixel_tga(1, 8, {2}, 24, {1, 2, 3}), 2), 0, 0x0303},
      {"index 1, below a map from index 2", with_map_first(one_pixel_tga(1, 8, {1}, 24, {1, 2, 3}), 2), 0, 0},
      {"index 3, past a map of one entry from index 2, negative",
       with_map_first(one_pixel_tga(1, 8, {3}, 24, {1, 2, 3}), 2), 1, 65535},
      {"index 6, 16-bit entries from index 5", with_map_first(one_pixel_tga(1, 8, {6}, 16, {0x11, 1, 0x22, 2}), 5), 0,
       0x2222},
      {"GIF entry red 0xFF", one_pixel_gif(1, 1, {0, 0, 0, 0xFF, 1, 2}), 0, 0xFFFF},
      {"GIF entry red 0x40, negative", one_pixel_gif(1, 1, {0, 0, 0, 0x40, 1, 2}), 1, 65535 - 0x4040},
      {"GIF index beyond the map", one_pixel_gif(3, 1, {9, 9, 9, 9, 9, 9}), 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(first_sample(c.file, c.direction), c.sample) << c.what;
}

TEST(DepthReaderSamples, TagMatch) {
  struct Case {
    std::string id;
    int16_t tag;
  } cases[] = {
      {"Zorvane", 1}, {"Zorvane renderer 2.1", 1},     {"Zorvan", 0},
      {"zorvane", 0}, {std::string("Zorv\0ne", 7), 0}, {"XZorvane", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    TgaSpec t;
    t.width = t.height = 1;
    t.id = c.id;
    t.pixels = {0};
    DepthRun run(make_tga(t));
    ASSERT_EQ(run.header(), -1);
    EXPECT_EQ(run.r.tag_match, c.tag) << c.id;
  }
}

// --- depth range scan and rows -------------------------------------------------------------

Bytes grey_tga(uint16_t w, uint16_t h, const Bytes& px, uint8_t descriptor = 0x20) {
  TgaSpec t;
  t.width = w;
  t.height = h;
  t.descriptor = descriptor;
  t.pixels = px;
  return make_tga(t);
}

TEST(DepthReaderScan, AdaptiveBackgroundLeavesOutTheValueItWillReplace) {
  // Samples 0, 25600, 51200 (grey 0, 100, 200), or tagged 16-bit samples with 65535.
  Bytes grey = grey_tga(3, 1, {0, 100, 200});
  TgaSpec tagged;
  tagged.type = 2;
  tagged.bits = 16;
  tagged.width = 3;
  tagged.height = 1;
  tagged.descriptor = 0x20;
  tagged.id = "Zorvane";
  tagged.pixels = {0xFF, 0xFF, 0x00, 0x10, 0x00, 0x20};  // 65535, 0x1000, 0x2000
  struct Case {
    const char* what;
    Bytes file;
    int16_t adapt, direction;
    int32_t zmin, zmax;
  } cases[] = {
      {"off", grey, 0, 0, 0, 51200},
      {"positive: 0 left out", grey, 4, 0, 25600, 51200},
      {"negative: 65535 left out", grey, 4, 1, 65535 - 51200, 65535 - 25600},
      {"negative without adapt", grey, 0, 1, 65535 - 51200, 65535},
      {"tagged: 65535 left out", make_tga(tagged), 2, 0, 0x1000, 0x2000},
      {"tagged negative: 0 left out", make_tga(tagged), 2, 1, 65535 - 0x2000, 65535 - 0x1000},
      {"every sample left out", grey_tga(2, 1, {0, 0}), 1, 0, 65536, 0},
      {"width 0", grey_tga(0, 5, {}), 0, 0, 65536, 0},
      {"height 0", grey_tga(5, 0, {}), 0, 0, 65536, 0},
  };
  for (const auto& c : cases) {
    DepthRun run(c.file, [&](Settings& s) {
      s.adapt = c.adapt;
      s.direction = c.direction;
    });
    ASSERT_EQ(run.header(), -1) << c.what << run.con.text();
    EXPECT_EQ(run.r.zmin, c.zmin) << c.what;
    EXPECT_EQ(run.r.zmax, c.zmax) << c.what;
  }
}

TEST(DepthReaderScan, RowsTakeTheAdaptiveReplacement) {
  DepthRun run(grey_tga(4, 1, {0, 100, 0, 200}), [](Settings& s) { s.adapt = 4; });
  ASSERT_EQ(run.header(), -1);
  // zmin 25600, zmax 51200: newval = 25600 - 25600 / 4 = 19200.
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1);
  EXPECT_EQ(samples, (std::vector<uint16_t>{19200, 25600, 19200, 51200}));

  // A negative newval goes in as its low 16 bits.
  DepthRun neg(grey_tga(2, 1, {0, 255}), [](Settings& s) { s.adapt = 1; });
  ASSERT_EQ(neg.header(), -1);
  neg.r.oldval = 0;
  neg.r.newval = -5;
  neg.r.depths.assign(2, 0);
  read_data_line(neg.r, 2);
  EXPECT_EQ(neg.r.depths, (std::vector<uint16_t>{65531, 65280}));
}

TEST(DepthReaderScan, BottomUpTgaRowsComeTopFirst) {
  // Stored rows 0, 1, 2 from the bottom: the top row is the last stored.
  for (uint8_t bits : {8, 16, 24}) {
    TgaSpec t;
    t.type = bits == 8 ? 3 : 2;
    t.bits = bits;
    t.width = 2;
    t.height = 3;
    t.descriptor = 0;
    size_t bytes = bits / 8u;
    for (int row = 0; row < 3; ++row)
      for (int x = 0; x < 2; ++x)
        for (size_t b = 0; b < bytes; ++b) t.pixels.push_back(static_cast<uint8_t>(10 * row + x));
    DepthRun run(make_tga(t));
    ASSERT_EQ(run.header(), -1);
    EXPECT_FALSE(run.r.in.iorder.from_top);
    std::vector<uint16_t> samples;
    ASSERT_EQ(run.rows(samples), -1);
    std::vector<uint16_t> expect;
    for (int row = 2; row >= 0; --row)
      for (int x = 0; x < 2; ++x) {
        uint8_t v = static_cast<uint8_t>(10 * row + x);
        expect.push_back(static_cast<uint16_t>(v << 8 | (bits == 8 ? 0 : v)));
      }
    EXPECT_EQ(samples, expect) << int{bits};
  }
}

// --- TGA storage orders and colour map origins ---------------------------------------------
// A picture stored right to left, or with a colour map that starts past index 0, reads as the
// same picture stored the ordinary way (from the top, left to right, map from index 0), and
// as PIL shows it.

// `t` with its pixels taken from `px` (w x h pixels of t.bits / 8 bytes, display order: top row
// first, each row from the left), stored in the order its descriptor says.
Bytes stored_tga(TgaSpec t, const Bytes& px) {
  const size_t bytes = t.bits / 8u, w = t.width, h = t.height;
  const bool from_top = (t.descriptor & 0x20) != 0, from_right = (t.descriptor & 0x10) != 0;
  t.pixels.clear();
  for (size_t s = 0; s < h; ++s)
    for (size_t i = 0; i < w; ++i) {
      const size_t y = from_top ? s : h - 1 - s, x = from_right ? w - 1 - i : i;
      const auto at = px.begin() + static_cast<long>((y * w + x) * bytes);
      t.pixels.insert(t.pixels.end(), at, at + static_cast<long>(bytes));
    }
  return make_tga(t);
}

// Red, green and blue of each pixel of an image file as PIL shows it, rows top first.
Bytes pil_rgb(const std::string& path) {
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "sys.stdout.write(' '.join(str(c) for p in Image.open(sys.argv[1]).convert('RGB')"
      ".getdata() for c in p))\n";
  ProcResult p = run_shell("/usr/bin/python3 - '" + path + "' <<'EOF'\n" + script + "EOF\n");
  EXPECT_EQ(p.code, 0) << p.err;
  Bytes out;
  std::istringstream in(p.out);
  for (int v; in >> v;) out.push_back(static_cast<uint8_t>(v));
  return out;
}

struct TgaReading {
  int code = 0;
  std::vector<uint16_t> samples;
  int32_t zmin = 0, zmax = 0;
  bool operator==(const TgaReading&) const = default;
};
TgaReading read_tga_samples(const Bytes& file, int16_t direction, int16_t adapt) {
  DepthRun run(file, [&](Settings& s) {
    s.direction = direction;
    s.adapt = adapt;
  });
  TgaReading t;
  t.code = run.header();
  t.zmin = run.r.zmin;
  t.zmax = run.r.zmax;
  if (t.code == -1) t.code = run.rows(t.samples);
  return t;
}

TEST(DepthReaderTgaOrder, RightToLeftRowsReadLeftToRight) {
  TempDir dir;
  // 13 x 5, every kind of pixel: grey, 16 and 24 bits, colour-mapped (24-bit entries).
  struct Kind {
    const char* what;
    uint8_t type, bits;
    // The sample of a pixel as PIL shows it (red, green, blue); nullptr: not comparable (PIL
    // shows 16-bit pixels as scaled 5-bit channels).
    uint16_t (*sample)(const uint8_t* rgb);
  } kinds[] = {
      {"grey", 3, 8, [](const uint8_t* c) { return static_cast<uint16_t>(c[0] << 8); }},
      {"16 bits", 2, 16, nullptr},
      {"24 bits", 2, 24, [](const uint8_t* c) { return static_cast<uint16_t>(c[0] << 8 | c[1]); }},
      {"mapped", 1, 8, [](const uint8_t* c) { return static_cast<uint16_t>(c[0] * 257); }},
  };
  for (const Kind& k : kinds) {
    TgaSpec t;
    t.type = k.type;
    t.bits = k.bits;
    t.width = 13;
    t.height = 5;
    if (k.type == 1) {
      t.cmap_bits = 24;
      t.cmap_len = 256;
      t.cmap = random_pixels(3 * 256, 256, 3);
    }
    const Bytes px = random_pixels(13 * 5 * (k.bits / 8u), 256, k.bits);
    t.descriptor = 0x20;
    const Bytes ordinary = stored_tga(t, px);
    for (uint8_t descriptor : {0x30, 0x10, 0x00}) {
      SCOPED_TRACE(std::string(k.what) + ", descriptor " + std::to_string(descriptor));
      t.descriptor = descriptor;
      const Bytes file = stored_tga(t, px);
      for (int16_t negative : {0, 1}) {
        const TgaReading want = read_tga_samples(ordinary, negative, negative ? 4 : 0);
        ASSERT_EQ(want.code, -1);
        EXPECT_EQ(read_tga_samples(file, negative, negative ? 4 : 0), want);
      }
      if (!k.sample) continue;
      write_file(dir.file("in.tga"), file);
      const Bytes shown = pil_rgb(dir.file("in.tga"));
      ASSERT_EQ(shown.size(), 3u * 13 * 5);
      std::vector<uint16_t> want;
      for (size_t i = 0; i < shown.size(); i += 3) want.push_back(k.sample(&shown[i]));
      EXPECT_EQ(read_tga_samples(file, 0, 0).samples, want);
    }
  }
}

TEST(DepthReaderTgaOrder, MapIndicesCountFromTheFirstEntry) {
  TempDir dir;
  // Every index 0 to 255 in a 16 x 16 picture, twice over in another order, against a map of
  // 100 entries whose first is index 40: indices 40 to 139 take entries 0 to 99, every other
  // index gives sample 0. The ordinary file holds the same entries at those places of a map
  // of 256 from index 0, zero bytes elsewhere.
  Bytes px(256);
  for (size_t i = 0; i < 256; ++i) px[i] = static_cast<uint8_t>(i * 7 % 256);
  for (uint8_t entry_bits : {24, 16}) {
    SCOPED_TRACE(std::to_string(entry_bits) + "-bit entries");
    const size_t entry = entry_bits / 8u;
    TgaSpec t;
    t.type = 1;
    t.width = t.height = 16;
    t.cmap_bits = entry_bits;
    t.cmap_len = 100;
    t.cmap = random_pixels(entry * 100, 256, entry_bits);
    const Bytes first40 = with_map_first(stored_tga(t, px), 40);
    t.cmap_len = 256;
    Bytes full(entry * 256, 0);
    std::copy(t.cmap.begin(), t.cmap.end(), full.begin() + static_cast<long>(entry * 40));
    t.cmap = full;
    const Bytes ordinary = stored_tga(t, px);
    for (int16_t negative : {0, 1}) {
      const TgaReading want = read_tga_samples(ordinary, negative, negative ? 4 : 0);
      ASSERT_EQ(want.code, -1);
      EXPECT_EQ(read_tga_samples(first40, negative, negative ? 4 : 0), want);
    }
    if (entry_bits != 24) continue;
    // PIL counts from the first entry too; past the map it shows a grey ramp of its own.
    write_file(dir.file("in.tga"), first40);
    const Bytes shown = pil_rgb(dir.file("in.tga"));
    ASSERT_EQ(shown.size(), 3u * 256);
    const std::vector<uint16_t> samples = read_tga_samples(first40, 0, 0).samples;
    for (size_t i = 0; i < 256; ++i)
      EXPECT_EQ(samples[i], px[i] < 140 ? shown[3 * i] * 257 : 0) << "index " << int{px[i]};
  }
}

GifParts small_gif(uint16_t w, uint16_t h, const std::vector<int>& codes) {
  GifParts g;
  g.width = w;
  g.height = h;
  g.gcmap_bits = 2;
  g.gcmap = ramp_cmap(4);
  g.code_size = 2;
  g.data = sub_blocks(lzw_codes(2, codes));
  return g;
}

TEST(DepthReaderScan, GifScanTakesEveryPixelBeforeTheEndCode) {
  // 2 x 1 image whose data holds a third pixel, index 3: it counts in the range.
  DepthRun run(make_gif(small_gif(2, 1, {4, 1, 2, 3, 5})));
  ASSERT_EQ(run.header(), -1);
  EXPECT_EQ(run.r.zmin, 257);
  EXPECT_EQ(run.r.zmax, 3 * 257);
  EXPECT_EQ(run.r.in.igifend, 1);
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1);
  EXPECT_EQ(samples, (std::vector<uint16_t>{257, 514}));
}

TEST(DepthReaderScan, GifEndCodeBeforeTheLastRowStopsInThatRow) {
  // 3 x 3 image with 7 pixels: rows 0 and 1 are delivered, row 2 stops the run.
  DepthRun run(make_gif(small_gif(3, 3, {4, 1, 1, 1, 2, 2, 2, 3, 5})));
  ASSERT_EQ(run.header(), -1);
  std::vector<uint16_t> samples;
  EXPECT_EQ(run.rows(samples), 1);
  EXPECT_EQ(samples.size(), 6u);
  EXPECT_EQ(run.con.text(),
            "scanning GIF input for depth ranges\nERROR: Premature end of object reading input GIF file depth.in\n");
}

TEST(DepthReaderScan, InterlacedGifMissingPixelsStopTheRowThatNeedsThem) {
  // 4 x 8 interlaced: stored rows are display rows 0, 4, 2, 6, 1, 3, 5, 7. Three stored
  // rows (display 0, 4, 2) and one pixel: display row 0 comes out, row 1 needs stored row 4.
  std::vector<int> codes{4};
  for (int i = 0; i < 13; ++i) codes.push_back(i / 4);
  codes.push_back(5);
  GifParts g = small_gif(4, 8, codes);
  g.interlaced = true;
  DepthRun run(make_gif(g));
  ASSERT_EQ(run.header(), -1) << run.con.text();
  EXPECT_EQ(run.r.zmax, 3 * 257);
  std::vector<uint16_t> samples;
  EXPECT_EQ(run.rows(samples), 1);
  EXPECT_EQ(samples, (std::vector<uint16_t>{0, 0, 0, 0}));
  EXPECT_EQ(run.con.text(),
            "scanning GIF input for depth ranges\nERROR: Premature end of object reading input GIF file depth.in\n");
}

TEST(DepthReaderScan, InterlacedGifMemoryFollowsThePixelsDelivered) {
  // A header claiming 32767 x 32767 with four pixels of data: nothing near a gigabyte is
  // taken, the scan passes, and the first row stops the run.
  GifParts g = small_gif(32767, 32767, {4, 1, 2, 3, 1, 5});
  g.interlaced = true;
  DepthRun run(make_gif(g));
  ASSERT_EQ(run.header(), -1);
  EXPECT_LT(run.r.in.interlace.stored.capacity(), 1024u);
  std::vector<uint16_t> samples;
  EXPECT_EQ(run.rows(samples), 1);
  EXPECT_TRUE(samples.empty());
}

// --- rows wider than the block the pixel bytes are read through -----------------------------
// Wide TGA files written by netpbm and ImageMagick read back as tgatoppm shows them, the depth
// range and the adaptive background over many blocks, and files cut at every kind of place in
// the pixel data, during the scan and after it.

const std::string tga_scan = "scanning TGA input for depth ranges\n";
const std::string tga_cut = "ERROR: Premature EOF reading input file: depth.in\n";

TEST(DepthReaderBlocks, WideFilesReadAsTgatoppmShowsThem) {
  TempDir dir;
  // 13001 grey bytes, 4099 * 3 = 12297 colour bytes and 4500 mapped bytes a row: rows that
  // span blocks and end inside one. Every grey byte value occurs.
  const int h = 3;
  Picture grey{13001, h, 1, 255, random_pixels(size_t{13001} * h, 256, 5)};
  for (int k = 0; k < 256; ++k) grey.px[static_cast<size_t>(k * 37)] = static_cast<uint8_t>(k);
  write_pnm(dir.file("grey.pgm"), grey);
  write_pnm(dir.file("rgb.ppm"), Picture{4099, h, 3, 255, random_pixels(size_t{4099} * h * 3, 256, 6)});
  write_pnm(dir.file("mapped.ppm"), random_picture(4500, h, 3, 200, 7));

  struct Case {
    const char* command;
    Widen how;
    uint8_t bits;
  } cases[] = {
      {"pamtotga -mono -norle grey.pgm > out.tga", Widen::grey, 8},
      {"convert grey.pgm -orient TopLeft -compress none out.tga", Widen::grey, 8},
      {"pamtotga -rgb -norle rgb.ppm > out.tga", Widen::rgb24, 24},
      {"convert rgb.ppm -orient TopLeft -type TrueColor -compress none out.tga", Widen::rgb24, 24},
      {"pamtotga -cmap -norle mapped.ppm > out.tga", Widen::red_mapped, 8},
      {"convert mapped.ppm -orient TopLeft -type Palette -compress none out.tga", Widen::red_mapped, 8},
  };
  for (const auto& c : cases) {
    ProcResult made = run_shell("cd " + dir.path + " && " + c.command);
    ASSERT_EQ(made.code, 0) << c.command << made.err;
    Bytes file = read_file(dir.file("out.tga"));
    ASSERT_GE(file.size(), 18u);
    ASSERT_EQ(file[16], c.bits) << c.command;
    ProcResult shown = run_shell("tgatoppm " + dir.file("out.tga"));
    ASSERT_EQ(shown.code, 0) << shown.err;
    const Picture seen = parse_pnm(Bytes(shown.out.begin(), shown.out.end()));

    for (int16_t direction : {0, 1}) {
      for (int16_t adapt : {0, 4}) {
        DepthRun run(file, [&](Settings& s) {
          s.direction = direction;
          s.adapt = adapt;
        });
        ASSERT_EQ(run.header(), -1) << c.command << "\n" << run.con.text();
        EXPECT_EQ(run.con.text(), tga_scan);
        std::vector<uint16_t> expect = widened(seen, c.how, direction != 0);
        ASSERT_EQ(size_t{run.r.xres} * run.r.yres, expect.size()) << c.command;
        // The adaptive background leaves its value out of the range, then replaces it.
        const int32_t oldval = adaptive_oldval(0, direction);
        int32_t zmin = 65536, zmax = 0;
        for (uint16_t s : expect)
          if (adapt == 0 || s != oldval) zmin = std::min<int32_t>(zmin, s), zmax = std::max<int32_t>(zmax, s);
        EXPECT_EQ(run.r.zmin, zmin) << c.command << " direction " << direction << " adapt " << adapt;
        EXPECT_EQ(run.r.zmax, zmax) << c.command << " direction " << direction << " adapt " << adapt;
        std::vector<uint16_t> samples;
        ASSERT_EQ(run.rows(samples), -1) << c.command << "\n" << run.con.text();
        if (adapt != 0)
          for (auto& s : expect)
            if (s == oldval) s = static_cast<uint16_t>(run.r.newval);
        EXPECT_EQ(samples, expect) << c.command << " direction " << direction << " adapt " << adapt;
      }
    }
  }
}

Bytes tga_of(uint8_t type, uint8_t bits, uint16_t w, uint16_t h, uint8_t descriptor) {
  TgaSpec t;
  t.type = type;
  t.bits = bits;
  t.width = w;
  t.height = h;
  t.descriptor = descriptor;
  t.pixels = random_pixels(size_t{w} * h * (bits / 8u), 256, 9);
  return make_tga(t);
}

TEST(DepthReaderBlocks, PixelDataCutDuringTheScan) {
  const Bytes grey = tga_of(3, 8, 13001, 3, 0x20);
  const Bytes rgb = tga_of(2, 24, 4099, 3, 0);
  const Bytes wide16 = tga_of(2, 16, 7000, 2, 0);
  struct Case {
    const char* what;
    const Bytes& file;
    size_t keep;  // bytes of the file left
  } cases[] = {
      {"grey: no pixel", grey, 18},
      {"grey: inside the first block", grey, 18 + 5},
      {"grey: the first block whole", grey, 18 + 12288},
      {"grey: one byte into the second block", grey, 18 + 12289},
      {"grey: the last byte", grey, grey.size() - 1},
      {"24-bit: the first block less one byte", rgb, 18 + 12287},
      {"24-bit: inside a pixel of the second row", rgb, 18 + 4099 * 3 + 4},
      {"24-bit: the last byte", rgb, rgb.size() - 1},
      {"16-bit: half a pixel", wide16, 18 + 1},
      {"16-bit: the last byte", wide16, wide16.size() - 1},
  };
  for (const auto& c : cases) {
    DepthRun run(Bytes(c.file.begin(), c.file.begin() + static_cast<long>(c.keep)));
    EXPECT_EQ(run.header(), 1) << c.what;
    EXPECT_EQ(run.con.text(), tga_scan + tga_cut) << c.what;
  }
}

TEST(DepthReaderBlocks, PixelDataCutAfterTheScanStopsTheRowItFallsIn) {
  // The file is shortened between the scan and the rows: the rows before the cut come out
  // as they are stored, and the row that needs a missing byte ends the run with the scan's
  // message. A file stored from the bottom delivers its last stored row first.
  struct Case {
    const char* what;
    Bytes file;
    size_t keep;
    size_t rows_delivered;
  } cases[] = {
      {"top first, cut inside the second row", tga_of(3, 8, 13001, 3, 0x20), 18 + 13001 + 20, 1},
      {"top first, the last byte gone", tga_of(3, 8, 13001, 3, 0x20), 18 + 13001 * 3 - 1, 2},
      {"bottom first, the top row cut", tga_of(2, 24, 4099, 3, 0), 18 + 4099 * 3 * 3 - 1, 0},
      {"bottom first, only the bottom row left", tga_of(2, 24, 4099, 3, 0), 18 + 4099 * 3, 0},
  };
  for (const auto& c : cases) {
    DepthRun run(c.file);
    ASSERT_EQ(run.header(), -1) << c.what;
    std::vector<uint16_t> whole;
    {
      DepthRun ref(c.file);
      ASSERT_EQ(ref.header(), -1);
      ASSERT_EQ(ref.rows(whole), -1);
    }
    std::fflush(run.f);
    ASSERT_EQ(ftruncate(fileno(run.f), static_cast<off_t>(c.keep)), 0);
    std::vector<uint16_t> samples;
    EXPECT_EQ(run.rows(samples), 1) << c.what;
    EXPECT_EQ(run.con.text(), tga_scan + tga_cut) << c.what;
    const size_t row = run.r.xres;
    ASSERT_EQ(samples.size(), c.rows_delivered * row) << c.what;
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin())) << c.what;
  }
}

// --- refusals -------------------------------------------------------------------------------

TgaSpec tga(uint8_t type, uint8_t bits, uint16_t w = 2, uint16_t h = 2) {
  TgaSpec t;
  t.type = type;
  t.bits = bits;
  t.width = w;
  t.height = h;
  t.pixels.assign(size_t{w} * h * (bits / 8u ? bits / 8u : 1u), 7);
  return t;
}
TgaSpec with_map(TgaSpec t, uint16_t len, uint8_t bits) {
  t.cmap_len = len;
  t.cmap_bits = bits;
  t.cmap.assign(size_t{len} * ((bits + 7u) / 8u), 1);
  return t;
}
Bytes cut(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}
Bytes with(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

struct Refusal {
  const char* what;
  Bytes file;
  std::string console;
};

const std::string gif_scan = "scanning GIF input for depth ranges\n";

std::vector<Refusal> refusals() {
  const Bytes good_gif = make_gif(small_gif(2, 2, {4, 1, 2, 3, 1, 5}));
  GifParts ext = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  ext.version = "GIF89a";
  ext.blocks_before = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
  GifParts local = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  local.lcmap_bits = 3;
  GifParts no_map = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  no_map.gcmap_bits = 0;
  no_map.lcmap_bits = 2;
  GifParts wide = small_gif(40000, 2, {4, 1, 5});
  GifParts tall = small_gif(3, 32768, {4, 1, 5});
  GifParts trailer_first = small_gif(2, 2, {});
  trailer_first.image = false;
  GifParts bad_code = small_gif(2, 2, {});
  bad_code.data = sub_blocks(pack_codes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}));
  GifParts circular = small_gif(2, 2, {});
  circular.data = sub_blocks(pack_codes({{4, 3}, {0, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}}));
  GifParts code_size = small_gif(2, 2, {4, 1, 5});
  code_size.code_size = 12;
  GifParts no_data = small_gif(2, 2, {});
  no_data.image = false;
  no_data.trailer = false;
  no_data.after = {',', 0, 0, 0, 0, 2, 0, 2, 0, 0};
  GifParts short_data = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  short_data.data.resize(2);
  short_data.trailer = false;

  const size_t gif_blocks = 13 + 12;  // header and a 4-entry map
  const std::string eof = "Premature EOF in GIF input file depth.in\n";
  return {
      {"empty file", {}, "ERROR: Couldn't read header from input file: depth.in\n"},
      {"two bytes", {'G', 'I'}, "ERROR: Couldn't read header from input file: depth.in\n"},
      {"GIF header cut", Bytes(good_gif.begin(), good_gif.begin() + 12),
       "ERROR: Couldn't read GIF header from input file depth.in\n"},
      {"TGA header cut", Bytes(10, 0), "ERROR: Couldn't read TGA header from input file depth.in\n"},
      {"type 1, 16 bits", make_tga(with_map(tga(1, 16), 2, 24)), "ERROR: Unsupported Targa type: 1\n"},
      {"type 2, 32 bits", make_tga(tga(2, 32)), "ERROR: Unsupported Targa type: 2\n"},
      {"type 3, 16 bits", make_tga(tga(3, 16)), "ERROR: Unsupported Targa type: 3\n"},
      {"type 9 (run-length)", make_tga(with_map(tga(9, 8), 2, 24)), "ERROR: Unsupported Targa type: 9\n"},
      {"type 0", make_tga(tga(0, 8)), "ERROR: Unsupported Targa type: 0\n"},
      {"map of 257", make_tga(with_map(tga(1, 8), 257, 24)), "ERROR: Can't handle color maps of length 257\n"},
      {"map entries of 15 bits", make_tga(with_map(tga(1, 8), 2, 15)),
       "ERROR: Color maps entries must be 16 or 24 bits, not: 15\n"},
      {"map entries of 32 bits", make_tga(with_map(tga(2, 24), 2, 32)),
       "ERROR: Color maps entries must be 16 or 24 bits, not: 32\n"},
      {"type 1, 4 bits", make_tga(with_map(tga(1, 4), 16, 24)),
       "ERROR: 4 bits/pixel not supported in height field, must be 8/16/24\n"},
      {"width 32768", make_tga(tga(3, 8, 32768, 0)), "ERROR: Image size 32768 x 0 exceeds 32767 x 32767\n"},
      {"height 65535, before the ID field",
       cut(make_tga([] {
             TgaSpec t = tga(3, 8, 1, 65535);
             t.id = "Zorvane";
             t.pixels.clear();
             return t;
           }()),
           7),
       "ERROR: Image size 1 x 65535 exceeds 32767 x 32767\n"},
      {"ID field cut",
       cut(make_tga([] {
             TgaSpec t = tga(3, 8);
             t.id = "Zorvane";
             t.pixels.clear();
             return t;
           }()),
           1),
       "ERROR: Reading identification field of depth.in\n"},
      {"colour map cut",
       cut(make_tga([] {
             TgaSpec t = with_map(tga(1, 8), 4, 24);
             t.pixels.clear();
             return t;
           }()),
           1),
       "ERROR: Premature EOF in color map\n"},
      {"type 1 without a map", make_tga(tga(1, 8)), "ERROR: Targa color map must have entries\n"},
      {"pixels cut", cut(make_tga(tga(2, 24)), 1),
       "scanning TGA input for depth ranges\nERROR: Premature EOF reading input file: depth.in\n"},
      {"GIF without a global map", make_gif(no_map), "ERROR: Input file depth.in, has no color map\n"},
      {"GIF map cut", Bytes(good_gif.begin(), good_gif.begin() + 20), "ERROR: Premature EOF in color map\n"},
      {"extension cut", cut(make_gif(ext), make_gif(ext).size() - gif_blocks - 4),
       "ERROR: Premature EOF in input file, depth.in\n"},
      {"extension label missing",
       with(Bytes(good_gif.begin(), good_gif.begin() + static_cast<long>(gif_blocks) + 1), gif_blocks, '!'),
       "ERROR: Premature EOF in input file, depth.in\n"},
      {"descriptor cut", Bytes(good_gif.begin(), good_gif.begin() + static_cast<long>(gif_blocks) + 5),
       "ERROR: Couldn't read object header from input file: depth.in\n"},
      {"local map cut", cut(make_gif(local), make_gif(local).size() - gif_blocks - 12),
       "ERROR: Premature EOF in input file, depth.in\n"},
      {"unknown block", with(good_gif, gif_blocks, '*'), "ERROR: Unknown GIF format byte - *\n"},
      {"end of file where a block starts", Bytes(good_gif.begin(), good_gif.begin() + static_cast<long>(gif_blocks)),
       "ERROR: Unknown GIF format byte - \xff\n"},
      {"width 40000", make_gif(wide), "ERROR: Image size 40000 x 2 exceeds 32767 x 32767\n"},
      {"height 32768", make_gif(tall), "ERROR: Image size 3 x 32768 exceeds 32767 x 32767\n"},
      {"no code size byte", make_gif(no_data), gif_scan + eof + "ERROR: Error -1, initializing GIF decoder\n"},
      {"code size 12", make_gif(code_size), gif_scan + "ERROR: Error -20, initializing GIF decoder\n"},
      {"image data cut", make_gif(short_data), gif_scan + eof + "ERROR: Error reading input file depth.in\n"},
      {"out-of-range code", make_gif(bad_code),
       gif_scan + "ERROR: 1 out of range codes encountered in GIF input file depth.in\n"},
      {"circular chain", make_gif(circular), gif_scan + "ERROR: Error reading input file depth.in\n"},
  };
}

TEST(DepthReaderRefusals, EachEndsWithItsMessage) {
  for (const auto& c : refusals()) {
    DepthRun run(c.file);
    EXPECT_EQ(run.header(), 1) << c.what;
    EXPECT_EQ(run.con.text(), c.console) << c.what;
  }
}

TEST(DepthReaderRefusals, AcceptedEdges) {
  GifParts trailer_first = small_gif(2, 2, {});
  trailer_first.image = false;
  GifParts ext = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  ext.version = "GIF89a";
  ext.blocks_before = {0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x21, 0x01, 0};
  GifParts local = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  local.lcmap_bits = 3;
  local.lcmap = Bytes(24, 0xFF);
  GifParts odd_version = small_gif(2, 2, {4, 1, 2, 3, 1, 5});
  odd_version.version = "GIF00z";
  struct Case {
    const char* what;
    Bytes file;
    uint16_t w, h;
    int32_t zmin, zmax;
  } cases[] = {
      {"map of 256 entries", make_tga(with_map(tga(1, 8), 256, 24)), 2, 2, 257, 257},
      {"size 32767", make_tga(tga(3, 8, 32767, 0)), 32767, 0, 65536, 0},
      {"trailer before any image", make_gif(trailer_first), 0, 0, 65536, 0},
      {"extensions before the image", make_gif(ext), 2, 2, 257, 3 * 257},
      {"local colour map", make_gif(local), 2, 2, 257, 3 * 257},
      {"any version bytes", make_gif(odd_version), 2, 2, 257, 3 * 257},
  };
  for (const auto& c : cases) {
    DepthRun run(c.file);
    ASSERT_EQ(run.header(), -1) << c.what << ": " << run.con.text();
    EXPECT_EQ(run.r.xres, c.w) << c.what;
    EXPECT_EQ(run.r.yres, c.h) << c.what;
    EXPECT_EQ(run.r.zmin, c.zmin) << c.what;
    EXPECT_EQ(run.r.zmax, c.zmax) << c.what;
  }
  DepthRun none(make_gif(trailer_first));
  ASSERT_EQ(none.header(), -1);
  EXPECT_EQ(none.con.text(), "");
}

TEST(DepthReaderRefusals, OutOfRangeCountIsShownSaturated) {
  // Each table: a literal 0, then the widest code beyond the next free entry, in turn.
  std::vector<int> codes;
  for (int table = 0; table < 20; ++table) {
    codes.push_back(4);
    codes.push_back(0);
    bool literal = true;
    for (int slot = 6, width = 3; slot < 4096; ++slot) {
      codes.push_back(!literal && (1 << width) - 1 > slot ? (1 << width) - 1 : 0);
      literal = !literal;
      if (slot + 1 >= (1 << width) && width < 12) ++width;
    }
  }
  codes.push_back(5);
  DepthRun run(make_gif(small_gif(100, 100, codes)));
  EXPECT_EQ(run.header(), 1);
  EXPECT_EQ(run.con.text(), gif_scan + "ERROR: 32767 out of range codes encountered in GIF input file depth.in\n");
}

// --- through the built program --------------------------------------------------------------

TEST(DepthReaderProgram, RefusalsBeforeAnyOutput) {
  TempDir dir;
  GifParts trailer_first = small_gif(2, 2, {});
  trailer_first.image = false;
  GifParts bad_code = small_gif(2, 2, {});
  bad_code.data = sub_blocks(pack_codes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}));
  struct Case {
    Bytes file;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {make_gif(trailer_first),
       {"in.gif", "out.gif"},
       "xres: 0, yres: 0\nzmin: 0, zmax: 0\nERROR: Strip count value, 8, is out of range\n"},
      {make_gif(bad_code),
       {"in.gif", "out.gif"},
       gif_scan + "ERROR: 1 out of range codes encountered in GIF input file in.gif\n"},
      {make_tga(tga(3, 8, 40000, 1)), {"in.gif", "out.gif"}, "ERROR: Image size 40000 x 1 exceeds 32767 x 32767\n"},
      {cut(make_tga(tga(3, 8, 5, 5)), 3),
       {"in.gif", "out.gif", "-t"},
       "scanning TGA input for depth ranges\nERROR: Premature EOF reading input file: in.gif\n"},
      {make_tga(tga(3, 8, 100, 3)),
       {"in.gif", "out.gif", "-s101"},
       "scanning TGA input for depth ranges\nxres: 100, yres: 3\nzmin: 1792, zmax: 1792\n"
       "ERROR: Strip count value, 101, is out of range\n"},
  };
  for (const auto& c : cases) {
    write_file(dir.file("in.gif"), c.file);
    ProcResult p = run_mav(c.args, dir.path);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
  }
}

TEST(DepthReaderProgram, MendedTgaFilesGiveTheOrdinaryStereogram) {
  // 64 x 40: a slope rising to the right with a raised block left of the middle, so that a
  // mirrored row would show. Grey stored right to left, from the top and from the bottom;
  // colour-mapped with a map of 200 entries from index 40 (indices 40 to 239, entry i - 40 of
  // red i), against the ordinary map from index 0.
  TempDir dir;
  Bytes px;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) px.push_back(static_cast<uint8_t>(40 + 3 * x + (x > 10 && x < 25 && y > 8 ? 60 : 0)));
  TgaSpec t;
  t.width = 64;
  t.height = 40;
  for (uint8_t descriptor : {0x20, 0x30, 0x10}) {
    t.descriptor = descriptor;
    write_file(dir.file("grey" + std::to_string(descriptor) + ".tga"), stored_tga(t, px));
  }
  t.type = 1;
  t.descriptor = 0x20;
  t.cmap_bits = 24;
  t.cmap_len = 256;
  for (int k = 0; k < 256; ++k) t.cmap.insert(t.cmap.end(), {0, 0, static_cast<uint8_t>(k)});
  write_file(dir.file("mapped.tga"), stored_tga(t, px));
  t.cmap_len = 200;
  t.cmap.erase(t.cmap.begin(), t.cmap.begin() + 3 * 40);
  t.cmap.resize(3 * 200);
  write_file(dir.file("mapped40.tga"), with_map_first(stored_tga(t, px), 40));
  const std::vector<std::vector<std::string>> same = {{"grey32.tga", "grey48.tga", "grey16.tga"},
                                                      {"mapped.tga", "mapped40.tga"}};
  for (const auto& files : same)
    for (const std::vector<std::string>& options : {std::vector<std::string>{"out.gif"}, {"out.tga", "-t", "-b4"}}) {
      std::string want_out;
      Bytes want;
      for (const std::string& in : files) {
        SCOPED_TRACE(in + " " + options[0]);
        std::vector<std::string> args{in};
        args.insert(args.end(), options.begin(), options.end());
        ProcResult p = run_mav(args, dir.path);
        ASSERT_EQ(p.code, 0) << p.out;
        const Bytes got = read_file(dir.file(options[0]));
        if (in == files[0]) {
          want_out = p.out;
          want = got;
          continue;
        }
        EXPECT_EQ(p.out, want_out);
        EXPECT_TRUE(got == want);
      }
    }
}

TEST(DepthReaderProgram, DepthMapThatCannotBeReadTwiceIsRefused) {
  // The range scan needs to come back to the first pixel: a pipe cannot, and is refused
  // before the scan instead of giving rows from the wrong place.
  TempDir dir;
  write_file(dir.file("in.tga"), make_tga(tga(3, 8, 16, 16)));
  ProcResult p = run_shell("cd " + dir.path + " && cat in.tga | " MAV_BINARY " /dev/stdin out.gif");
  EXPECT_EQ(p.out, "ERROR: Error reading input file /dev/stdin\n");
  EXPECT_EQ(p.code, 1);
}

TEST(DepthReaderProgram, InterlacedImageThatCannotBeHeld) {
#ifdef MAV_UNDER_ASAN
  GTEST_SKIP() << "the address space limit does not apply under AddressSanitizer";
#else
  // A declared 32767 x 32767 interlaced image whose codes each name a string of over 3800
  // pixels: about 100 million pixels from 40 KB. With 120 MB of address space the
  // held colour indices cannot grow that far.
  std::vector<int> codes{256, 0};
  for (int slot = 258; slot < 4096; ++slot) codes.push_back(slot);
  for (int i = 0; i < 26000; ++i) codes.push_back(4095);
  codes.push_back(257);
  GifParts g;
  g.width = g.height = 32767;
  g.interlaced = true;
  g.gcmap_bits = 8;
  g.code_size = 8;
  g.data = sub_blocks(lzw_codes(8, codes));
  TempDir dir;
  write_file(dir.file("huge.gif"), make_gif(g));
  ProcResult p = run_shell("cd " + dir.path + " && ulimit -v 120000 && " MAV_BINARY " huge.gif out.gif");
  EXPECT_EQ(p.out, gif_scan + "ERROR: Failed to allocate memory for interlaced image\n");
  EXPECT_EQ(p.code, 1);
#endif
}

}  // namespace
}  // namespace mav::test
