// Byte order: every multi-byte field of the formats is little-endian whatever the machine's
// own order. Each case uses values whose two bytes differ, so a reader or writer that took
// the machine's order (or swapped twice) gives a different answer on a big-endian machine.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "output/lzw_compress.h"
#include "tests/input_fixtures.h"

namespace mav::test {
namespace {

TEST(ByteOrder, TgaHeaderFieldsAndSixteenBitWords) {
  // Width 0x0201 and height 0x0002 in the header; 16-bit pixels 0x8001, 0x0180, 0xFE7F, ...
  TgaSpec t;
  t.type = 2;
  t.bits = 16;
  t.width = 0x0201;
  t.height = 2;
  std::vector<uint16_t> want;
  for (int i = 0; i < t.width * t.height; ++i) {
    uint16_t word = static_cast<uint16_t>(0x8001 + i * 0x0101);  // bytes differ in every pixel
    t.pixels.push_back(static_cast<uint8_t>(word & 0xFF));
    t.pixels.push_back(static_cast<uint8_t>(word >> 8));
    want.push_back(word);
  }
  DepthRun run(make_tga(t));
  ASSERT_EQ(run.header(), -1) << run.con.text();
  EXPECT_EQ(run.r.xres, 513);
  EXPECT_EQ(run.r.yres, 2);
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1) << run.con.text();
  EXPECT_EQ(samples, want);
}

TEST(ByteOrder, GifCodesStraddlingBytesAreReadLeastSignificantBitFirst) {
  // 9-bit codes from the first one on: every code crosses a byte boundary.
  GifParts g;
  g.width = 6;
  g.height = 1;
  for (int i = 0; i < 256; ++i) g.gcmap.insert(g.gcmap.end(), {static_cast<uint8_t>(i), 0, 0});
  g.data = sub_blocks(lzw_codes(8, {256, 0x01, 0x80, 0xFE, 0x7F, 0x10, 0xEF, 257}));
  DepthRun run(make_gif(g));
  ASSERT_EQ(run.header(), -1) << run.con.text();
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1) << run.con.text();
  EXPECT_EQ(samples, (std::vector<uint16_t>{0x0101, 0x8080, 0xFEFE, 0x7F7F, 0x1010, 0xEFEF}));
}

TEST(ByteOrder, GifCodesArePackedLeastSignificantBitFirst) {
  // Codes 256, 1, 0x80, 258 (the pair 1 0x80), 257 at 9 bits: bits 0-8 hold 0x100, 9-17
  // 0x001, 18-26 0x080, 27-35 0x102 and 36-44 0x101, so the bytes are 00 03 00 12 18 10.
  auto c = std::make_unique<Compressor>();
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  const std::vector<int> pixels = {1, 0x80, 1, 0x80};
  size_t next = 0;
  ASSERT_EQ(compress(*c, 9, f, [&]() -> int { return next < pixels.size() ? pixels[next++] : -1; }), compress_ok);
  std::fclose(f);
  Bytes out(buf, buf + len);
  std::free(buf);
  EXPECT_EQ(out, (Bytes{0x06, 0x00, 0x03, 0x00, 0x12, 0x18, 0x10}));
}

}  // namespace
}  // namespace mav::test
