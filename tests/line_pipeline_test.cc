// The line pipeline through both writers: progress lines, the Escape abort (message, exit code, partial file), dropped
// keys, the preview's plotting order and colours, the index triangles on the first rows, the refusal of an input file
// as output, write failures of whole runs, whole runs worked out by hand, and pictures the right way up whatever the
// depth map's row order; the row source and the writers fed from memory, and the output file's checked close.
#include "output/line_pipeline.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/fatal.h"
#include "engine/run.h"
#include "output/gif_writer.h"
#include "output/tga_writer.h"
#include "run_state.h"
#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

const std::string golden_inputs = std::string(MAV_SOURCE_DIR) + "/tests/data/golden/inputs";

// Depth of a sphere in a w x h picture, 0 to 255, row y from the top.
uint8_t sphere(int x, int y, int w, int h) {
  const double dx = (x - w / 2.0) / (w / 2.5), dy = (y - h / 2.0) / (h / 2.5);
  const double d = 1.0 - dx * dx - dy * dy;
  return d <= 0 ? uint8_t(0) : uint8_t(std::lround(255.0 * std::sqrt(d)));
}

Bytes sphere_tga(uint16_t w, uint16_t h) {
  return grey_tga(w, h, [&](int x, int y) { return sphere(x, y, w, h); });
}

std::string head(int w, int h, const std::string& zrange, bool tga_out) {
  return "scanning TGA input for depth ranges\nxres: " + std::to_string(w) + ", yres: " + std::to_string(h) + "\n" +
         zrange + (tga_out ? "Generating TGA output file\n" : "Generating GIF output file\n");
}

std::string progress(int rows) {
  std::string s;
  for (int i = 0; i < rows; ++i) s += "Line: " + std::to_string(i) + "  \r";
  return s;
}

// Writes a GIF with giflib: grey colour map (entry i = i, i, i), pixels in display order.
bool write_gif(const std::string& path, int w, int h, const std::vector<uint8_t>& px) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  if (!g) return false;
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) map->Colors[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  bool ok =
      EGifPutScreenDesc(g, w, h, 8, 0, map) == GIF_OK && EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < h; ++y)
    ok = EGifPutLine(g, const_cast<GifPixelType*>(px.data() + size_t(y) * size_t(w)), w) == GIF_OK;
  GifFreeMapObject(map);
  return EGifCloseFile(g, &err) == GIF_OK && ok;
}

// The pixel bytes of an image as ImageMagick reads it, red, green, blue, top row first.
Bytes magick_rgb(const std::string& path) {
  ProcResult p = run_shell("convert " + path + " -depth 8 rgb:-");
  return Bytes(p.out.begin(), p.out.end());
}

TEST(LinePipeline, ProgressLinePerRow) {
  for (bool tga : {false, true}) {
    TempDir dir;
    write_file(dir.file("d.tga"), grey_tga(16, 3, [](int x, int) { return uint8_t(x * 16); }));
    std::vector<std::string> args = {dir.file("d.tga"), dir.file(tga ? "o.tga" : "o.gif")};
    if (tga) args.push_back("-t");
    InRun r = run_here(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.console, head(16, 3, "zmin: 0, zmax: 61440\n", tga) + progress(3) + "\n");
  }
}

// Escape at the third row: "Program terminated by user\n", exit code 1, graphics mode left,
// and the file keeps the rows written before it: what a run without the Escape writes first.
TEST(LinePipeline, EscapeAbortsAndKeepsPartialFile) {
  struct Case {
    std::string ext;
    bool display;
    size_t plotted;  // pixels plotted before the abort (-c: every pixel of the rows plotted)
  };
  const Case cases[] = {
      {"tga", false, 0},      {"gif", false, 0},
      {"png", false, 0},      {"tga", true, 3 * 320},  // TGA: plot, then the key test: rows 0, 1 and 2 are plotted
      {"gif", true, 2 * 320},                          // GIF: the key test comes first: rows 0 and 1 only
      {"png", true, 2 * 320},                          // PNG: as GIF
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("d.tga"), sphere_tga(320, 200));
    const bool tga = c.ext == "tga";
    const std::string out = dir.file("o." + c.ext), whole = dir.file("whole." + c.ext);
    std::vector<std::string> args = {dir.file("d.tga"), out, "-c"};
    if (tga) args.push_back("-t");
    std::vector<std::string> whole_args = args;
    whole_args[1] = whole;
    if (c.display) args.push_back("-v");
    FakePlatform fake;
    fake.keys = {'a', 'b', 27, 'z'};
    InRun r = run_here(args, &fake);
    const std::string what = c.ext + (c.display ? " preview" : "");
    std::string console = head(320, 200, "zmin: 0, zmax: 65280\n", tga);
    if (c.ext == "png") console.replace(console.find("GIF"), 3, "PNG");
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_EQ(r.console, console + (c.display ? "" : progress(3)) + "Program terminated by user\n") << what;
    EXPECT_EQ(fake.keys.size(), 1u) << what;  // one key taken per row, up to the Escape
    EXPECT_EQ(fake.closegraph_calls, 1) << what;
    EXPECT_EQ(fake.pixels.size(), c.plotted) << what;
    ASSERT_EQ(run_here(whole_args).code, 0) << what;
    const Bytes f = read_file(out), complete = read_file(whole);
    ASSERT_LT(f.size(), complete.size()) << what;
    EXPECT_TRUE(std::equal(f.begin(), f.end(), complete.begin())) << what;
    if (tga) {
      EXPECT_EQ(f.size(), 18u + 2u * 320u * 3u) << what;
    } else if (c.ext == "gif") {
      EXPECT_GE(f.size(), 792u) << what;
    } else {
      // The signature, the header and the palette, before any image data.
      EXPECT_GE(f.size(), 8u + 25u + 12u + 3u * 256u) << what;
    }
  }
}

TEST(LinePipeline, OtherKeysAreDropped) {
  for (bool tga : {false, true}) {
    TempDir dir;
    write_file(dir.file("d.tga"), sphere_tga(40, 6));
    std::vector<std::string> args = {dir.file("d.tga"), dir.file("o"), "-s4"};
    if (tga) args.push_back("-t");
    FakePlatform fake;
    fake.keys = {'a', 13, 0, 'q'};
    InRun r = run_here(args, &fake);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(fake.keys.empty());
    EXPECT_GE(fake.kbhit_calls, 6);
    EXPECT_EQ(fake.closegraph_calls, 0);
    EXPECT_EQ(r.console.substr(r.console.size() - 1 - progress(6).size()), progress(6) + "\n");
  }
}

// The GIF path plots every pixel of each row in the colour of its index, after the key test;
// the TGA path plots, before the key test, only the pixels of index 255 (in colour 15), or with
// the 16-colour background every pixel in its own colour.
TEST(LinePipeline, PreviewPlotsRowsInOrder) {
  struct Case {
    bool tga, colours;
  };
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    TempDir dir;
    write_file(dir.file("d.tga"), sphere_tga(320, 200));
    const std::string out = dir.file(c.tga ? "o.tga" : "o.gif");
    std::vector<std::string> args = {dir.file("d.tga"), out, "-v"};
    if (c.tga) args.push_back("-t");
    if (c.colours) args.push_back("-c");
    FakePlatform fake;
    fake.keys.assign(201, 'k');  // one per row, and one for the final wait
    InRun r = run_here(args, &fake);
    const std::string what = std::string(c.tga ? "tga" : "gif") + (c.colours ? " -c" : "");
    ASSERT_EQ(r.code, 0) << what << r.console;
    EXPECT_EQ(r.console, head(320, 200, "zmin: 0, zmax: 65280\n", c.tga)) << what;
    EXPECT_EQ(fake.driver, 1);
    EXPECT_EQ(fake.mode, 1);
    EXPECT_EQ(fake.keys.size(), 1u);  // the final wait leaves its key waiting

    // The picture as written, as indices (TGA: back from the colours).
    std::vector<int> index(320 * 200);
    if (c.tga) {
      Bytes f = read_file(out);
      ASSERT_EQ(f.size(), 18u + 320u * 200u * 3u);
      for (size_t p = 0; p < index.size(); ++p) {
        const uint8_t b = f[18 + 3 * p], g = f[19 + 3 * p], rd = f[20 + 3 * p];
        int k = -1;
        for (int e = 0; e < 16 && k < 0; ++e)
          if (initial_palette[e][0] == rd && initial_palette[e][1] == g && initial_palette[e][2] == b) k = e;
        index[p] = c.colours ? k : (b == 255 && g == 255 && rd == 255 ? 255 : b);
      }
    } else {
      GiflibPixels g = giflib_read(out);
      ASSERT_EQ(g.pixels.size(), index.size());
      for (size_t p = 0; p < index.size(); ++p) index[p] = g.pixels[p];
    }
    std::vector<FakePlatform::Pixel> want;
    for (int16_t y = 0; y < 200; ++y)
      for (int16_t x = 0; x < 320; ++x) {
        const int k = index[size_t(y) * 320 + size_t(x)];
        if (c.tga && !c.colours) {
          if (k == 255) want.push_back({x, y, 15});
        } else {
          want.push_back({x, y, int16_t(k)});
        }
      }
    ASSERT_EQ(fake.pixels.size(), want.size()) << what;
    size_t bad = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const auto &a = fake.pixels[i], &b = want[i];
      // Colour 16 (black, like 0) is written as black: either is what the file shows.
      const bool colour_ok = a.colour == b.colour || (c.tga && b.colour == 0 && a.colour == 16);
      if (a.x != b.x || a.y != b.y || !colour_ok) ++bad;
    }
    EXPECT_EQ(bad, 0u) << what;
  }
}

// A screen that shows every row (the browser page's canvas) gets each finished row once, in
// order, in the colours of the output file, whichever writer and palette; -v is not needed.
TEST(LinePipeline, RowsShownInTheOutputColours) {
  const std::vector<std::vector<std::string>> cases = {
      {"o.gif"}, {"o.tga", "-t"}, {"o.gif", "-c", "-i"}, {"o.tga", "-t", "-c"}, {"o.gif", "-mmap.gif"}};
  TempDir dir;
  write_file(dir.file("d.tga"), sphere_tga(48, 20));
  std::vector<uint8_t> map(48 * 20);
  for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i * 7);
  ASSERT_TRUE(write_gif(dir.file("map.gif"), 48, 20, map));
  for (const auto& c : cases) {
    std::vector<std::string> args = {dir.file("d.tga"), dir.file(c[0])};
    for (size_t i = 1; i < c.size(); ++i) args.push_back(c[i][1] == 'm' ? "-m" + dir.file("map.gif") : c[i]);
    FakePlatform fake;
    fake.show_rows();
    InRun r = run_here(args, &fake);
    ASSERT_EQ(r.code, 0) << c[0] << r.console;
    std::vector<int16_t> order(20);
    for (int16_t y = 0; y < 20; ++y) order[size_t(y)] = y;
    EXPECT_EQ(fake.row_numbers, order) << c[0];
    EXPECT_EQ(Bytes(fake.row_rgb.begin(), fake.row_rgb.end()), magick_rgb(dir.file(c[0]))) << args.back();
    EXPECT_TRUE(fake.pixels.empty());
  }
}

// Rows 0 to point_max - 1 carry the index triangles (black runs), later rows are untouched.
TEST(LinePipeline, IndexTrianglesOnFirstRows) {
  TempDir dir;
  write_file(dir.file("d.tga"), sphere_tga(64, 192));  // point_max 3, stripw 8
  ASSERT_EQ(run_here({dir.file("d.tga"), dir.file("plain.gif")}).code, 0);
  ASSERT_EQ(run_here({dir.file("d.tga"), dir.file("index.gif"), "-i"}).code, 0);
  GiflibPixels plain = giflib_read(dir.file("plain.gif")), index = giflib_read(dir.file("index.gif"));
  ASSERT_EQ(index.pixels.size(), 64u * 192u);
  ASSERT_EQ(plain.pixels.size(), 64u * 192u);
  for (int y = 0; y < 192; ++y) {
    const int c = 3 - y;
    for (int x = 0; x < 64; ++x) {
      const size_t p = size_t(y) * 64 + size_t(x);
      const bool in_run = c > 0 && ((x >= 28 - c && x < 28 + c) || (x >= 36 - c && x < 36 + c));
      if (in_run)
        EXPECT_EQ(index.pixels[p], 0) << x << "," << y;
      else if (y >= 3)
        EXPECT_EQ(index.pixels[p], plain.pixels[p]) << x << "," << y;
    }
  }
}

// The output may not be the depth map or the background map, under any name: nothing is
// truncated. Checked through the built program.
TEST(LinePipeline, InputFileAsOutputIsRefused) {
  struct Case {
    const char* name;
    const char* output;  // as given on the command line
    bool background;
  };
  const Case cases[] = {
      {"same name", "sphere.tga", false},   {"other spelling", "./sphere.tga", false}, {"hard link", "hard.tga", false},
      {"symbolic link", "soft.tga", false}, {"background map", "pattern16.gif", true},
  };
  for (bool tga : {false, true}) {
    for (const Case& c : cases) {
      TempDir dir;
      const Bytes depth = read_file(golden_inputs + "/sphere.tga");
      const Bytes pattern = read_file(golden_inputs + "/pattern16.gif");
      ASSERT_FALSE(depth.empty());
      write_file(dir.file("sphere.tga"), depth);
      write_file(dir.file("pattern16.gif"), pattern);
      ASSERT_EQ(link(dir.file("sphere.tga").c_str(), dir.file("hard.tga").c_str()), 0);
      ASSERT_EQ(symlink("sphere.tga", dir.file("soft.tga").c_str()), 0);
      std::vector<std::string> args = {"sphere.tga", c.output};
      if (tga) args.push_back("-t");
      if (c.background) args.push_back("-mpattern16.gif");
      ProcResult p = run_mav(args, dir.path);
      const std::string what = std::string(c.name) + (tga ? " tga" : " gif");
      EXPECT_EQ(p.code, 1) << what;
      const std::string tail = std::string("Generating ") + (tga ? "TGA" : "GIF") +
                               " output file\nERROR: Output file \"" + c.output + "\" is also an input file\n";
      ASSERT_GE(p.out.size(), tail.size()) << what;
      EXPECT_EQ(p.out.substr(p.out.size() - tail.size()), tail) << what;
      EXPECT_EQ(read_file(dir.file("sphere.tga")), depth) << what;
      EXPECT_EQ(read_file(dir.file("pattern16.gif")), pattern) << what;
    }
  }
}

TEST(LinePipeline, OutputFailuresOfWholeRuns) {
  TempDir dir;
  write_file(dir.file("d.tga"), grey_tga(40, 3, [](int x, int) { return uint8_t(x == 5 ? 255 : 0); }));
  struct Case {
    std::string output;
    bool tga;
    std::string tail;
    bool rows;  // the rows were made before the failure showed
  };
  const Case cases[] = {
      {"/dev/full", false, "error writing output file\n", true},
      {"/dev/full", true, "error writing output file\n", true},
      {dir.path, false, "error: could not open output file\n", false},
      {dir.path, true, "ERROR: Failed to open output file " + dir.path + "\n", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"d.tga", c.output, "-s4"};
    if (c.tga) args.push_back("-t");
    ProcResult p = run_mav(args, dir.path);
    EXPECT_EQ(p.code, 1) << c.output;
    EXPECT_EQ(p.out, head(40, 3, "zmin: 0, zmax: 65280\n", c.tga) + (c.rows ? progress(3) : "") + c.tail) << c.output;
    EXPECT_EQ(p.err, "");
  }
}

// Whole runs worked out by hand.
//
// Generator (seed 1): state = state * 22695477 + 1, value = bits 16 to 30:
//   346, 130, 10982, 1090, 11656, 7117, 17595, 6415 ...
//
// 2 x 1, depths 0 and 255 (samples 0 and 65280), -d1 -s1: limit = 32767 * 1 / 100 = 327;
//   seeds: 346 >= 327 -> 255, 130 < 327 -> 0. scale = (5 * 2) / (2 * 10) = 0, so every
//   separation is 0: each pair is (i, i) and copies a pixel onto itself. Row: 255 0.
//   LZW: 255 then 0 is a new string: codes 256, 255, 0, 257 at 9 bits, 36 bits in all:
//   00 FF 01 08 08 -> sub-block 05 00 FF 01 08 08.
//
// 4 x 2, rows from the top 255 255 255 255 / 0 0 255 255, -d20 -s1 -w2:
//   limit = 32767 * 20 / 100 = 6553; zmin 0, zmax 65280; field 2: num = 130560, den = 261120;
//   scale = (5 * 4) / (2 * 2) = 5. Separation at 0: 5 * 130560 / 261120 = 2 (2.5); at 65280:
//   5 * 65280 / 195840 = 1 (1.67).
//   Row 0 seeds 346, 130, 10982, 1090 -> 0 0 255 0; separations 1 1 1 1; right pass from 0,
//   bound 0: i=0 pair (0,1) not right of 0, skipped; i=1 (1,2): odata[2] = odata[1] = 0;
//   i=2 (2,3): odata[3] = odata[2] = 0; i=3 (3,4) outside. Row 0: 0 0 0 0.
//   Row 1 seeds 11656, 7117, 17595, 6415 -> 255 255 255 0; separations 2 2 1 1; i=0 (-1,1)
//   outside; i=1 (0,2) not right of 0; i=2 (2,3): odata[3] = odata[2] = 255; i=3 (3,4) outside.
//   Row 1: 255 255 255 255.
//   LZW of 0 0 0 0 255 255 255 255: (0,0) new -> 0, code 258; (0,0) found -> 258; (258,0) new
//   -> 258, code 259; (0,255) new -> 0, code 260; (255,255) new -> 255, code 261; (255,255)
//   found -> 261; (261,255) new -> 261, code 262; end -> 255, 257. Codes 256 0 258 0 255 261
//   255 257, 9 bits each, 72 bits: 00 01 08 04 F0 AF E0 BF 80.
TEST(LinePipeline, WholeRunsWorkedOutByHand) {
  struct Case {
    const char* name;
    uint16_t w, h;
    std::vector<uint8_t> depth;  // rows from the top
    std::vector<std::string> options;
    std::vector<uint8_t> picture;  // output indices, rows from the top
    Bytes lzw;                     // the image data sub-blocks
  };
  const Case cases[] = {
      {"2x1", 2, 1, {0, 255}, {"-d1", "-s1"}, {255, 0}, {0x05, 0x00, 0xFF, 0x01, 0x08, 0x08}},
      {"4x2",
       4,
       2,
       {255, 255, 255, 255, 0, 0, 255, 255},
       {"-d20", "-s1", "-w2"},
       {0, 0, 0, 0, 255, 255, 255, 255},
       {0x09, 0x00, 0x01, 0x08, 0x04, 0xF0, 0xAF, 0xE0, 0xBF, 0x80}},
  };
  for (const Case& c : cases) {
    for (bool tga : {false, true}) {
      TempDir dir;
      write_file(dir.file("d.tga"),
                 grey_tga(c.w, c.h, [&](int x, int y) { return c.depth[size_t(y) * c.w + size_t(x)]; }));
      std::vector<std::string> args = {"d.tga", tga ? "o.tga" : "o.gif"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (tga) args.push_back("-t");
      ProcResult p = run_mav(args, dir.path);
      const std::string what = std::string(c.name) + (tga ? " tga" : " gif");
      EXPECT_EQ(p.code, 0) << what;
      EXPECT_EQ(p.out, head(c.w, c.h, "zmin: 0, zmax: 65280\n", tga) + progress(c.h) + "\n") << what;
      Bytes want;
      const uint8_t w0 = uint8_t(c.w), h0 = uint8_t(c.h);
      if (tga) {
        want = {0, 0, 2, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, w0, 0, h0, 0, 24, 0x20};
        for (uint8_t k : c.picture) want.insert(want.end(), {k, k, k});  // grey ramp
      } else {
        want = {'G', 'I', 'F', '8', '7', 'a', w0, 0, h0, 0, 0xF7, 0, 0};
        for (int i = 0; i < 256; ++i) want.insert(want.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
        want.insert(want.end(), {0x2C, 0, 0, 0, 0, w0, 0, h0, 0, 0, 8});
        want.insert(want.end(), c.lzw.begin(), c.lzw.end());
        want.insert(want.end(), {0x00, 0x3B});
      }
      EXPECT_EQ(read_file(dir.file(tga ? "o.tga" : "o.gif")), want) << what;
    }
  }
}

// The same picture as a TGA stored from the bottom, one stored from the top, and a GIF gives
// the same GIF and the same TGA; the TGA reads back (ImageMagick) as the GIF does (giflib),
// with the index triangles in the top rows.
TEST(LinePipeline, PicturesComeOutTheRightWayUp) {
  const uint16_t w = 96, h = 128;  // point_max 2, stripw 12
  TempDir dir;
  std::vector<uint8_t> depth(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) depth[size_t(y) * w + size_t(x)] = uint8_t(sphere(x, y, w, h) * (1 + (y < h / 2)) / 2);
  // Colour-mapped TGAs with a grey map give the same samples (entry value x 257) as the GIF.
  for (bool top : {false, true}) {
    TgaSpec s;
    s.type = 1;
    s.width = w;
    s.height = h;
    s.bits = 8;
    s.descriptor = top ? 0x20 : 0x00;
    s.cmap_len = 256;
    s.cmap_bits = 24;
    for (int i = 0; i < 256; ++i) s.cmap.insert(s.cmap.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    for (int row = 0; row < h; ++row) {
      const int y = top ? row : h - 1 - row;
      s.pixels.insert(s.pixels.end(), depth.begin() + y * w, depth.begin() + (y + 1) * w);
    }
    write_file(dir.file(top ? "top.tga" : "bottom.tga"), make_tga(s));
  }
  ASSERT_TRUE(write_gif(dir.file("depth.gif"), w, h, depth));

  std::vector<Bytes> gifs, tgas;
  for (const char* in : {"bottom.tga", "top.tga", "depth.gif"}) {
    ASSERT_EQ(run_mav({in, "o.gif", "-i"}, dir.path).code, 0) << in;
    ASSERT_EQ(run_mav({in, "o.tga", "-i", "-t"}, dir.path).code, 0) << in;
    gifs.push_back(read_file(dir.file("o.gif")));
    tgas.push_back(read_file(dir.file("o.tga")));
  }
  EXPECT_TRUE(gifs[0] == gifs[1] && gifs[1] == gifs[2]);
  EXPECT_TRUE(tgas[0] == tgas[1] && tgas[1] == tgas[2]);

  GiflibPixels g = giflib_read(dir.file("o.gif"));
  ASSERT_EQ(g.pixels.size(), size_t(w) * h);
  Bytes rgb = magick_rgb(dir.file("o.tga"));
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  size_t bad = 0;
  for (size_t p = 0; p < g.pixels.size(); ++p)
    if (rgb[3 * p] != g.pixels[p] || rgb[3 * p + 1] != g.pixels[p] || rgb[3 * p + 2] != g.pixels[p]) ++bad;
  EXPECT_EQ(bad, 0u);
  // Row 0: the triangles' runs (2 x point_max = 4 pixels) at 42 - 2 and 54 - 2.
  for (int x : {40, 41, 42, 43, 52, 53, 54, 55}) EXPECT_EQ(rgb[3 * size_t(x)], 0) << x;
  EXPECT_EQ(run_shell("identify -format '%w %h' " + dir.file("o.tga")).out, "96 128");
}

// ---- The row source and the output file ----

// A source over memory hands out its rows in order, each a span into the pixels, then ends.
TEST(RowSource, MemoryRowsInOrderThenTheEnd) {
  const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  for (uint8_t bpp : {uint8_t{1}, uint8_t{3}}) {
    RunState r;
    RowSource s = memory_source(px.data(), int16_t(6 / bpp), 3, bpp);
    EXPECT_EQ(row_bytes(s), 6u);
    Row row;
    for (int16_t y = 0; y < 3; ++y) {
      ASSERT_TRUE(next_row(r, s, row));
      EXPECT_EQ(row.y, y);
      EXPECT_EQ(row.bytes.data(), px.data() + 6 * y);
      EXPECT_EQ(row.bytes.size(), 6u);
    }
    EXPECT_FALSE(next_row(r, s, row));
    EXPECT_FALSE(next_row(r, s, row));
  }
}

// The writers make the same files from the picture's rows held in memory as from the line step:
// a whole run writes a GIF and a TGA; the GIF's pixels, as giflib reads them, are handed to both
// writers through a memory source after the same preparation; nothing more is printed.
TEST(RowSource, WritersGiveTheSameFilesFromMemoryAsFromTheLineStep) {
  for (const char* option : {"-s6", "-c"}) {
    TempDir dir;
    write_file(dir.file("d.tga"), sphere_tga(96, 40));
    const std::string depth = dir.file("d.tga");
    ASSERT_EQ(run_here({depth, dir.file("run.gif"), option}).code, 0) << option;
    ASSERT_EQ(run_here({depth, dir.file("run.tga"), "-t", option}).code, 0) << option;
    GiflibPixels g = giflib_read(dir.file("run.gif"));
    ASSERT_EQ(g.pixels.size(), 96u * 40u) << option;

    for (bool tga : {false, true}) {
      std::vector<std::string> all = {"mav", depth, "unused", option};
      if (tga) all.push_back("-t");
      auto r = std::make_unique<RunState>();
      MemConsole con;
      r->out = file_console(con.f);
      ASSERT_TRUE(settings_from(*r, all, con));
      prepare_run(*r);
      const std::string before = con.text();
      RowSource rows = memory_source(g.pixels.data(), 96, 40);
      const std::string out = dir.file(tga ? "memory.tga" : "memory.gif");
      if (tga)
        TGAEncode(*r, out.c_str(), rows);
      else
        GIFEncode(*r, out.c_str(), 0, 0, 8, r->palette.data(), rows);
      EXPECT_EQ(con.text(), before) << option;
      EXPECT_EQ(read_file(out), read_file(dir.file(tga ? "run.tga" : "run.gif"))) << option << (tga ? " tga" : " gif");
      std::fclose(r->in.ifile);
    }
  }
}

// True-colour rows (red, green, blue) go into the TGA file as blue, green, red, and ImageMagick
// reads back the colours given.
TEST(RowSource, TrueColourRowsInTheTgaFile) {
  TempDir dir;
  const std::string out = dir.file("rgb.tga");
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50, 1, 2, 3};
  RunState r;
  RowSource rows = memory_source(rgb.data(), 3, 2, 3);
  TGAEncode(r, out.c_str(), rows);
  Bytes want = {0, 0, 2, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20};
  want.insert(want.end(), {0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10, 50, 100, 200, 3, 2, 1});
  EXPECT_EQ(read_file(out), want);
  EXPECT_EQ(magick_rgb(out), rgb);
}

// The checked close reports every way the file can fail to reach the disk; going out of scope
// closes the file and keeps what was written (the partial file of an Escape).
TEST(OutputFile, CheckedCloseAndThePartialFile) {
  TempDir dir;
  {
    OutputFile f(std::fopen(dir.file("ok").c_str(), "wb"));
    std::fputs("abc", f.fp);
    EXPECT_TRUE(close_output(f));
    EXPECT_EQ(f.fp, nullptr);
  }
  EXPECT_EQ(read_file(dir.file("ok")), (Bytes{'a', 'b', 'c'}));
  {
    OutputFile f(std::fopen("/dev/full", "wb"));
    ASSERT_NE(f.fp, nullptr);
    std::fputs("abc", f.fp);  // held in the stream's buffer: the flush fails
    EXPECT_FALSE(close_output(f));
  }
  {
    OutputFile f(std::fopen(dir.file("gone").c_str(), "wb"));
    ASSERT_NE(f.fp, nullptr);
    ::close(fileno(f.fp));  // nothing buffered: only the close itself fails
    EXPECT_FALSE(close_output(f));
  }
  {
    OutputFile f;
    EXPECT_FALSE(close_output(f));
  }
  try {
    OutputFile f(std::fopen(dir.file("partial").c_str(), "wb"));
    std::fputs("rows so far", f.fp);
    throw Failure{};
  } catch (const Failure&) {
  }
  EXPECT_EQ(read_file(dir.file("partial")), (Bytes{'r', 'o', 'w', 's', ' ', 's', 'o', ' ', 'f', 'a', 'r'}));
}

}  // namespace
}  // namespace mav::test
