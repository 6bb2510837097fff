// The TGA writer: header fields, pixel colours from the palette or the background map's colour
// map (black beyond its entries), a picture without rows, the failures to open and to write,
// and rows wider than the writer's buffer read back by ImageMagick.
#include "output/tga_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "run_state.h"
#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

struct Written {
  std::string console;
  int code = 0;
};

// TGAEncode for a picture of no rows: the header alone.
Written encode_header_only(RunState& r, const std::string& path, int16_t width) {
  MemConsole con;
  r.out = file_console(con.f);
  Written w;
  RowSource rows = memory_source(nullptr, width, 0);
  try {
    TGAEncode(r, path.c_str(), rows);
  } catch (const Failure& f) {
    w.code = report(f, r.out);
  }
  w.console = con.text();
  return w;
}

TEST(TgaWriter, HeaderFields) {
  struct Case {
    int16_t color_back, map_file;
    uint16_t width;
    Bytes header;
  };
  const Case cases[] = {
      {0, 0, 300, {0, 0, 2, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0x2C, 0x01, 0, 0, 24, 0x20}},
      {1, 0, 2, {0, 0, 2, 0, 0, 0x10, 0x00, 0, 0, 0, 0, 0, 0x02, 0x00, 0, 0, 24, 0x20}},
      {0, 1, 640, {0, 0, 2, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0x80, 0x02, 0, 0, 24, 0x20}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto r = std::make_unique<RunState>();
    r->opt.color_back = c.color_back;
    r->opt.map_file = c.map_file;
    Written w = encode_header_only(*r, dir.file("a.tga"), static_cast<int16_t>(c.width));
    EXPECT_EQ(w.code, 0);
    EXPECT_EQ(w.console, "");
    // No rows: the file is the 18-byte header alone.
    EXPECT_EQ(read_file(dir.file("a.tga")), c.header) << c.width;
  }
  // Width and height fields through open_targa_file.
  TempDir dir;
  RunState r;
  std::FILE* f = open_targa_file(r, dir.file("b.tga").c_str(), 0x1234, 0xBEEF);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  Bytes b = read_file(dir.file("b.tga"));
  ASSERT_EQ(b.size(), 18u);
  EXPECT_EQ(b[12], 0x34);
  EXPECT_EQ(b[13], 0x12);
  EXPECT_EQ(b[14], 0xEF);
  EXPECT_EQ(b[15], 0xBE);
}

TEST(TgaWriter, PixelColours) {
  TempDir dir;
  const std::string path = dir.file("a.tga");
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    Bytes pixels;
  };
  const Case cases[] = {
      // Palette entry 7 = (255, 0, 0): blue, green, red = 00 00 FF. Entry k is otherwise (k, k+1, k+2).
      {"palette", {7, 200, 0}, {0x00, 0x00, 0xFF, 202, 201, 200, 2, 1, 0}},
      {"low bytes", {255, 254}, {1, 0, 255, 0, 255, 254}},
  };
  for (const Case& c : cases) {
    RunState r;
    for (int i = 0; i < 256; ++i) {
      r.palette[3 * size_t(i)] = uint8_t(i);
      r.palette[3 * size_t(i) + 1] = uint8_t(i + 1);
      r.palette[3 * size_t(i) + 2] = uint8_t(i + 2);
    }
    r.palette[21] = 255;
    r.palette[22] = 0;
    r.palette[23] = 0;
    RowSource rows = memory_source(c.row.data(), int16_t(c.row.size()), 1);
    TGAEncode(r, path.c_str(), rows);
    const Bytes f = read_file(path);
    ASSERT_EQ(f.size(), 18 + c.pixels.size());
    EXPECT_EQ(Bytes(f.begin() + 18, f.end()), c.pixels) << c.name;
  }
}

TEST(TgaWriter, OpenAndWriteFailures) {
  TempDir dir;
  struct Case {
    std::string path, console;
  };
  const Case cases[] = {
      {dir.path, "ERROR: Failed to open output file " + dir.path + "\n"},
      {dir.file("no/such.tga"), "ERROR: Failed to open output file " + dir.file("no/such.tga") + "\n"},
      // The header is held in the stream's buffer: the failure shows at the end, never as success.
      {"/dev/full", "error writing output file\n"},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<RunState>();
    Written w = encode_header_only(*r, c.path, 10);
    EXPECT_EQ(w.console, c.console) << c.path;
    EXPECT_EQ(w.code, 1) << c.path;
  }
}

// Rows wider than the writer's buffer, through the palette, read back by ImageMagick as the
// colours of their indices.
TEST(TgaWriterRows, WideRowsReadBackByImageMagick) {
  TempDir dir;
  const std::string path = dir.file("wide.tga");
  const uint16_t width = 2500, height = 3;  // more than two buffers a row, the last one part full
  RunState r;
  for (size_t i = 0; i < 256; ++i) {
    r.palette[3 * i] = static_cast<uint8_t>(i);
    r.palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
    r.palette[3 * i + 2] = static_cast<uint8_t>((i * 7) & 0xFF);
  }
  const std::vector<uint8_t> pixels = random_pixels(size_t{width} * height, 256, 10u);
  std::vector<uint8_t> rgb;
  for (uint8_t k : pixels) {
    rgb.insert(rgb.end(), r.palette.begin() + 3 * k, r.palette.begin() + 3 * k + 3);
  }
  RowSource rows = memory_source(pixels.data(), width, height);
  TGAEncode(r, path.c_str(), rows);
  ProcResult shown = run_shell("convert " + path + " -depth 8 rgb:-");
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_TRUE(std::vector<uint8_t>(shown.out.begin(), shown.out.end()) == rgb);
}

}  // namespace
}  // namespace mav::test
