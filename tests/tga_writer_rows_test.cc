// TGA output rows wider than the writer's buffer, through the palette and through a
// background map's colour map, read back by ImageMagick as the colours of their indices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_state.h"
#include "output/tga_writer.h"
#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

TEST(TgaWriterRows, WideRowsReadBackByImageMagick) {
  TempDir dir;
  const std::string path = dir.file("wide.tga");
  const uint16_t width = 2500, height = 3;  // more than two buffers a row, the last one part full
  for (bool map : {false, true}) {
    RunState r;
    MemConsole con;
    r.out = con.f;
    for (size_t i = 0; i < 256; ++i) {
      r.red[i] = static_cast<int16_t>(i);
      r.green[i] = static_cast<int16_t>(255 - i);
      r.blue[i] = static_cast<int16_t>((i * 7) & 0xFF);
    }
    r.opt.map_file = map ? 1 : 0;
    r.bg.bcmap = random_pixels(3 * 200, 256, 3);
    r.bg.bcmlen = 200;  // indices 200 and up are black
    std::FILE* f = open_targa_file(r, path.c_str(), width, height);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> rgb;
    for (uint16_t y = 0; y < height; ++y) {
      r.odata = random_pixels(width, 256, 10u + y);
      write_targa_line(r, f, width);
      for (uint8_t k : r.odata) {
        if (map) {
          for (size_t c = 0; c < 3; ++c) rgb.push_back(k < 200 ? r.bg.bcmap[3u * k + c] : 0);
        } else {
          rgb.push_back(static_cast<uint8_t>(r.red[k]));
          rgb.push_back(static_cast<uint8_t>(r.green[k]));
          rgb.push_back(static_cast<uint8_t>(r.blue[k]));
        }
      }
    }
    ASSERT_EQ(std::fclose(f), 0);
    ProcResult shown = run_shell("convert " + path + " -depth 8 rgb:-");
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_TRUE(std::vector<uint8_t>(shown.out.begin(), shown.out.end()) == rgb) << (map ? "map" : "palette");
  }
}

}  // namespace
}  // namespace mav::test
