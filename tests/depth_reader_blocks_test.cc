// The depth map reader on rows wider than the block its pixel bytes are read through: wide
// TGA files written by netpbm and ImageMagick read back as netpbm's tgatoppm shows them, the
// depth range and the adaptive background over many blocks, and files cut at every kind of
// place in the pixel data, during the scan and after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "input/depth_reader.h"
#include "tests/input_fixtures.h"

namespace mav::test {
namespace {

const std::string scanning = "scanning TGA input for depth ranges\n";
const std::string cut_message = "ERROR: Premature EOF reading input file: depth.in\n";

// Pixels of a P5/P6 file with maxval 255 and no comments, as tgatoppm writes it.
Bytes pnm_pixels(const std::string& text) {
  size_t i = 2;
  for (int field = 0; field < 3; ++field) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  ++i;
  return i <= text.size() ? Bytes(text.begin() + static_cast<long>(i), text.end()) : Bytes{};
}

std::string pnm_head(bool colour, int w, int h) {
  return (colour ? "P6 " : "P5 ") + std::to_string(w) + " " + std::to_string(h) + " 255\n";
}

enum class Widen { grey, rgb24, red_mapped };

// Samples from the RGB pixels tgatoppm shows, top row first.
std::vector<uint16_t> widened(const Bytes& rgb, Widen how) {
  std::vector<uint16_t> v;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (how == Widen::grey) v.push_back(static_cast<uint16_t>(rgb[i] << 8));
    if (how == Widen::rgb24) v.push_back(static_cast<uint16_t>(rgb[i] << 8 | rgb[i + 1]));
    if (how == Widen::red_mapped) v.push_back(static_cast<uint16_t>(rgb[i] * 257));
  }
  return v;
}

TEST(DepthReaderBlocks, WideFilesReadAsTgatoppmShowsThem) {
  TempDir dir;
  // 13001 grey bytes, 4099 * 3 = 12297 colour bytes and 4500 mapped bytes a row: rows that
  // span blocks and end inside one. Every grey byte value occurs.
  const int grey_w = 13001, rgb_w = 4099, map_w = 4500, h = 3;
  Bytes grey = random_pixels(size_t{grey_w} * h, 256, 5);
  for (int k = 0; k < 256; ++k) grey[static_cast<size_t>(k * 37)] = static_cast<uint8_t>(k);
  Bytes rgb = random_pixels(size_t{rgb_w} * h * 3, 256, 6);
  Bytes palette = random_pixels(200 * 3, 256, 7);
  Bytes mapped;
  for (uint8_t k : random_pixels(size_t{map_w} * h, 200, 8))
    for (size_t c = 0; c < 3; ++c) mapped.push_back(palette[k * 3u + c]);
  auto save = [&](const char* name, bool colour, int w, const Bytes& px) {
    std::string head = pnm_head(colour, w, h);
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), px.begin(), px.end());
    write_file(dir.file(name), b);
  };
  save("grey.pgm", false, grey_w, grey);
  save("rgb.ppm", true, rgb_w, rgb);
  save("mapped.ppm", true, map_w, mapped);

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
    const std::vector<uint16_t> base = widened(pnm_pixels(shown.out), c.how);

    for (int16_t direction : {0, 1}) {
      for (int16_t adapt : {0, 4}) {
        DepthRun run(file, [&](Settings& s) {
          s.direction = direction;
          s.adapt = adapt;
        });
        ASSERT_EQ(run.header(), -1) << c.command << "\n" << run.con.text();
        EXPECT_EQ(run.con.text(), scanning);
        std::vector<uint16_t> expect = base;
        if (direction != 0)
          for (auto& s : expect) s = static_cast<uint16_t>(65535 - s);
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
    EXPECT_EQ(run.con.text(), scanning + cut_message) << c.what;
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
    EXPECT_EQ(run.con.text(), scanning + cut_message) << c.what;
    const size_t row = run.r.xres;
    ASSERT_EQ(samples.size(), c.rows_delivered * row) << c.what;
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin())) << c.what;
  }
}

}  // namespace
}  // namespace mav::test
