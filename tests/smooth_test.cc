// Smoothness: the k-times row worked out by hand for k = 2 with each algorithm (seeds repeated,
// depths interpolated, separated with the scaled parameters) and its averaging back, in grey
// and in true colour; whole runs: the depth read back from the pictures of smooth surfaces,
// and flat regions that -q1 and -q4 make alike.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/input_fixtures.h"
#include "tests/smooth_quality.h"
#include "tests/support.h"
#include "tests/synth_support.h"

namespace mav::test {
namespace {

// Rows of 8 pixels at smoothness 2 (16 sub-pixels), depths 0 to 4, field 2: the seed row
// "abcdefgh" and the depths 0 0 4 4 4 4 0 0, which interpolate to
// 0 0 0 2 4 4 4 4 4 4 4 2 0 0 0 0.
struct WorkedCase {
  const char* label;
  int16_t algorithm, stripc, dispw, origin;
  const char* wide;  // the separated 16-sub-pixel row
  const char* row;   // averaged back: (a + b + 1) / 2 of each pair
};

void PrintTo(const WorkedCase& c, std::ostream* os) { *os << c.label; }

class SmoothRow : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(SmoothRow, WorkedForTwoSubPixels) {
  const WorkedCase& c = GetParam();
  RunState r;
  r.opt.algorithm = c.algorithm;
  r.opt.stripc = c.stripc;
  r.opt.dispw = c.dispw;
  r.opt.origin = c.origin;
  r.opt.smooth = 2;
  setup_run(r, 8, 0, 4);
  r.synth.scratch.smooth.depths.assign(16, 0);
  r.synth.scratch.smooth.odata.assign(16, 0);
  if (c.algorithm == 3) r.synth.scratch.same.assign(16, 0);
  r.odata = letters("abcdefgh");
  r.depths = {0, 0, 4, 4, 4, 4, 0, 0};
  const uint16_t xres = r.xres;
  const int16_t stripw = r.stripw, scale = r.scale;
  const std::vector<uint16_t> depths = r.depths;
  smooth_line(params(r), r.synth.scratch, row_of(r), 8);
  EXPECT_EQ(r.synth.scratch.smooth.depths, (std::vector<uint16_t>{0, 0, 0, 2, 4, 4, 4, 4, 4, 4, 4, 2, 0, 0, 0, 0}));
  EXPECT_EQ(as_letters(r.synth.scratch.smooth.odata, 16), c.wide);
  EXPECT_EQ(as_letters(r.odata, 8), c.row);
  // The picture's own width and parameters are back for the writers and the index triangles.
  EXPECT_EQ(r.xres, xres);
  EXPECT_EQ(r.stripw, stripw);
  EXPECT_EQ(r.scale, scale);
  EXPECT_EQ(r.depths, depths);
}

// Algorithm 1: stripw 4 becomes 8 and w = 8 / 2 = 4, so depth v has separation 8 - v: 8 8 8 6
// 4 ... 4 6 8 8 8 8. The right pass takes 5 from 1, 6 from 2, 7 from 3, 8 from 4, 9 from 5,
// 10 from 6 and 15 from 7 (sources 4, 5, 4, 5, 6 at 4 and 11 to 14 are not right of the bound).
// Algorithm 2: scale 4 becomes 8; num 8, den 16: separations 8 (8 - v) / (16 - v) = 4 4 4 3 2
// ... 2 3 4 4 4 4; the pairs (2,5) (3,5) (4,6) ... (9,11) (10,13) (11,15).
// From origin 4 the scan starts at sub-pixel 8: the left pass copies 8 to 6, 7 to 5, 6 to 4,
// 5 to 3 and 4 to 0 (the pair (2,5) of sub-pixel 3 is not left of the bound 5), the right
// pass from sub-pixel 8 as above.
// Algorithm 3: the same separations; every pair is visible (the rise is (128 - 8 dt) / 16 with
// the width of 16: 8 and 7, past the depth range after one step), and the links 0>4, 2>5, 3>5,
// 4>6 ... 9>11, 10>14, 11>15, 13>14 chain everything but 1 and 12 to 14 or 15.
// Algorithm 4: B 8, A 16, scale 8, centre column 8 and C = (i - 8) / 2: separations
// trunc((1 - sqrt(64 + C^2) / (16 - v)) * 8 + 0.5) = 4 4 4 3 3 ... 3 4 4 4 4 (with C = i - 8 the
// sub-pixel 4 would get 2); the pairs (2,5) (3,6) ... (10,13) (11,15).
INSTANTIATE_TEST_SUITE_P(Algorithms, SmoothRow,
                         ::testing::Values(WorkedCase{"Strip", 1, 2, 10, 0, "aabbcabbcabfgghb", "abbbbdge"},
                                           WorkedCase{"Pairs", 2, 8, 5, 0, "aabbcbcbcbcbgchb", "abccccee"},
                                           WorkedCase{"PairsFromOrigin", 2, 8, 5, 4, "eabdededededgehd", "cceeeeff"},
                                           WorkedCase{"Links", 3, 8, 5, 0, "hahhhhhhhhhhghhh", "ehhhhhhh"},
                                           WorkedCase{"Perspective", 4, 8, 5, 0, "aabbcbbcbbcbbchb", "abccbcce"}),
                         [](const auto& p) { return std::string(p.param.label); });

// With widths that divide evenly, a picture k times as wide has exactly the scaled strip width
// and scale, so algorithms 1 to 3 make the same k-times row as a plain run on that wider
// picture fed the repeated seeds and the interpolated depths (algorithm 4 differs: its column
// offsets stay in pixels).
TEST(SmoothRow, SameAsAPlainRunOnAPictureKTimesAsWide) {
  std::mt19937 gen(7);
  for (int16_t algorithm : {1, 2, 3})
    for (int16_t k : {2, 4, 8})
      for (int16_t origin : {0, 3}) {
        if (algorithm == 3 && origin != 0) continue;
        const uint16_t width = 40;
        RunState r;
        r.opt.algorithm = algorithm;
        r.opt.stripc = 5;
        r.opt.dispw = 5;
        r.opt.origin = origin;
        r.opt.field = 1;
        r.opt.smooth = k;
        setup_run(r, width, 1000, 60000);
        std::vector<uint16_t> d = scene_row(width, 5, 16, 1000, 60000);
        std::vector<uint8_t> seeds(width);
        for (auto& v : seeds) v = uint8_t(gen());
        r.depths = d;
        r.odata = seeds;
        smooth_line(params(r), r.synth.scratch, row_of(r), int16_t(width));

        RunState wide;
        wide.opt = r.opt;
        wide.opt.smooth = 1;
        wide.opt.origin = int16_t(origin * k);
        setup_run(wide, uint16_t(width * k), 1000, 60000);
        ASSERT_EQ(wide.stripw, algorithm == 3 ? s16(k * r.scale >> 1) : s16(k * r.stripw));
        ASSERT_EQ(wide.scale, s16(k * r.scale));
        wide.depths = r.synth.scratch.smooth.depths;
        for (size_t j = 0; j < wide.odata.size(); ++j) wide.odata[j] = seeds[j / size_t(k)];
        separate(params(wide), wide.synth.scratch, row_of(wide), s16(width * k));
        EXPECT_EQ(r.synth.scratch.smooth.odata, wide.odata)
            << "algorithm " << algorithm << ", k " << k << ", origin " << origin;
      }
}

TEST(SmoothRow, ColourRowsAverageThePaletteColoursAndTakeTheTriangles) {
  // The strip case above with the seeds as random colours 1 to 8 (a to h): each pixel gets the
  // rounded mean of its two sub-pixels' red, green and blue from the 16-colour table.
  RunState r;
  r.opt.algorithm = 1;
  r.opt.stripc = 2;
  r.opt.smooth = 2;
  r.opt.color_back = 1;
  setup_run(r, 8, 0, 4);
  r.synth.scratch.smooth.depths.assign(16, 0);
  r.synth.scratch.smooth.odata.assign(16, 0);
  r.synth.scratch.smooth.rgb.assign(24, 0);
  r.odata = {1, 2, 3, 4, 5, 6, 7, 8};
  r.depths = {0, 0, 4, 4, 4, 4, 0, 0};
  smooth_line(params(r), r.synth.scratch, row_of(r), 8);
  const std::vector<uint8_t> want = {0,   0,   127,  // a a: (0, 0, 127)
                                     0,   127, 0,    // b b: (0, 127, 0)
                                     0,   64,  127,  // c a: (0, 127, 127) and (0, 0, 127)
                                     0,   127, 0,    // b b
                                     0,   64,  127,  // c a
                                     64,  79,  0,    // b f: (0, 127, 0) and (127, 31, 0)
                                     127, 127, 127,  // g g
                                     16,  79,  16};  // h b: (31, 31, 31) and (0, 127, 0)
  EXPECT_EQ(r.synth.scratch.smooth.rgb, want);
  // Row 0 of the triangles (point_max 1, stripw 4): pixels 1, 2 and 5, 6 in index 0's colour.
  add_index(r, 0);
  std::vector<uint8_t> marked = want;
  for (int x : {1, 2, 5, 6})
    for (int c = 0; c < 3; ++c) marked[size_t(3 * x + c)] = 0;
  EXPECT_EQ(r.synth.scratch.smooth.rgb, marked);
}

// The point of smoothness: the separation read back from the picture of a smooth surface follows
// the ideal one much more closely at -q4 than at -q1, in many more levels.
struct SurfaceCase {
  const char* label;
  double (*depth)(double, int);
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.label; }

class SmoothSurface : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SmoothSurface, DepthReadBackFollowsTheIdealSeparation) {
  const SurfaceCase& c = GetParam();
  TempDir dir;
  write_file(dir.file("d.tga"), depth_tga16(c.depth));
  Quality q[2];
  const char* smooth[2] = {"-q1", "-q4"};
  for (int i = 0; i < 2; ++i) {
    ProcResult p = run_mav({"d.tga", "out.tga", "-t", smooth[i]}, dir.path);
    ASSERT_EQ(p.code, 0) << p.out;
    q[i] = picture_quality(c.depth, read_file(dir.file("out.tga")));
    ASSERT_GT(q[i].pixels, size_t(quality_w * quality_h / 4 / 3)) << "most pixels match";
    std::printf("%s %s: rms %.3f px, %zu levels, %zu pixels\n", c.label, smooth[i], q[i].rms, q[i].levels, q[i].pixels);
  }
  EXPECT_LE(q[1].rms, q[0].rms / 3);
  EXPECT_GE(q[1].levels, 3 * q[0].levels);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SmoothSurface,
                         ::testing::Values(SurfaceCase{"Sphere", sphere_depth}, SurfaceCase{"Ramp", ramp_depth}),
                         [](const auto& p) { return std::string(p.param.label); });

// Flat regions of dots come out the same at -q1 and -q4: the seed row is the same and a depth
// at the far end of the range has the separation scale / 2 = 80 pixels, 320 sub-pixels. A
// raised block in rows 20 to 43, columns 300 to 399, changes only the pixels from its own left
// edge on (the depth towards column 300 is interpolated from pixel 299). The one exception is
// the chain of copies of pixel 0, columns 80, 160, ...: the right pass never takes position 0
// as a source, so at -q1 column 80 keeps its seed, while at -q4 sub-pixels 1 to 3 of pixel 0
// are sources and column 80 becomes a mean of its seed and pixel 0's.
TEST(SmoothRuns, FlatRegionsOfDotsAreTheSameAtQ1AndQ4) {
  TempDir dir;
  write_file(dir.file("d.tga"),
             grey_tga(640, 64, [](int x, int y) { return (y >= 20 && y < 44 && x >= 300 && x < 400) ? 200 : 0; }));
  ProcResult q1 = run_mav({"d.tga", "q1.gif"}, dir.path), q4 = run_mav({"d.tga", "q4.gif", "-q4"}, dir.path);
  ASSERT_EQ(q1.code, 0);
  ASSERT_EQ(q4.code, 0);
  EXPECT_EQ(q1.out, q4.out);
  const GiflibPixels a = giflib_read(dir.file("q1.gif")), b = giflib_read(dir.file("q4.gif"));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.palette, b.palette);  // the grey ramp
  size_t compared = 0, differ = 0;
  for (size_t y = 0; y < 64; ++y)
    for (size_t x = 0; x < 640; ++x) {
      const size_t i = y * 640 + x;
      if ((y >= 20 && y < 44 && x >= 299) || (x > 0 && x % 80 == 0)) {
        differ += a.pixels[i] != b.pixels[i];
        continue;
      }
      ++compared;
      ASSERT_EQ(a.pixels[i], b.pixels[i]) << "row " << y << " column " << x;
    }
  EXPECT_EQ(compared, 633u * 40 + 296u * 24);
  EXPECT_GT(differ, 0u) << "the block changes the picture";
  std::set<uint8_t> greys(b.pixels.begin(), b.pixels.end());
  EXPECT_GT(greys.size(), 2u) << "the block's sub-pixel copies average to greys";
}

// -q1 is the program without the option, byte for byte, on every golden run's kind of line;
// above 1 the width limit and true-colour TGA rows.
TEST(SmoothRuns, WholeRuns) {
  TempDir dir;
  write_file(dir.file("d.tga"), grey_tga(64, 16, [](int x, int y) { return (x * 3 + y * 5) % 256; }));
  write_file(dir.file("wide.tga"), grey_tga(8192, 1, [](int x, int) { return x % 256; }));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"-a1", "-i"}, {"-a3", "-c", "-t"}, {"-a4", "-o5", "-x3", "-y2", "-e"}}) {
    std::vector<std::string> plain{"d.tga", "plain.out"}, q1{"d.tga", "q1.out", "-q1"};
    plain.insert(plain.end(), extra.begin(), extra.end());
    q1.insert(q1.end(), extra.begin(), extra.end());
    ProcResult p = run_mav(plain, dir.path), q = run_mav(q1, dir.path);
    EXPECT_EQ(p.out, q.out);
    EXPECT_EQ(p.code, q.code);
    EXPECT_EQ(read_file(dir.file("plain.out")), read_file(dir.file("q1.out")));
  }
  // 8192 pixels at -q4 are 32768 sub-pixels, one too many; -q2 is fine.
  ProcResult p = run_mav({"wide.tga", "w.gif", "-q4"}, dir.path);
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.out,
            "scanning TGA input for depth ranges\nxres: 8192, yres: 1\nzmin: 0, zmax: 65280\n"
            "ERROR: Image width 8192 with smoothness 4 exceeds 32767\n");
  EXPECT_FALSE(file_exists(dir.file("w.gif")));
  EXPECT_EQ(run_mav({"wide.tga", "w.gif", "-q2", "-s1"}, dir.path).code, 0);
  // Colours at -q2: a 24-bit TGA whose pixels are means of two 16-colour table entries.
  p = run_mav({"d.tga", "c.tga", "-q2", "-c", "-t"}, dir.path);
  ASSERT_EQ(p.code, 0) << p.out;
  const Bytes tga = read_file(dir.file("c.tga"));
  ASSERT_EQ(tga.size(), 18u + 64u * 16u * 3u);
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[16], 24);
  std::set<uint8_t> table;  // every channel value of the 16-colour table
  for (const auto& c : initial_palette)
    for (int16_t v : c) table.insert(uint8_t(v));
  size_t means = 0;
  for (size_t i = 18; i < tga.size(); ++i) means += table.count(tga[i]) == 0;
  EXPECT_GT(means, 0u) << "some pixels mix two colours";
}

// The same smooth picture in every output format, read by PIL: GIF and PNG (8-bit, the greys
// needing more than the two-entry palette of plain dots) on the grey ramp, TGA in its bytes;
// with colours, true colour in PNG and TGA alike.
TEST(SmoothRuns, EveryFormatHoldsTheSamePicture) {
  TempDir dir;
  write_file(dir.file("d.tga"), grey_tga(64, 16, [](int x, int y) { return (x * 3 + y * 5) % 256; }));
  const std::string in = "cd " + dir.path + " && ";
  // Standard output of the reader: the mode, then the pixels as red, green, blue into <name>.rgb.
  auto pil = [&](const std::string& name) {
    ProcResult p = run_shell(in + "'" MAV_PYTHON3 "' -c \"from PIL import Image; im = Image.open('" + name +
                             "'); print(im.mode); open('" + name + ".rgb', 'wb').write(im.convert('RGB').tobytes())\"");
    EXPECT_EQ(p.code, 0) << p.err;
    return std::make_pair(p.out, read_file(dir.file(name + ".rgb")));
  };
  auto tga_rgb = [&](const std::string& name) {
    Bytes t = read_file(dir.file(name)), rgb;
    for (size_t i = 18; i + 2 < t.size(); i += 3) rgb.insert(rgb.end(), {t[i + 2], t[i + 1], t[i]});
    return rgb;
  };
  for (const char* k : {"-q2", "-q4"}) {
    for (const char* name : {"s.gif", "s.png"}) ASSERT_EQ(run_mav({"d.tga", name, k}, dir.path).code, 0);
    ASSERT_EQ(run_mav({"d.tga", "s.tga", k, "-t"}, dir.path).code, 0);
    const auto gif = pil("s.gif"), png = pil("s.png");
    EXPECT_EQ(png.first, "P\n") << k;
    EXPECT_EQ(gif.second, png.second) << k;
    EXPECT_EQ(png.second, tga_rgb("s.tga")) << k;
    EXPECT_GT(std::set<uint8_t>(png.second.begin(), png.second.end()).size(), 2u) << k;
  }
  ASSERT_EQ(run_mav({"d.tga", "c.png", "-q4", "-c"}, dir.path).code, 0);
  ASSERT_EQ(run_mav({"d.tga", "c.tga", "-q4", "-c", "-t"}, dir.path).code, 0);
  const auto png = pil("c.png");
  EXPECT_EQ(png.first, "RGB\n");
  EXPECT_EQ(png.second, tga_rgb("c.tga"));
}

}  // namespace
}  // namespace mav::test
