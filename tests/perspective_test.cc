// Perspective algorithm: the separations of the worked pictures (negative ones included),
// A out of 32 bits, the quick path against the extended-precision formula for every depth
// value, and random rows against the plain passes with every accepted pair checked.
#include <gtest/gtest.h>

#include <random>

#include "tests/synth_support.h"

namespace mav::test {
namespace {

struct SepCase {
  int16_t i;
  uint16_t v;
  int16_t sep;
};

void expect_separations(RunState& r, const std::vector<SepCase>& cases) {
  prepare_synth(r, int16_t(r.xres));
  for (const auto& c : cases) {
    EXPECT_EQ(perspective_separation(params(r), c.i, c.v), c.sep) << "i " << c.i << " depth " << c.v;
    EXPECT_EQ(perspective_separation_fast(params(r), c.i, c.v), c.sep) << "i " << c.i << " depth " << c.v;
  }
}

TEST(PerspectiveSeparation, DefaultPicture) {
  RunState r;
  r.opt.algorithm = 4;
  setup_run(r, 640, 0, 255);
  expect_separations(r, {{320, 0, 80},
                         {320, 128, 69},
                         {320, 255, 53},
                         {160, 0, 76},
                         {160, 128, 64},
                         {160, 255, 48},
                         {480, 0, 76},
                         {480, 128, 64},
                         {480, 255, 48},
                         {0, 0, 66},
                         {0, 128, 52},
                         {0, 255, 34},
                         {639, 0, 66},
                         {639, 128, 52},
                         {639, 255, 34}});
  EXPECT_EQ(r.synth.params->persp_a, 1020);
}

TEST(PerspectiveSeparation, SmallDepthRangeGoesNegative) {
  RunState r;
  r.opt.algorithm = 4;
  setup_run(r, 640, 0, 10);
  expect_separations(r, {{320, 0, 80},
                         {320, 10, 53},
                         {330, 0, 71},
                         {330, 10, 41},
                         {340, 0, 47},
                         {340, 10, 9},
                         {360, 0, -18},
                         {360, 10, -78},
                         {0, 0, -1121},
                         {0, 10, -1549}});
  EXPECT_EQ(r.synth.params->persp_a, 40);
}

TEST(PerspectiveSeparation, FieldOne) {
  RunState r;
  r.opt.algorithm = 4;
  r.opt.field = 1;
  setup_run(r, 640, 0, 255);
  expect_separations(r, {{320, 255, 0}, {0, 255, -96}});
}

TEST(PerspectiveSeparation, SymmetricAboutTheCentre) {
  for (uint16_t width : {uint16_t{640}, uint16_t{641}}) {
    RunState r;
    r.opt.algorithm = 4;
    setup_run(r, width, 0, 255);
    int m = width >> 1;
    for (int k = 0; m + k < width && m - k >= 0; ++k)
      for (uint16_t v : {uint16_t{0}, uint16_t{77}, uint16_t{255}})
        ASSERT_EQ(perspective_separation(params(r), int16_t(m - k), v),
                  perspective_separation(params(r), int16_t(m + k), v))
            << k;
  }
}

TEST(PerspectiveSeparation, ZeroDivisorAndAOutOf32Bits) {
  RunState r;
  r.opt.algorithm = 4;
  setup_run(r, 640, 900, 900);  // A = 900: D = 0 at depth 900
  EXPECT_EQ(perspective_separation(params(r), 10, 900), 80);
  // The scan counted no sample: zmin 65536, zmax 0. B = 4294836224, A = 8589737984, which
  // wraps to -196608.
  RunState w;
  w.opt.algorithm = 4;
  setup_run(w, 640, 65536, 0);
  prepare_synth(w, 640);
  EXPECT_EQ(w.synth.params->persp_a, -196608);
  for (uint16_t v : {uint16_t{0}, uint16_t{1}, uint16_t{65535}})
    EXPECT_EQ(perspective_separation_fast(params(w), 3, v), perspective_separation(params(w), 3, v));
}

TEST(PerspectiveAlgorithm, NegativePairIsCopiedLikeAnyOther) {
  // Depth 0 everywhere with zmax 10: position 360 has separation -18, its pair (369, 351).
  RunState r;
  r.opt.algorithm = 4;
  r.opt.origin = 361;  // 360 is the first position of the left pass
  setup_run(r, 640, 0, 10);
  for (size_t x = 0; x < 640; ++x) r.odata[x] = uint8_t(x);
  prepare_synth(r, 640);
  std::vector<int16_t> sep(640);
  for (int i = 0; i < 640; ++i) sep[size_t(i)] = perspective_separation(params(r), int16_t(i), 0);
  ASSERT_EQ(sep[360], -18);
  PassLog log = plain_pair_passes(r.odata, sep, 361, false);
  ASSERT_FALSE(log.pairs.empty());
  EXPECT_EQ(log.pairs[0].from, 351);  // right end 351 to left end 369
  EXPECT_EQ(log.pairs[0].to, 369);
  perspective_algorithm(params(r), r.synth.scratch, row_of(r), 640);
  EXPECT_EQ(r.odata, log.row);
}

// Every depth value at a spread of columns (all of them for narrow rows, both ends and the
// centre always) gives the formula's value through the tables and the quick path. Under an
// emulator the other columns take a sample of the depths (sweep_sample); the centre column,
// where the exact halves are, still takes every depth.
TEST(PerspectiveSeparation, QuickPathEqualsFormulaForEveryDepth) {
  long checked = 0;
  for (const ParamSet& p : param_sets) {
    RunState r;
    setup_params(r, 4, p);
    int n = p.xres;
    prepare_synth(r, int16_t(n));
    std::vector<int> cols;
    int stride = n <= 64 ? 1 : n / 24;
    for (int i = 0; i < n; i += stride) cols.push_back(i);
    for (int i : {n - 1, n / 2, n / 2 - 1, n / 2 + 1})
      if (i >= 0 && i < n) cols.push_back(i);
    for (int i : cols) {
      const uint32_t by = i == n / 2 ? 1 : sweep_sample;
      for (uint32_t v = uint32_t(i) % by; v < 65536; v += by, ++checked)
        ASSERT_EQ(perspective_separation_fast(params(r), int16_t(i), uint16_t(v)),
                  perspective_separation(params(r), int16_t(i), uint16_t(v)))
            << "column " << i << " depth " << v << " xres " << p.xres << " zmin " << p.zmin << " zmax " << p.zmax;
    }
  }
  EXPECT_GT(checked, 10'000'000 / long(sweep_sample));
}

// Values the quick path cannot settle: exact halves at the centre column, where x is an
// integer plus 0.5 minus nothing, and integers.
TEST(PerspectiveSeparation, ExactValuesAtTheCentre) {
  RunState r;
  r.opt.algorithm = 4;
  setup_run(r, 640, 0, 20);  // B = 40, A = 80: at the centre x = 160 * (40 - v) / (80 - v) + 0.5
  prepare_synth(r, 640);
  for (uint16_t v = 0; v <= 20; ++v)
    EXPECT_EQ(perspective_separation_fast(params(r), 320, v), perspective_separation(params(r), 320, v)) << v;
  EXPECT_EQ(perspective_separation(params(r), 320, 0), 80);   // 80.5
  EXPECT_EQ(perspective_separation(params(r), 320, 8), 71);   // 71.6111 -> 71
  EXPECT_EQ(perspective_separation(params(r), 320, 20), 53);  // 53.8333 -> 53
}

void expect_pairs_hold(const PassLog& log, const std::vector<uint8_t>& row) {
  std::vector<int> last_write(row.size(), -1);
  for (size_t w = 0; w < log.writes.size(); ++w) last_write[size_t(log.writes[w])] = int(w);
  for (size_t k = 0; k < log.pairs.size(); ++k) {
    const Copy& c = log.pairs[k];
    int at = log.pair_write[k];
    if (last_write[size_t(c.from)] > at || last_write[size_t(c.to)] > at) continue;
    ASSERT_EQ(row[size_t(c.from)], row[size_t(c.to)]) << "pair " << c.from << "-" << c.to << " pass " << c.pass;
  }
}

TEST(PerspectiveAlgorithm, RandomRowsMatchThePlainPassesAndKeepTheirPairs) {
  std::mt19937 gen(23);
  for (int round = 0; round < 200; ++round) {
    const ParamSet& p = param_sets[size_t(round) % std::size(param_sets)];
    uint16_t width = uint16_t(std::min<int>(p.xres, 1 + int(gen() % 700)));
    RunState r;
    r.opt.expand = int16_t(gen() % 2);
    r.opt.origin = int16_t(gen() % 3 == 0 ? 0 : gen() % width);
    setup_params(r, 4, p);  // the centre column follows xres, the row may be shorter
    r.depths = scene_row(width, int(gen() % 24), 24, p.lo(), p.hi());
    r.odata.resize(width);
    for (auto& c : r.odata) c = uint8_t(gen());
    std::vector<int16_t> sep(width);
    for (int i = 0; i < width; ++i) sep[size_t(i)] = perspective_separation(params(r), int16_t(i), r.depths[size_t(i)]);
    PassLog log = plain_pair_passes(r.odata, sep, r.opt.origin, r.opt.expand != 0);
    prepare_synth(r, int16_t(width));
    perspective_algorithm(params(r), r.synth.scratch, row_of(r), int16_t(width));
    ASSERT_EQ(r.odata, log.row) << "round " << round;
    expect_pairs_hold(log, r.odata);
  }
}

}  // namespace
}  // namespace mav::test
