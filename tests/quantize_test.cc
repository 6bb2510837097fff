// The pattern quantizer: hand-worked palettes and pixels, its mean squared error against
// Debian's pngquant (--speed 8, its default dithering) on three photo-like pictures, and runs
// of the built program over patterns of many colours whose output bytes are pinned to those of
// x86-64, so that ARM64, s390x and Windows (scripts/platforms.sh) must give the same.
#include "input/quantize.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/pattern_support.h"
#include "tests/quantize_pictures.h"

namespace mav::test {
namespace {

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

// 300 colours of which two clusters, one on the even pixels and one on the odd, the odd
// cluster first: (200..209, 30..44, 60) and (40..49, 80..94, 120), each value of a channel
// on the same number of pixels. Two colours: the clusters' means, rounded half up, in the
// order the pixels first use them, and each pixel on its own cluster's colour.
TEST(Quantizer, TwoClustersGiveTheirMeans) {
  Bytes rgb;
  for (int i = 0; i < 300; ++i) {
    const int k = i / 2;
    if (i % 2 == 0)
      rgb.insert(rgb.end(), {uint8_t(200 + k % 10), uint8_t(30 + k / 10), 60});
    else
      rgb.insert(rgb.end(), {uint8_t(40 + k % 10), uint8_t(80 + k / 10), 120});
  }
  std::vector<uint8_t> palette, indices;
  quantize(rgb.data(), 20, 15, 2, palette, indices);
  // Red 204.5 and 44.5 round up; green 37 and 87.
  EXPECT_EQ(palette, (Bytes{205, 37, 60, 45, 87, 120}));
  for (size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(indices[i], i % 2) << "pixel " << i;
  EXPECT_EQ(indices.size(), 300u);
}

// 300 colours through the pattern reader: 150 cells of the histogram's 4 x 4 x 4 levels, two
// colours in each, (4i, 4j, 8) and (4i + 1, 4j, 8), so the palette is each cell's mean, red
// 4i + 0.5 rounded up, in the order the pixels first reach the cells. A pixel is then one
// level off its colour in red alone, an error too small to be carried, so each pixel is its
// own cell's colour.
TEST(Quantizer, EveryCellItsOwnColourThroughThePatternReader) {
  Bytes rgb;
  std::vector<size_t> cell_of;
  for (size_t n = 0; n < 300; ++n) {
    const size_t at = (n * 7) % 300;  // 7 is prime to 300: every colour once, scrambled
    const size_t cell = at / 2, i = cell % 15, j = cell / 15;
    rgb.insert(rgb.end(), {uint8_t(4 * i + at % 2), uint8_t(4 * j), 8});
    cell_of.push_back(cell);
  }
  PatternRun run(rgb_tga(20, 15, rgb));
  ASSERT_EQ(run.read(), -1) << run.con.text();
  Bytes palette, indices;
  std::vector<int> place(150, -1);
  for (size_t cell : cell_of) {
    if (place[cell] < 0) {
      place[cell] = int(palette.size() / 3);
      palette.insert(palette.end(), {uint8_t(4 * (cell % 15) + 1), uint8_t(4 * (cell / 15)), 8});
    }
    indices.push_back(uint8_t(place[cell]));
  }
  EXPECT_EQ(run.r.pat.palette, palette);
  EXPECT_EQ(run.r.pat.indices, indices);
}

// Scanlines of red, green, blue pixels with filter 0.
Bytes rgb_png(int w, int h, const Bytes& rgb) {
  Bytes lines;
  for (int y = 0; y < h; ++y) {
    lines.push_back(0);
    lines.insert(lines.end(), rgb.begin() + 3 * y * w, rgb.begin() + 3 * (y + 1) * w);
  }
  return png_bytes(uint32_t(w), uint32_t(h), 2, 8, lines);
}

// A PNG file decoded by libspng to red, green, blue bytes; empty when it cannot be read.
Bytes decode_png(const std::string& path) {
  const Bytes file = read_file(path);
  spng_ctx* ctx = spng_ctx_new(0);
  size_t size = 0;
  Bytes out;
  if (spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
    out.resize(size);
    if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0) != 0) out.clear();
  }
  spng_ctx_free(ctx);
  return out;
}

// The mean squared error per pixel (red, green and blue summed) of each program's picture
// against the original, both dithered as each does by default: mav's at most 1.05 times
// pngquant's. Measured at 640 x 360: 0.86, 0.90 and 0.03 (1920 x 1080 in the benchmark).
TEST(Quantizer, ErrorWithinPngquantsOnThreePictures) {
  const int w = 640, h = 360;
  TempDir dir;
  for (Picture kind : {Picture::smooth, Picture::noisy, Picture::flat}) {
    const std::string name = picture_name(kind);
    const Bytes rgb = make_picture(kind, w, h);
    write_file(dir.file(name + ".png"), rgb_png(w, h, rgb));
    const ProcResult p = run_shell("pngquant --speed 8 --force --output " + dir.file(name + "-pngquant.png") + " " +
                                   dir.file(name + ".png") + " 2>&1");
    ASSERT_EQ(p.code, 0) << "pngquant (Debian package pngquant) is needed: " << p.out;
    const Bytes theirs = decode_png(dir.file(name + "-pngquant.png"));
    ASSERT_EQ(theirs.size(), rgb.size()) << name;

    std::vector<uint8_t> palette, indices;
    quantize(rgb.data(), w, h, 256, palette, indices);
    Bytes ours;
    for (uint8_t k : indices) ours.insert(ours.end(), palette.begin() + 3 * k, palette.begin() + 3 * k + 3);
    const double mine = mean_squared_error(rgb, ours), reference = mean_squared_error(rgb, theirs);
    EXPECT_LE(mine, 1.05 * reference) << name << ": " << mine << " against pngquant's " << reference;
    std::printf("%s: mean squared error %.2f, pngquant %.2f, ratio %.3f\n", name.c_str(), mine, reference,
                mine / reference);

    // The same again from a fresh start.
    std::vector<uint8_t> palette2, indices2;
    quantize(rgb.data(), w, h, 256, palette2, indices2);
    EXPECT_EQ(palette2, palette) << name;
    EXPECT_TRUE(indices2 == indices) << name;
  }
}

// FNV-1a, 64 bits, of a file's bytes.
uint64_t fingerprint(const Bytes& b) {
  uint64_t h = 14695981039346656037u;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211u;
  return h;
}

// Whole runs over patterns of more than 256 colours, the shipped photo and a noisy picture,
// whose console text and output file are those of x86-64 (the file by its size and FNV-1a
// fingerprint), on every machine the program is built for.
TEST(QuantizeProgram, ManyColouredPatternsGiveTheSameBytesEverywhere) {
  TempDir dir;
  write_file(dir.file("sphere.tga"), read_file(MAV_SOURCE_DIR "/examples/sphere.tga"));
  write_file(dir.file("photo.tga"), read_file(MAV_SOURCE_DIR "/examples/photo.tga"));
  const Bytes noisy = make_picture(Picture::noisy, 150, 100);
  const std::string head = "P6\n150 100\n255\n";
  Bytes ppm(head.begin(), head.end());
  ppm.insert(ppm.end(), noisy.begin(), noisy.end());
  write_file(dir.file("noisy.ppm"), ppm);
  struct Case {
    const char* pattern;
    size_t size;
    uint64_t fingerprint;
  };
  const Case cases[] = {{"-pphoto.tga", 40735, 0xfe83e2442a54db6e}, {"-pnoisy.ppm", 39937, 0x2ea7952931bac44d}};
  for (const Case& c : cases) {
    const ProcResult p = run_mav({"sphere.tga", "out.gif", c.pattern, "-i"}, dir.path);
    EXPECT_EQ(p.code, 0) << c.pattern << "\n" << p.out;
    EXPECT_EQ(p.out.substr(0, p.out.find("Line: ")),
              "scanning TGA input for depth ranges\nxres: 320, yres: 200\nzmin: 6144, zmax: 65280\n"
              "Generating GIF output file\n")
        << c.pattern;
    const Bytes out = read_file(dir.file("out.gif"));
    EXPECT_EQ(out.size(), c.size) << c.pattern;
    EXPECT_EQ(fingerprint(out), c.fingerprint) << c.pattern << std::hex << ": 0x" << fingerprint(out);
  }
}

}  // namespace
}  // namespace mav::test
