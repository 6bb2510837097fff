// The containers every reader shares: the format sniffer on first bytes of every kind (and the
// one place where the depth map and pattern readers tell a PNG differently), the TGA palette
// from a colour map's first index, and the GIF de-interlacer against the pass order that
// giflib's writer uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/container.h"
#include "input/gif_file.h"
#include "input/tga_file.h"
#include "tests/input_fixtures.h"

namespace mav::test {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ContainerSniffer, FirstBytesTellTheContainer) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t png_bytes;
    Container container;
    size_t have;  // the bytes taken from the file
  } cases[] = {
      {"empty", {}, 4, Container::tga, 0},
      {"two bytes", text("GI"), 4, Container::tga, 2},
      {"GIF87a", text("GIF87a"), 4, Container::gif, 3},
      {"any GIF version", text("GIFxyz"), 3, Container::gif, 3},
      {"PGM", text("P5\n3 2"), 4, Container::pnm, 3},
      {"PAM, comment after the digit", text("P7#x"), 3, Container::pnm, 3},
      {"PBM (refused later, by its reader)", text("P4 8 1"), 4, Container::pnm, 3},
      {"P and a digit beyond 7", text("P8\n"), 4, Container::tga, 3},
      {"P, digit, letter", text("P5x"), 4, Container::tga, 3},
      {"PNG, four bytes asked for", Bytes{0x89, 'P', 'N', 'G', '\r', '\n'}, 4, Container::png, 4},
      {"PNG, three bytes asked for", Bytes{0x89, 'P', 'N', 'G', '\r', '\n'}, 3, Container::png, 3},
      {"0x89 PN and another byte: a TGA for four", Bytes{0x89, 'P', 'N', 'X', 0}, 4, Container::tga, 4},
      {"0x89 PN and another byte: a PNG for three", Bytes{0x89, 'P', 'N', 'X', 0}, 3, Container::png, 3},
      {"0x89 PN and the end", Bytes{0x89, 'P', 'N'}, 4, Container::tga, 3},
      {"a TGA header", Bytes{0, 0, 3, 0, 0, 0, 0, 0}, 4, Container::tga, 3},
  };
  for (const Case& c : cases) {
    std::FILE* f = file_of(c.bytes);
    const FileStart s = sniff_container(f, c.png_bytes);
    EXPECT_EQ(s.container, c.container) << c.what;
    EXPECT_EQ(s.have, c.have) << c.what;
    EXPECT_EQ(std::ftell(f), static_cast<long>(c.have)) << c.what;
    EXPECT_TRUE(std::equal(s.bytes, s.bytes + s.have, c.bytes.begin())) << c.what;
    std::fclose(f);
  }
}

TEST(ContainerTga, PaletteCountsIndicesFromTheFirstEntry) {
  // Three 24-bit entries (blue, green, red) from index 2, and two 16-bit 5-5-5 entries from 0.
  TgaHeader h;
  h.map_first = 2;
  h.map_length = 3;
  h.map_bits = 24;
  const Bytes map24{1, 2, 3, 4, 5, 6, 7, 8, 9};
  Palette p;
  tga_palette(h, map24.data(), p);
  for (uint32_t k : {0u, 1u, 5u, 255u}) EXPECT_FALSE(p.held[k]) << k;
  EXPECT_TRUE(p.held[2] && p.held[3] && p.held[4]);
  EXPECT_EQ(Bytes(p.rgb + 6, p.rgb + 15), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7}));
  EXPECT_EQ(Bytes(p.rgb, p.rgb + 6), Bytes(6, 0));

  h.map_first = 0;
  h.map_length = 2;
  h.map_bits = 16;
  // 0x7C00: red 31; 0x0421: red 1, green 1, blue 1 (each 1 * 255 / 31 = 8).
  const Bytes map16{0x00, 0x7C, 0x21, 0x04};
  Palette q;
  tga_palette(h, map16.data(), q);
  EXPECT_EQ(Bytes(q.rgb, q.rgb + 6), (Bytes{255, 0, 0, 8, 8, 8}));
  EXPECT_FALSE(q.held[2]);
}

// The order in which a writer stores the rows of an interlaced image: every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<uint32_t> pass_order(uint32_t height) {
  std::vector<uint32_t> order;
  const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  return order;
}

TEST(ContainerGif, DeinterlacerPutsTheStoredRowsInDisplayOrder) {
  for (uint32_t height = 1; height <= 40; ++height) {
    for (uint32_t width : {1u, 3u}) {
      // Each stored row holds its display row's number in every pixel, and one pixel more
      // than the image is delivered: it is not kept.
      GifInterlace im;
      im.start(width, height);
      for (uint32_t y : pass_order(height)) {
        const Bytes row(width, static_cast<uint8_t>(y));
        ASSERT_TRUE(im.keep(row.data(), row.size()));
      }
      const uint8_t extra = 99;
      ASSERT_TRUE(im.keep(&extra, 1));
      ASSERT_EQ(im.stored.size(), size_t{width} * height);
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) ASSERT_EQ(im.stored[im.place(x, y)], y) << height << " rows, row " << y;
      ASSERT_TRUE(im.to_display_order());
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) ASSERT_EQ(im.stored[size_t{y} * width + x], y) << height << " rows";
    }
  }
}

TEST(ContainerGif, DeinterlacerHoldsOnlyWhatIsDelivered) {
  GifInterlace im;
  im.start(32767, 32767);
  const Bytes four{1, 2, 3, 4};
  ASSERT_TRUE(im.keep(four.data(), four.size()));
  EXPECT_EQ(im.stored, four);
  EXPECT_LT(im.stored.capacity(), 1024u);
}

}  // namespace
}  // namespace mav::test
