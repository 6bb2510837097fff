// Inputs that could make a careless reader or synthesis loop without reading: each run of the
// built program must end by itself, with its message, under a generous time limit (a hang is
// killed by `timeout` and fails the test through its exit code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

struct Bounded {
  std::string name;
  Bytes file;                     // written as the depth map `name`
  std::vector<std::string> args;  // after the two file names
  std::string tail;               // what the console ends with
  int code;
};

ProcResult run_bounded(const TempDir& dir, const Bounded& c) {
  write_file(dir.file(c.name), c.file);
  std::string cmd = "cd '" + dir.path + "' && timeout 120 '" MAV_BINARY "' '" + c.name + "' out.gif";
  for (const auto& a : c.args) cmd += " '" + a + "'";
  cmd += " </dev/null";
  return run_shell(cmd);
}

// A 16-bit TGA whose samples are 0 or 1 only: the smallest depth range there is.
Bytes range_one_tga(uint16_t w, uint16_t h) {
  TgaSpec s;
  s.type = 2;
  s.bits = 16;
  s.width = w;
  s.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s.pixels.push_back(uint8_t(((x / 7) ^ (y / 3)) & 1));
      s.pixels.push_back(0);
    }
  return make_tga(s);
}

TEST(TimeBounds, HostileInputsEndByThemselves) {
  // An LZW stream that expands as far as LZW can: strings of zeros growing to the full table,
  // then its longest string, thousands of pixels, over and over, with no end code; the file
  // ends inside the image data. About 7.7e7 pixels from 30 KB.
  std::vector<int> codes{256, 0};
  for (int c = 258; c <= 4095; ++c) codes.push_back(c);
  codes.insert(codes.end(), 20000, 4095);
  GifParts bomb;
  bomb.width = bomb.height = 32767;
  bomb.data = sub_blocks(lzw_codes(8, codes), 255, false);
  bomb.trailer = false;
  // All-ones codes: every code beyond the table; the chains outgrow the decoder's stack, which
  // refuses them as a read error.
  GifParts ones = bomb;
  ones.data = sub_blocks(Bytes(65536, 0xFF), 255, false);

  // A declared size far beyond the data: a 32767 x 32767 GIF with 100 pixels and an end code,
  // plain and interlaced, and a TGA header with ten pixel bytes.
  GifParts tiny;
  tiny.width = tiny.height = 32767;
  tiny.gcmap = ramp_cmap(256);
  tiny.data = sub_blocks(literal_stream(8, std::vector<uint8_t>(100, 9)));
  GifParts tiny_interlaced = tiny;
  tiny_interlaced.interlaced = true;
  TgaSpec huge_tga;
  huge_tga.width = huge_tga.height = 32767;
  huge_tga.pixels.assign(10, 1);

  const Bounded cases[] = {
      {"bomb.gif",
       make_gif(bomb),
       {},
       "Premature EOF in GIF input file bomb.gif\nERROR: Error reading input file bomb.gif\n",
       1},
      {"ones.gif", make_gif(ones), {}, "ERROR: Error reading input file ones.gif\n", 1},
      {"tiny.gif",
       make_gif(tiny),
       {},
       "Generating GIF output file\nLine: 0  \rERROR: Premature end of object reading input GIF file tiny.gif\n",
       1},
      {"tiny_i.gif",
       make_gif(tiny_interlaced),
       {},
       "Generating GIF output file\nLine: 0  \rERROR: Premature end of object reading input GIF file tiny_i.gif\n",
       1},
      {"huge.tga", make_tga(huge_tga), {}, "ERROR: Premature EOF reading input file: huge.tga\n", 1},
  };
  for (const Bounded& c : cases) {
    TempDir dir;
    ProcResult p = run_bounded(dir, c);
    ASSERT_GE(p.out.size(), c.tail.size()) << c.name << ": " << p.out;
    EXPECT_EQ(p.out.substr(p.out.size() - c.tail.size()), c.tail) << c.name;
    EXPECT_EQ(p.code, c.code) << c.name;
  }
}

TEST(TimeBounds, WidestImagesAndTheSmallestDepthRange) {
  auto ramp = [](int x, int y) { return uint8_t((x / 64 + y) & 0xFF); };
  const Bounded cases[] = {
      {"wide.tga", grey_tga(32767, 3, ramp), {}, "Line: 2  \r\n", 0},
      {"wide.tga", grey_tga(32767, 3, ramp), {"-a3"}, "Line: 2  \r\n", 0},
      {"wide.tga", grey_tga(32767, 3, ramp), {"-a4", "-o32766", "-e"}, "Line: 2  \r\n", 0},
      {"wide.tga", grey_tga(32767, 3, ramp), {"-a1", "-t", "-s32767"}, "Line: 2  \r\n", 0},
      {"range1.tga", range_one_tga(4000, 40), {"-a3"}, "Line: 39  \r\n", 0},
      {"range1.tga", range_one_tga(32767, 2), {"-a3", "-f1"}, "Line: 1  \r\n", 0},
  };
  for (const Bounded& c : cases) {
    TempDir dir;
    ProcResult p = run_bounded(dir, c);
    ASSERT_GE(p.out.size(), c.tail.size()) << c.name << ": " << p.out;
    EXPECT_EQ(p.out.substr(p.out.size() - c.tail.size()), c.tail) << c.name << ": " << p.out.substr(0, 200);
    EXPECT_EQ(p.code, c.code) << c.name;
  }
}

}  // namespace
}  // namespace mav::test
