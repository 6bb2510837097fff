// Generation parameters: limit, stripw, point_max, num, den and scale with their widths,
// the strip separation table against its formula for every depth value, and the tables made
// again whenever a value they are made from changes.
#include <gtest/gtest.h>

#include "tests/synth_support.h"

namespace mav::test {
namespace {

TEST(SynthParams, Limit) {
  const struct {
    int16_t density;
    int32_t limit;
  } cases[] = {{0, 0}, {50, 16383}, {100, 32767}, {1, 327}};
  for (const auto& c : cases) {
    RunState r;
    r.opt.density = c.density;
    set_limit(r);
    EXPECT_EQ(r.limit, c.limit) << c.density;
  }
}

TEST(SynthParams, StripWidthAndIndexRows) {
  const struct {
    uint16_t xres, yres;
    int16_t stripc, stripw, point_max;
  } cases[] = {
      {640, 480, 8, 80, 7},           {100, 63, 8, 12, 0}, {100, 64, 100, 1, 1}, {32767, 32767, 1, 32767, 511},
      {40000, 65535, 3, 13333, 1023},  // 16-bit unsigned division, result taken as signed
  };
  for (const auto& c : cases) {
    RunState r;
    r.xres = c.xres;
    r.yres = c.yres;
    r.opt.stripc = c.stripc;
    set_stripw(r);
    set_point_max(r);
    EXPECT_EQ(r.stripw, c.stripw) << c.xres << "/" << c.stripc;
    EXPECT_EQ(r.point_max, c.point_max) << c.yres;
  }
}

TEST(SynthParams, NumDenScale) {
  const struct {
    uint16_t xres;
    int16_t dispw, field;
    int32_t zmin, zmax, num, den;
    int16_t scale;
  } cases[] = {
      {640, 10, 2, 0, 255, 510, 1020, 160},           {20, 5, 2, 0, 4, 8, 16, 10},
      {640, 10, 2, 62, 255, 448, 834, 160},     // adaptive zmin 62
      {640, 10, 2, -100, 255, 610, 1320, 160},  // adaptive zmin below 0
      {640, 10, 16, 0, 65535, 1048560, 2097120, 160}, {640, 1, 2, 7, 7, 7, 7, 1600},
      {20000, 10, 2, 0, 255, 510, 1020, 1723},        // 5 * 20000 keeps its low 16 bits: 34464 / 20
      {32767, 1, 1, 0, 65535, 65535, 131070, 16381},  // 163835 -> 32763, / 2
      {640, 120, 1, 65536, 0, 0, -65536, 13},         // no sample counted: 32-bit wrap
  };
  for (const auto& c : cases) {
    RunState r;
    r.xres = c.xres;
    r.opt.dispw = c.dispw;
    r.opt.field = c.field;
    r.zmin = c.zmin;
    r.zmax = c.zmax;
    set_num_den_scale(r);
    EXPECT_EQ(r.num, c.num) << c.xres << " " << c.zmin;
    EXPECT_EQ(r.den, c.den) << c.xres << " " << c.zmin;
    EXPECT_EQ(r.scale, c.scale) << c.xres << " " << c.dispw;
  }
}

TEST(SynthParams, StripTableEqualsFormulaForEveryDepth) {
  const struct {
    uint16_t xres;
    int32_t zmin, zmax;
    int16_t field, stripc;
  } sets[] = {
      {640, 0, 65280, 2, 8}, {641, -21760, 65280, 1, 3}, {32767, 0, 65535, 16, 1}, {640, 300, 300, 2, 8},
      {16, 0, 4, 2, 4},      {640, 65536, 0, 16, 8},     {1, 0, 65535, 1, 1},
  };
  for (const auto& s : sets) {
    RunState r;
    r.opt.algorithm = 1;
    r.opt.field = s.field;
    r.opt.stripc = s.stripc;
    setup_run(r, s.xres, s.zmin, s.zmax);
    prepare_synth(r, int16_t(s.xres));
    for (uint32_t v = 0; v < 65536; ++v)
      ASSERT_EQ(r.synth.params->sep[v], strip_separation(params(r), uint16_t(v))) << v;
  }
  // Separations fall from stripw at zmin to stripw - stripw / field at zmax.
  RunState r;
  r.opt.algorithm = 1;
  setup_run(r, 640, 0, 65280);
  EXPECT_EQ(strip_separation(params(r), 0), 80);
  EXPECT_EQ(strip_separation(params(r), 65280), 40);
  EXPECT_EQ(strip_separation(params(r), 32640), 60);
  RunState flat;
  flat.opt.algorithm = 1;
  setup_run(flat, 640, 500, 500);
  EXPECT_EQ(strip_separation(params(flat), 500), 80);
}

// The tables are made again at the next row whenever a value of their key changes, with no
// other notice: new parameters after a row, and the same values again, give the formula's.
TEST(SynthParams, TablesFollowTheirKey) {
  RunState r;
  setup_run(r, 640, 0, 65280);
  prepare_synth(r, 640);
  EXPECT_EQ(r.synth.params->sep[65280], pair_separation(params(r), 65280));
  const int16_t before = r.synth.params->sep[65280];
  for (const auto& [zmin, zmax] : {std::pair{0, 255}, std::pair{-21760, 65280}, std::pair{0, 65280}}) {
    r.zmin = zmin;
    r.zmax = zmax;
    set_num_den_scale(r);
    prepare_synth(r, 640);
    for (uint32_t v = 0; v < 65536; v += 17)
      ASSERT_EQ(r.synth.params->sep[v], pair_separation(params(r), uint16_t(v))) << v << " " << zmin;
  }
  EXPECT_EQ(r.synth.params->sep[65280], before);
  r.opt.field = 16;  // a setting in the key
  set_num_den_scale(r);
  prepare_synth(r, 640);
  EXPECT_NE(r.synth.params->sep[65280], before);
  EXPECT_EQ(r.synth.params->sep[65280], pair_separation(params(r), 65280));
}

}  // namespace
}  // namespace mav::test
