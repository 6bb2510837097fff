// The GIF writer: the exact file of small images, the header fields for other sizes and pixel
// depths, the end of the traversal, round trips through giflib and ImageMagick, and the
// failures to open and to write.
#include "output/gif_writer.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "run_state.h"
#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

// Entry i of the palette: red i, green 3i, blue 7i (low bytes).
std::array<uint8_t, 768> ramps() {
  std::array<uint8_t, 768> t{};
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c)
      t[static_cast<size_t>(3 * i + c)] = static_cast<uint8_t>((i * (c == 0 ? 1 : c == 1 ? 3 : 7)) & 0xFF);
  return t;
}

struct Written {
  std::string console;
  int code = 0;  // exit code of an ending, 0 when the writer returned
};

// Runs GIFEncode on `pixels` (w x h, rows from a memory source) into `path`, with red = i,
// green = 3i, blue = 7i (low bytes).
Written encode(const std::string& path, int16_t w, int16_t h, const std::vector<uint8_t>& pixels, int16_t bits = 8) {
  auto r = std::make_unique<RunState>();
  MemConsole con;
  r->out = file_console(con.f);
  const auto palette = ramps();
  RowSource rows = memory_source(pixels.data(), w, h);
  Written res;
  try {
    GIFEncode(*r, path.c_str(), 0, 0, bits, palette.data(), rows);
  } catch (const Failure& f) {
    res.code = report(f, r->out);
  }
  res.console = con.text();
  return res;
}

Bytes header_for(uint16_t w, uint16_t h) {
  Bytes b = {'G',  'I',  'F', '8', '7', 'a', uint8_t(w & 0xFF), uint8_t(w >> 8), uint8_t(h & 0xFF), uint8_t(h >> 8),
             0xF7, 0x00, 0x00};
  for (int i = 0; i < 256; ++i) {
    b.push_back(uint8_t(i));
    b.push_back(uint8_t(i * 3));
    b.push_back(uint8_t(i * 7));
  }
  Bytes d = {0x2C, 0, 0, 0, 0, uint8_t(w & 0xFF), uint8_t(w >> 8), uint8_t(h & 0xFF), uint8_t(h >> 8), 0x00, 0x08};
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

TEST(GifWriter, OnePixelFileByteForByte) {
  TempDir dir;
  Written w = encode(dir.file("a.gif"), 1, 1, {5});
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.console, "");
  Bytes want = header_for(1, 1);
  ASSERT_EQ(want.size(), 792u);
  Bytes tail = {0x04, 0x00, 0x0B, 0x04, 0x04, 0x00, 0x3B};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(read_file(dir.file("a.gif")), want);
}

TEST(GifWriter, NoPixelsGivesClearAndEndCodes) {
  TempDir dir;
  Written w = encode(dir.file("a.gif"), 300, 0, {});
  EXPECT_EQ(w.code, 0);
  Bytes want = header_for(300, 0);
  Bytes tail = {0x03, 0x00, 0x03, 0x02, 0x00, 0x3B};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(read_file(dir.file("a.gif")), want);
}

TEST(GifWriter, SizeFields) {
  TempDir dir;
  encode(dir.file("a.gif"), 300, 200, std::vector<uint8_t>(60000, 9));
  Bytes f = read_file(dir.file("a.gif"));
  ASSERT_GT(f.size(), 792u);
  EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 10), (Bytes{0x2C, 0x01, 0xC8, 0x00}));
  EXPECT_EQ(Bytes(f.begin() + 786, f.begin() + 790), (Bytes{0x2C, 0x01, 0xC8, 0x00}));
}

struct DepthCase {
  int16_t bits;
  uint8_t flags;
  size_t entries;
  uint8_t code_size;
};

TEST(GifWriter, OtherPixelDepths) {
  const DepthCase cases[] = {{1, 0x80, 2, 2}, {4, 0xB3, 16, 4}, {2, 0x91, 4, 2}};
  for (const DepthCase& c : cases) {
    TempDir dir;
    // 1-bit: pixels 1, 0 give the sub-block 0x02 0x0C 0x0A (codes 4, 1, 0, 5 at 3 bits).
    Written w = encode(dir.file("a.gif"), 2, 1, {1, 0}, c.bits);
    EXPECT_EQ(w.code, 0);
    Bytes f = read_file(dir.file("a.gif"));
    const size_t map_end = 13 + 3 * c.entries;
    ASSERT_GT(f.size(), map_end + 11) << c.bits;
    EXPECT_EQ(f[10], c.flags) << c.bits;
    EXPECT_EQ(f[13 + 3], 1);  // entry 1: red 1, green 3, blue 7
    EXPECT_EQ(f[13 + 4], 3);
    EXPECT_EQ(f[13 + 5], 7);
    EXPECT_EQ(f[map_end], ',') << c.bits;
    EXPECT_EQ(f[map_end + 10], c.code_size) << c.bits;
    if (c.bits == 1) {
      EXPECT_EQ(Bytes(f.begin() + static_cast<std::ptrdiff_t>(map_end + 11), f.end()),
                (Bytes{0x02, 0x0C, 0x0A, 0x00, 0x3B}));
    }
  }
}

TEST(GifWriter, WriteFailures) {
  TempDir dir;
  struct Case {
    std::string path, console;
  };
  const Case cases[] = {
      {dir.path, "error: could not open output file\n"},
      {dir.file("missing/a.gif"), "error: could not open output file\n"},
      {"/dev/full", "error writing output file\n"},
  };
  for (const Case& c : cases) {
    Written w = encode(c.path, 40, 30, std::vector<uint8_t>(1200, 1));
    EXPECT_EQ(w.console, c.console) << c.path;
    EXPECT_EQ(w.code, 1) << c.path;
  }
  // A short image whose whole file fits the stream's buffer fails only at the final flush.
  Written w = encode("/dev/full", 1, 1, {0});
  EXPECT_EQ(w.console, "error writing output file\n");
  EXPECT_EQ(w.code, 1);
}

struct RoundTrip {
  const char* name;
  int16_t w, h;
  int kind;  // 0 random bytes, 1 random 0/255, 2 slow ramps
};

TEST(GifWriter, RoundTripThroughGiflibAndImageMagick) {
  const RoundTrip cases[] = {
      {"random 300x200", 300, 200, 0},  // 60000 random pixels: clear codes every 3839 codes
      {"wider than 4096", 5000, 3, 0}, {"dots", 257, 131, 1}, {"ramps", 640, 48, 2}, {"one column", 1, 700, 0},
  };
  std::mt19937 gen(99);
  for (const RoundTrip& c : cases) {
    TempDir dir;
    std::vector<uint8_t> px(size_t(c.w) * size_t(c.h));
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = c.kind == 0 ? uint8_t(gen()) : c.kind == 1 ? uint8_t((gen() & 1) * 255) : uint8_t(i / 97 + i % 3);
    const std::string path = dir.file("a.gif");
    Written w = encode(path, c.w, c.h, px);
    ASSERT_EQ(w.code, 0) << c.name;
    GiflibPixels d = giflib_read(path);
    EXPECT_EQ(d.width, c.w) << c.name;
    EXPECT_EQ(d.height, c.h) << c.name;
    EXPECT_TRUE(d.pixels == px) << c.name;
    ASSERT_EQ(d.palette.size(), 768u) << c.name;
    EXPECT_EQ(d.palette[3 * 200], 200);
    EXPECT_EQ(d.palette[3 * 200 + 1], uint8_t(600));
    EXPECT_EQ(d.palette[3 * 200 + 2], uint8_t(1400));

    ProcResult id = run_shell("identify -format '%w %h' " + path);
    EXPECT_EQ(id.code, 0) << c.name << id.err;
    EXPECT_EQ(id.out, std::to_string(c.w) + " " + std::to_string(c.h)) << c.name;
  }
}

}  // namespace
}  // namespace mav::test
