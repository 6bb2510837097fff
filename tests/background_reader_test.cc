// The background map reader: header refusals with their messages, what the header leaves
// (colour map, size, decoder), pixels in display order against giflib for plain and
// interlaced maps, and how an early end or a cut file shows up in the pixel that needs it.
#include "input/background_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wrap.h"
#include "tests/input_fixtures.h"

namespace mav::test {
namespace {

// Feeds small GIF files, built in memory or written by giflib, to the background map reader and
// checks exit codes, console text and pixels. A BackgroundRun ties one byte string to one
// RunState: header() must succeed before take(), since it leaves the decoder and file position
// that bget_map continues from. Both turn a run that ends into its exit code, and -1 means it did
// not end. The last test starts the whole program instead, to see the refusals in their place
// among its output.
struct BackgroundRun {
  MemConsole con;
  RunState r;
  std::FILE* f = nullptr;
  explicit BackgroundRun(const Bytes& bytes) {
    r.out = file_console(con.f);
    r.opt.bname = "map.gif";
    r.opt.map_file = 1;
    // Both names hold the same stream, which the destructor closes once; a copied BackgroundRun
    // would close it twice, hence the deleted copies.
    f = r.bg.bfile = file_of(bytes);
  }
  ~BackgroundRun() { std::fclose(f); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  int header() {
    return exit_code_of(r, [&] { read_background_header(r, &r.bxres, &r.byres); });
  }
  // Up to n pixels through bget_map into `got`, stopping after the end marker; the exit
  // code, or -1 when no call ended the run.
  int take(size_t n, std::vector<int>& got) {
    // Pixels are appended, so a caller clears `got` between runs. Those delivered before a failing
    // call stay in it, which lets a test see where the failure came.
    return exit_code_of(r, [&] {
      for (size_t i = 0; i < n; ++i) {
        uint16_t k = bget_map(r);
        got.push_back(k);
        if (k == u16(r.bg.dec.ending)) break;
      }
    });
  }
};

// The codes go in raw, so the caller supplies the clear and end codes too: at code size 2 these
// are 4 and 5, with 0 to 3 as pixels.
GifParts map_gif(uint16_t w, uint16_t h, const std::vector<int>& codes, int code_size = 2) {
  GifParts g;
  g.width = w;
  g.height = h;
  g.gcmap_bits = code_size;
  g.gcmap = ramp_cmap(1 << code_size);
  g.code_size = code_size;
  g.data = sub_blocks(lzw_codes(code_size, codes));
  return g;
}

Bytes cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

TEST(BackgroundHeader, RefusalsWithTheirMessages) {
  const Bytes good = make_gif(map_gif(2, 2, {4, 1, 2, 3, 0, 5}));
  // Offset of the first block: 13 bytes of signature and screen descriptor, then 4 colours of 3
  // bytes.
  const size_t blocks = 13 + 12;
  GifParts no_map = map_gif(2, 2, {4, 1, 5});
  no_map.gcmap_bits = 0;
  // A local map is declared here, yet the refusal still comes: only the global map counts.
  no_map.lcmap_bits = 2;
  GifParts ext = map_gif(2, 2, {4, 1, 5});
  // A comment extension of one 5-byte sub-block and its terminator. Keeping 6 bytes of it stops
  // after "hel"; keeping 1 leaves the introducer without a label.
  ext.blocks_before = {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0};
  GifParts local = map_gif(2, 2, {4, 1, 5});
  // 4 bits mean 16 colours, 48 bytes, so the cut after 47 leaves the map one byte short.
  local.lcmap_bits = 4;
  GifParts bad_size = map_gif(2, 2, {4, 1, 5});
  bad_size.code_size = 1;
  // The image descriptor is 10 bytes with its separator, so this file ends just where the code
  // size byte should follow.
  Bytes no_code_size = cut(good, blocks + 10);
  Bytes unknown = good;
  unknown[blocks] = '*';
  // The console text is compared whole. In the case with no byte left for a block, the \xff is
  // EOF, -1, printed as a character.
  struct Case {
    const char* what;
    Bytes file;
    std::string console;
  } cases[] = {
      {"empty", {}, "ERROR: Couldn't read header from map file: map.gif\n"},
      {"TGA", make_tga(TgaSpec{}), "ERROR: Background map file, map.gif, is not in GIF format\n"},
      {"GIF87a header cut", cut(good, 9), "ERROR: Couldn't read GIF header from map file map.gif\n"},
      {"no global map", make_gif(no_map), "ERROR: Background map file map.gif, has no color map\n"},
      {"colour map cut", cut(good, 20), "ERROR: Premature EOF in color map\n"},
      {"extension cut", cut(make_gif(ext), blocks + 6), "ERROR: Premature EOF in map file, map.gif\n"},
      {"extension without label", cut(make_gif(ext), blocks + 1), "ERROR: Premature EOF in map file, map.gif\n"},
      {"descriptor cut", cut(good, blocks + 9), "ERROR: Couldn't read object header from map file: map.gif\n"},
      {"local map cut", cut(make_gif(local), blocks + 10 + 47), "ERROR: Premature EOF in map file, map.gif\n"},
      {"unknown block", unknown, "ERROR: Unknown GIF format byte - *\n"},
      {"end of file for a block", cut(good, blocks), "ERROR: Unknown GIF format byte - \xff\n"},
      {"no code size byte", no_code_size,
       "Premature EOF in GIF background file map.gif\nERROR: Error -1, initializing GIF decoder\n"},
      {"code size 1", make_gif(bad_size), "ERROR: Error -20, initializing GIF decoder\n"},
  };
  for (const auto& c : cases) {
    BackgroundRun run(c.file);
    EXPECT_EQ(run.header(), 1) << c.what;
    EXPECT_EQ(run.con.text(), c.console) << c.what;
  }
}

TEST(BackgroundHeader, WhatTheHeaderLeaves) {
  GifParts g = map_gif(7, 3, {4, 1, 2, 3, 0, 5});
  g.version = "GIF89a";
  // Two extensions to skip, the second with two data sub-blocks (3 and 2 bytes), so skipping must
  // go on to the zero terminator.
  g.blocks_before = {0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x21, 0xFF, 3, 'a', 'b', 'c', 2, 1, 2, 0};
  g.lcmap_bits = 2;
  // All white, unlike the ramp, so bcmap would differ below if the local map replaced the global
  // one.
  g.lcmap = Bytes(12, 0xFF);
  BackgroundRun run(make_gif(g));
  ASSERT_EQ(run.header(), -1) << run.con.text();
  EXPECT_EQ(run.r.bxres, 7);
  EXPECT_EQ(run.r.byres, 3);
  EXPECT_EQ(run.r.bg.bcmlen, 4);
  EXPECT_EQ(run.r.bg.bcmsize, 3);
  EXPECT_EQ(run.r.bg.bcmap, ramp_cmap(4));
  EXPECT_EQ(run.r.bg.dec.ending, 5);
  std::vector<int> got;
  // The image declares 21 pixels but holds 4, so the fifth call gives the end code. Correct pixels
  // also show that the header stopped exactly at the first data sub-block.
  EXPECT_EQ(run.take(5, got), -1);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 0, 5}));
  EXPECT_EQ(run.con.text(), "");

  // With no image block the header still succeeds and leaves size 0 x 0, although the screen is 2
  // x 2: the size comes from the image descriptor. The odd version shows that only "GIF" is
  // checked.
  GifParts none = map_gif(2, 2, {});
  none.image = false;
  none.version = "GIF00x";
  BackgroundRun empty(make_gif(none));
  ASSERT_EQ(empty.header(), -1);
  EXPECT_EQ(empty.r.bxres, 0);
  EXPECT_EQ(empty.r.byres, 0);
  EXPECT_EQ(empty.r.bg.dec.file, nullptr);
  EXPECT_EQ(empty.r.bg.bcmlen, 4);

  // Only the colour map grows, from 2 to 256 entries; the LZW code size stays 2, as the two need
  // not agree.
  for (int bits = 1; bits <= 8; ++bits) {
    GifParts p = map_gif(1, 1, {4, 0, 5});
    p.gcmap_bits = bits;
    p.gcmap = ramp_cmap(1 << bits);
    BackgroundRun sized(make_gif(p));
    ASSERT_EQ(sized.header(), -1);
    EXPECT_EQ(sized.r.bg.bcmlen, 1 << bits);
    EXPECT_EQ(sized.r.bg.bcmap, ramp_cmap(1 << bits));
  }
}

TEST(BackgroundPixels, EarlyEndGivesTheEndMarkerAndCutFileAReadError) {
  // Three pixels for a 2 x 2 map: the fourth call gives bending.
  BackgroundRun early(make_gif(map_gif(2, 2, {4, 1, 2, 3, 5})));
  ASSERT_EQ(early.header(), -1);
  std::vector<int> got;
  EXPECT_EQ(early.take(4, got), -1);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 5}));

  // The data stops inside a sub-block: the message from the decoder, then the read error.
  Bytes file = make_gif(map_gif(2, 2, {4, 1, 2, 3, 0, 5}));
  // Header, colour map, descriptor and code size byte, then the sub-block's length and a single
  // data byte.
  file.resize(13 + 12 + 10 + 1 + 2);
  BackgroundRun cut_file(file);
  ASSERT_EQ(cut_file.header(), -1);
  got.clear();
  EXPECT_EQ(cut_file.take(4, got), 1);
  // That one byte holds the clear code and the first pixel, 3 bits each, but no pixel comes out of
  // an incomplete sub-block.
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(cut_file.con.text(),
            "Premature EOF in GIF background file map.gif\nERROR: Error reading map file map.gif\n");
}

TEST(BackgroundPixels, OutOfRangeCodesAreDecodedWithoutComplaint) {
  // After the clear code and 1, the next free code is 6, so 7 is undefined. It decodes as 6 would,
  // to the previous string plus its first pixel: 1 1.
  BackgroundRun run(make_gif(map_gif(3, 1, {4, 1, 7, 5})));
  ASSERT_EQ(run.header(), -1);
  std::vector<int> got;
  EXPECT_EQ(run.take(4, got), -1);
  EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 5}));
  EXPECT_EQ(run.r.bg.dec.bad_code_count, 1);
}

TEST(BackgroundPixels, InterlacedMapMissingPixelsShowWhereFirstNeeded) {
  // 4 x 8 interlaced: stored rows show as display rows 0, 4, 2, 6, 1, 3, 5, 7. Stored
  // rows 0 to 2 hold 0s, 1s and 2s, then one 3: display row 0 is whole, row 1 (stored
  // row 4) is missing.
  std::vector<int> codes{4};
  for (int i = 0; i < 13; ++i) codes.push_back(i / 4);
  codes.push_back(5);
  GifParts g = map_gif(4, 8, codes);
  g.interlaced = true;
  BackgroundRun early(make_gif(g));
  ASSERT_EQ(early.header(), -1);
  std::vector<int> got;
  EXPECT_EQ(early.take(32, got), -1);
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0, 5}));

  // The same map cut inside the data: display row 0 needs only the first stored row, so
  // the read error comes with the first pixel of row 1.
  std::vector<int> many{4};
  for (int i = 0; i < 32; ++i) many.push_back(i / 4 % 4);
  many.push_back(5);
  GifParts full = map_gif(4, 8, many);
  full.interlaced = true;
  // Short sub-blocks let the cut file keep some complete ones; in a single long block the cut
  // would lose every pixel.
  full.data = sub_blocks(lzw_codes(2, many), 2);
  Bytes file = make_gif(full);
  file.resize(13 + 12 + 10 + 1 + 3 + 3);  // two sub-blocks of two bytes: about 10 codes
  BackgroundRun cut_file(file);
  ASSERT_EQ(cut_file.header(), -1);
  got.clear();
  EXPECT_EQ(cut_file.take(32, got), 1);
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(cut_file.con.text(),
            "Premature EOF in GIF background file map.gif\nERROR: Error reading map file map.gif\n");
}

TEST(BackgroundPixels, InterlacedMemoryFollowsThePixelsDelivered) {
  // Over a billion pixels are declared and four stored, so a buffer sized from the header would
  // far exceed the limit checked at the end.
  GifParts g = map_gif(32767, 32767, {4, 1, 2, 3, 5});
  g.interlaced = true;
  BackgroundRun run(make_gif(g));
  ASSERT_EQ(run.header(), -1);
  std::vector<int> got;
  EXPECT_EQ(run.take(10, got), -1);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 5}));
  EXPECT_LT(run.r.bg.interlace.stored.capacity(), 1024u);
}

TEST(BackgroundPixels, DisplayOrderAsGiflibReadsIt) {
  TempDir dir;
  // Interlace passes start at rows 0, 4, 2 and 1, so heights below 5 leave some passes empty; 8,
  // 9, 15 and 16 lie around the eight-row step.
  for (int h : {1, 2, 3, 5, 8, 9, 15, 16, 31}) {
    for (bool interlaced : {false, true}) {
      GiflibImage im;
      im.width = 9;
      im.height = h;
      im.bits = 8;
      im.interlaced = interlaced;
      // The seed depends on the height alone, so the plain and interlaced files hold the same
      // picture.
      im.pixels = random_pixels(static_cast<size_t>(9 * h), 256, static_cast<uint32_t>(100 + h));
      std::string path = dir.file("m.gif");
      ASSERT_TRUE(giflib_write(path, im));
      GiflibPixels ref = giflib_read(path);
      ASSERT_TRUE(ref.ok);
      BackgroundRun run(read_file(path));
      ASSERT_EQ(run.header(), -1);
      ASSERT_EQ(run.r.bg.interlaced, interlaced);
      std::vector<int> got;
      // One call more than there are pixels, to fetch the end marker too. At 8 bits that is 257,
      // which no pixel can equal, so take() cannot stop early.
      EXPECT_EQ(run.take(ref.pixels.size() + 1, got), -1);
      std::vector<int> expect(ref.pixels.begin(), ref.pixels.end());
      expect.push_back(run.r.bg.dec.ending);
      EXPECT_EQ(got, expect) << "height " << h << (interlaced ? " interlaced" : "");
    }
  }
}

TEST(BackgroundProgram, RefusedMapsThroughTheProgram) {
  TempDir dir;
  TgaSpec depth;
  depth.width = 16;
  depth.height = 16;
  depth.pixels.assign(256, 9);
  write_file(dir.file("depth.tga"), make_tga(depth));
  write_file(dir.file("map.tga"), make_tga(depth));
  // One byte short of the six-byte signature, but enough to be recognised as a GIF, so the
  // complaint is about the header and not the format.
  write_file(dir.file("short.gif"), {'G', 'I', 'F', '8', '9'});
  write_file(dir.file("none.gif"), make_gif([] {
               GifParts g = map_gif(16, 16, {});
               g.image = false;
               return g;
             }()));
  // Every depth pixel is 9, reported as 9 * 256 = 2304. The depth scan prints its lines before the
  // map is refused.
  const std::string head = "scanning TGA input for depth ranges\nxres: 16, yres: 16\nzmin: 2304, zmax: 2304\n";
  struct Case {
    const char* map;
    std::string out;
  } cases[] = {
      {"-mmap.tga", head + "ERROR: Background map file, map.tga, is not in GIF format\n"},
      {"-mshort.gif", head + "ERROR: Couldn't read GIF header from map file short.gif\n"},
      {"-mnone.gif", head + "ERROR: Background map file resolution (0 x 0) does not match input resolution\n"},
  };
  for (const auto& c : cases) {
    ProcResult p = run_mav({"depth.tga", "out.gif", c.map}, dir.path);
    EXPECT_EQ(p.out, c.out) << c.map;
    EXPECT_EQ(p.code, 1) << c.map;
    // The refusal comes before an output file is left behind.
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
  }
}

}  // namespace
}  // namespace mav::test
