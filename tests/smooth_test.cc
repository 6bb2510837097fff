// Smoothness: the k-times row worked out by hand for k = 2 with each algorithm (seeds repeated,
// depths interpolated, separated with the scaled parameters) and its averaging back, in grey
// and in true colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"
#include "tests/synth_support.h"

namespace mav::test {
namespace {

// Rows of 8 pixels at smoothness 2 (16 sub-pixels), depths 0 to 4, field 2: the seed row
// "abcdefgh" and the depths 0 0 4 4 4 4 0 0, which interpolate to
// 0 0 0 2 4 4 4 4 4 4 4 2 0 0 0 0.
struct WorkedCase {
  const char* label;
  int16_t algorithm, stripc, dispw;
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
  r.opt.smooth = 2;
  setup_run(r, 8, 0, 4);
  r.smooth.depths.assign(16, 0);
  r.smooth.odata.assign(16, 0);
  if (c.algorithm == 3) r.same.assign(16, 0);
  r.odata = letters("abcdefgh");
  r.depths = {0, 0, 4, 4, 4, 4, 0, 0};
  const RunState before = r;
  smooth_line(r, 8);
  EXPECT_EQ(r.smooth.depths, (std::vector<uint16_t>{0, 0, 0, 2, 4, 4, 4, 4, 4, 4, 4, 2, 0, 0, 0, 0}));
  EXPECT_EQ(as_letters(r.smooth.odata, 16), c.wide);
  EXPECT_EQ(as_letters(r.odata, 8), c.row);
  // The picture's own width and parameters are back for the writers and the index triangles.
  EXPECT_EQ(r.xres, before.xres);
  EXPECT_EQ(r.stripw, before.stripw);
  EXPECT_EQ(r.scale, before.scale);
  EXPECT_EQ(r.depths, before.depths);
}

// Algorithm 1: stripw 4 becomes 8 and w = 8 / 2 = 4, so depth v has separation 8 - v: 8 8 8 6
// 4 ... 4 6 8 8 8 8. The right pass takes 5 from 1, 6 from 2, 7 from 3, 8 from 4, 9 from 5,
// 10 from 6 and 15 from 7 (sources 4, 5, 4, 5, 6 at 4 and 11 to 14 are not right of the bound).
// Algorithm 2: scale 4 becomes 8; num 8, den 16: separations 8 (8 - v) / (16 - v) = 4 4 4 3 2
// ... 2 3 4 4 4 4; the pairs (2,5) (3,5) (4,6) ... (9,11) (10,13) (11,15).
// Algorithm 3: the same separations; every pair is visible (the rise is (128 - 8 dt) / 16 with
// the width of 16: 8 and 7, past the depth range after one step), and the links 0>4, 2>5, 3>5,
// 4>6 ... 9>11, 10>14, 11>15, 13>14 chain everything but 1 and 12 to 14 or 15.
// Algorithm 4: B 8, A 16, scale 8, centre column 8 and C = (i - 8) / 2: separations
// trunc((1 - sqrt(64 + C^2) / (16 - v)) * 8 + 0.5) = 4 4 4 3 3 ... 3 4 4 4 4 (with C = i - 8 the
// sub-pixel 4 would get 2); the pairs (2,5) (3,6) ... (10,13) (11,15).
INSTANTIATE_TEST_SUITE_P(Algorithms, SmoothRow,
                         ::testing::Values(WorkedCase{"Strip", 1, 2, 10, "aabbcabbcabfgghb", "abbbbdge"},
                                           WorkedCase{"Pairs", 2, 8, 5, "aabbcbcbcbcbgchb", "abccccee"},
                                           WorkedCase{"Links", 3, 8, 5, "hahhhhhhhhhhghhh", "ehhhhhhh"},
                                           WorkedCase{"Perspective", 4, 8, 5, "aabbcbbcbbcbbchb", "abccbcce"}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(SmoothRow, ColourRowsAverageThePaletteColoursAndTakeTheTriangles) {
  // The strip case above with the seeds as random colours 1 to 8 (a to h): each pixel gets the
  // rounded mean of its two sub-pixels' red, green and blue from the 16-colour table.
  RunState r;
  r.opt.algorithm = 1;
  r.opt.stripc = 2;
  r.opt.smooth = 2;
  r.opt.color_back = 1;
  setup_run(r, 8, 0, 4);
  r.smooth.depths.assign(16, 0);
  r.smooth.odata.assign(16, 0);
  r.smooth.rgb.assign(24, 0);
  r.odata = {1, 2, 3, 4, 5, 6, 7, 8};
  r.depths = {0, 0, 4, 4, 4, 4, 0, 0};
  smooth_line(r, 8);
  const std::vector<uint8_t> want = {
      0,  0,  127,  // a a: (0, 0, 127)
      0,  127, 0,   // b b: (0, 127, 0)
      0,  64, 127,  // c a: (0, 127, 127) and (0, 0, 127)
      0,  127, 0,   // b b
      0,  64, 127,  // c a
      64, 79, 0,    // b f: (0, 127, 0) and (127, 31, 0)
      127, 127, 127,  // g g
      16, 79, 16};    // h b: (31, 31, 31) and (0, 127, 0)
  EXPECT_EQ(r.smooth.rgb, want);
  // Row 0 of the triangles (point_max 1, stripw 4): pixels 1, 2 and 5, 6 in index 0's colour.
  add_index(r, 0);
  std::vector<uint8_t> marked = want;
  for (int x : {1, 2, 5, 6})
    for (int c = 0; c < 3; ++c) marked[size_t(3 * x + c)] = 0;
  EXPECT_EQ(r.smooth.rgb, marked);
}

}  // namespace
}  // namespace mav::test
