// Tiled patterns in the run: hand-worked seed rows of a 3 x 2 pattern over a larger picture
// (across, down, with the background shift), whole runs of the built program whose GIF and
// TGA output are exactly the tiled pattern in its own colours, and the run's refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "synth/line_synth.h"
#include "tests/pattern_support.h"
#include "tests/synth_support.h"

namespace mav::test {
namespace {

TEST(PatternSeedRow, TilesAcrossAndDownThenShifts) {
  const struct {
    int16_t bshift;
    const char* rows[5];
  } cases[] = {
      {0, {"abcabcab", "defdefde", "abcabcab", "defdefde", "abcabcab"}},
      {2, {"ababcabc", "dedefdef", "ababcabc", "dedefdef", "ababcabc"}},
      {9, {"babcabca", "edefdefd", "babcabca", "edefdefd", "babcabca"}},  // 9 mod 8: one to the right
  };
  for (const auto& c : cases) {
    RunState r;
    r.opt.pattern_file = 1;
    r.opt.bshift = c.bshift;
    r.opt.algorithm = 1;  // one strip: every partner lies left of the row, so nothing is copied
    r.opt.stripc = 1;
    setup_run(r, 8, 0, 255, 5);
    r.pat.width = 3;
    r.pat.height = 2;
    r.pat.indices = letters("abcdef");
    r.rng.state = 777;
    for (const char* want : c.rows) {
      gen_mav_line(r, 8);
      EXPECT_EQ(as_letters(r.odata, 8), want) << "shift " << c.bshift;
    }
    EXPECT_EQ(r.rng.state, 777u);  // no random numbers are drawn
  }
}

std::string head(int w, int h) {
  return "scanning TGA input for depth ranges\nxres: " + std::to_string(w) + ", yres: " + std::to_string(h) +
         "\nzmin: 0, zmax: 0\n";
}

std::string progress(int h) {
  std::string s;
  for (int y = 0; y < h; ++y) s += "Line: " + std::to_string(y) + "  \r";
  return s + "\n";
}

// small_png()'s colours in order of first appearance, and its pixels as their indices.
const uint8_t tile_colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
const uint8_t tile[2][3] = {{0, 1, 2}, {1, 3, 0}};

// The colour index of output pixel (x, y) of the tiled pattern shifted right by `shift`.
uint8_t tiled(int x, int y, int w, int shift) { return tile[y % 2][((x - shift % w + w) % w) % 3]; }

struct TiledRun {
  TempDir dir;
  ProcResult p;
  TiledRun(int w, int h, const std::vector<std::string>& options, const std::string& out) {
    write_file(dir.file("depth.tga"), grey_tga(uint16_t(w), uint16_t(h), [](int, int) { return 0; }));
    write_file(dir.file("tile.png"), small_png());
    std::vector<std::string> args{"depth.tga", out, "-ptile.png", "-a1", "-s1"};
    args.insert(args.end(), options.begin(), options.end());
    p = run_mav(args, dir.path);
  }
};

TEST(PatternRun, TgaOutputIsTheTiledPatternInItsColours) {
  const int w = 8, h = 5;
  for (int shift : {0, 1, 4}) {
    TiledRun run(w, h, {"-t", "-x" + std::to_string(shift)}, "out.tga");
    EXPECT_EQ(run.p.out, head(w, h) + "Generating TGA output file\n" + progress(h));
    EXPECT_EQ(run.p.code, 0);
    Bytes want{0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, w, 0, h, 0, 24, 0x20};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* c = tile_colours[tiled(x, y, w, shift)];
        want.insert(want.end(), {c[2], c[1], c[0]});
      }
    EXPECT_EQ(read_file(run.dir.file("out.tga")), want) << "shift " << shift;
  }
}

#ifdef MAV_HAVE_GIFLIB
TEST(PatternRun, GifOutputHasThePatternPaletteThenBlack) {
  const int w = 11, h = 7;
  TiledRun run(w, h, {"-x2"}, "out.gif");
  EXPECT_EQ(run.p.out, head(w, h) + "Generating GIF output file\n" + progress(h));
  ASSERT_EQ(run.p.code, 0);
  GiflibPixels g = giflib_read(run.dir.file("out.gif"));
  ASSERT_TRUE(g.ok);
  ASSERT_EQ(g.palette.size(), 3u * 256);
  for (size_t i = 0; i < 256; ++i)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(g.palette[3 * i + c], i < 4 ? tile_colours[i][c] : 0) << i;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(g.pixels[size_t(y * w + x)], tiled(x, y, w, 2)) << x << "," << y;
}
#endif

TEST(PatternRun, PngOutputHasThePatternPaletteThenBlack) {
  const int w = 10, h = 6;
  TiledRun run(w, h, {"-x3"}, "out.png");
  EXPECT_EQ(run.p.out, head(w, h) + "Generating PNG output file\n" + progress(h));
  ASSERT_EQ(run.p.code, 0);
  const Bytes png = read_file(run.dir.file("out.png"));
  Bytes plte;
  for (const Chunk& c : chunks_of(png))
    if (c.type == "PLTE") plte.assign(png.begin() + long(c.at + 8), png.begin() + long(c.at + 8 + c.length));
  ASSERT_EQ(plte.size(), 3u * 256);
  for (size_t i = 0; i < 256; ++i)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(plte[3 * i + c], i < 4 ? tile_colours[i][c] : 0) << i;
  // ImageMagick's reading: every pixel is its tiled colour.
  const Reading seen = imagemagick_reading(run.dir.file("out.png"));
  ASSERT_EQ(seen.px.size(), size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = tile_colours[tiled(x, y, w, 3)];
      EXPECT_EQ(seen.px[size_t(y * w + x)],
                (Rgba16{uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257), 65535}))
          << x << "," << y;
    }
}

TEST(PatternRun, RefusalsComeBeforeTheOutputExists) {
  const struct {
    std::vector<std::string> args;  // after "depth.tga out.gif"
    std::string out;                // after the head
  } cases[] = {
      {{"-pnone.png"}, "ERROR: Cannot open pattern file \"none.png\"."},
      {{"-ptext.txt"}, "ERROR: Pattern file, text.txt, is not in a known format\n"},
      {{"-pcut.png"}, "ERROR: Error reading pattern file cut.png\n"},
      {{"-pnoiend.png"}, "ERROR: Error reading pattern file noiend.png\n"},         // whole but for IEND
      {{"-pnone.png", "-s99"}, "ERROR: Strip count value, 99, is out of range\n"},  // the strip count first
      {{"-pnone.png", "-o40"}, "ERROR: Origin value, 40, is out of range\n"},       // and the origin
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("depth.tga"), grey_tga(40, 20, [](int x, int) { return x; }));
    write_file(dir.file("text.txt"), Bytes{'n', 'o', 't', ' ',  'a', ' ', 'p', 'i', 'c', 't',
                                           'u', 'r', 'e', '\n', 'a', 't', ' ', 'a', 'l', 'l'});
    Bytes png = small_png();
    write_file(dir.file("noiend.png"), Bytes(png.begin(), png.end() - 12));
    png.resize(png.size() / 2);
    write_file(dir.file("cut.png"), png);
    std::vector<std::string> args{"depth.tga", "out.gif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcResult p = run_mav(args, dir.path);
    EXPECT_EQ(p.out, "scanning TGA input for depth ranges\nxres: 40, yres: 20\nzmin: 0, zmax: 9984\n" + c.out);
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.gif"))) << c.out;
  }
}

TEST(PatternRun, OutputNamedAsThePatternIsRefused) {
  // Each writer, the output named as the pattern itself, through another spelling and a link.
  const struct {
    const char* ext;  // of the pattern and the output: ".png" makes PNG output
    std::vector<std::string> options;
    const char* writing;
  } writers[] = {{".pat", {}, "GIF"}, {".pat", {"-t"}, "TGA"}, {".png", {}, "PNG"}};
  for (const auto& w : writers) {
    const std::string tile = std::string("tile") + w.ext, link = std::string("link") + w.ext;
    for (const std::string& out : {tile, "./" + tile, link}) {
      TempDir dir;
      write_file(dir.file("depth.tga"), grey_tga(8, 5, [](int, int) { return 0; }));
      write_file(dir.file(tile), small_png());
      ASSERT_EQ(symlink(tile.c_str(), dir.file(link).c_str()), 0);
      std::vector<std::string> args{"depth.tga", out, "-p" + tile, "-s1"};
      args.insert(args.end(), w.options.begin(), w.options.end());
      ProcResult p = run_mav(args, dir.path);
      EXPECT_EQ(p.out, head(8, 5) + "Generating " + w.writing + " output file\n" + "ERROR: Output file \"" + out +
                           "\" is also an input file\n");
      EXPECT_EQ(p.code, 1);
      EXPECT_EQ(read_file(dir.file(tile)), small_png());
    }
  }
}

}  // namespace
}  // namespace mav::test
