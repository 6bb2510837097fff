// Symmetric-pair algorithm: the separation values, the worked rows, the farthest-depth row,
// the per-run table against the formula over every depth value, and random rows against
// the plain passes with every accepted pair checked for one colour at both ends.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/synth_support.h"

namespace mav::test {
namespace {

TEST(PairSeparation, DefaultPictureValues) {
  RunState r;  // 640 pixels, 10 inches, field 2
  setup_run(r, 640, 0, 255);
  EXPECT_EQ(r.scale, 160);
  EXPECT_EQ(r.num, 510);
  EXPECT_EQ(r.den, 1020);
  const struct {
    uint16_t v;
    int16_t sep;
  } cases[] = {{0, 80}, {64, 74}, {128, 68}, {200, 60}, {255, 53}};
  for (const auto& c : cases) EXPECT_EQ(pair_separation(params(r), c.v), c.sep) << c.v;
}

TEST(PairSeparation, FlatDepthMapTakesTheFarthestSeparation) {
  RunState r;
  setup_run(r, 640, 1000, 1000);  // den - v is 0 for v = 1000
  EXPECT_EQ(pair_separation(params(r), 1000), 80);
}

TEST(PairSeparation, WrapsAsStated) {
  RunState r;
  setup_run(r, 640, 0, 65535);
  r.opt.field = 16;
  set_num_den_scale(r);
  // num = 65535 * 16 = 1048560, den = 2097120; v = 0: 160 * 1048560 / 2097120 = 80.
  EXPECT_EQ(pair_separation(params(r), 0), 80);
  // v = 65535: 160 * 983025 / 2031585 = 77.4 -> 77.
  EXPECT_EQ(pair_separation(params(r), 65535), 77);
  // Adaptive zmin below 0 and the substituted sample above zmax: num - v and den - v are
  // negative 32-bit values divided as unsigned.
  r.opt.field = 2;
  r.zmin = -100;
  r.zmax = 255;
  set_num_den_scale(r);  // num = 610, den = 1320
  // 160 * (610 - 65436) = -10372160 -> 4284595136; 1320 - 65436 = -64116 -> 4294903180.
  EXPECT_EQ(pair_separation(params(r), 65436), 0);
  // 160 * (610 - 1300) = -110400 -> 4294856896; 1320 - 1300 = 20: 214742844, low 16 bits 46908 -> -18628.
  EXPECT_EQ(pair_separation(params(r), 1300), -18628);
}

struct PairCase {
  int16_t origin, expand;
  const char* want;
};

TEST(PairAlgorithm, WorkedRows) {
  const PairCase cases[] = {
      {0, 0, "abcdefbcfbcfbcfbqrcf"},
      {10, 1, "ljkkkljkljkljkljkkkl"},
  };
  for (const auto& c : cases) {
    RunState r;
    r.opt.dispw = 5;
    r.opt.origin = c.origin;
    r.opt.expand = c.expand;
    setup_run(r, 20, 0, 4);
    ASSERT_EQ(r.scale, 10);
    ASSERT_EQ(r.num, 8);
    ASSERT_EQ(r.den, 16);
    EXPECT_EQ(pair_separation(params(r), 0), 5);
    EXPECT_EQ(pair_separation(params(r), 4), 3);
    r.depths = {0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0};
    r.odata = letters("abcdefghijklmnopqrst");
    prepare_synth(r, 20);
    pair_algorithm(params(r), row_of(r), 20);
    EXPECT_EQ(as_letters(r.odata, 20), c.want) << "origin " << c.origin;
  }
}

TEST(PairAlgorithm, FarthestDepthRowRepeatsWithHalfTheScale) {
  RunState r;
  setup_run(r, 640, 0, 255);
  std::mt19937 gen(3);
  for (auto& c : r.odata) c = uint8_t(gen());
  std::vector<uint8_t> seed = r.odata;
  prepare_synth(r, 640);
  pair_algorithm(params(r), row_of(r), 640);
  EXPECT_EQ(r.odata[80], seed[80]);  // its pair (0, 80) starts at 0
  for (int x = 0; x < 80; ++x) EXPECT_EQ(r.odata[size_t(x)], seed[size_t(x)]) << x;
  for (int x = 81; x < 640; ++x) EXPECT_EQ(r.odata[size_t(x)], r.odata[size_t(x - 80)]) << x;
}

TEST(PairAlgorithm, TableEqualsFormulaForEveryDepth) {
  for (const ParamSet& p : param_sets) {
    RunState r;
    setup_params(r, 2, p);
    prepare_synth(r, int16_t(p.xres));
    for (uint32_t v = 0; v < 65536; ++v)
      ASSERT_EQ(r.synth.params->sep[v], pair_separation(params(r), uint16_t(v)))
          << v << " xres " << p.xres << " zmin " << p.zmin;
  }
}

// A random row of depths: runs of flat, sloped and stepped stretches within zmin..zmax,
// now and then a value outside the range (the adaptive background's substitute).
std::vector<uint16_t> random_depths(std::mt19937& gen, int n, int32_t zmin, int32_t zmax) {
  std::vector<uint16_t> d(static_cast<size_t>(n));
  int64_t lo = std::clamp<int64_t>(zmin, 0, 65535), hi = std::clamp<int64_t>(zmax, lo, 65535);
  std::uniform_int_distribution<int64_t> level(lo, hi);
  int64_t cur = level(gen), slope = 0;
  for (int x = 0; x < n; ++x) {
    switch (gen() % 16) {
      case 0:
        cur = level(gen);
        break;
      case 1:
        slope = int64_t(gen() % 2001) - 1000;
        break;
      case 2:
        slope = 0;
        break;
      default:
        break;
    }
    cur = std::clamp<int64_t>(cur + slope * (hi - lo) / 65536, lo, hi);
    d[size_t(x)] = gen() % 97 == 0 ? uint16_t(gen()) : uint16_t(cur);
  }
  return d;
}

// After the passes, every accepted pair shows one colour at both ends unless a later write
// (a later pair or fill) touched one of its ends.
void expect_pairs_hold(const PassLog& log, const std::vector<uint8_t>& row) {
  std::vector<int> last_write(row.size(), -1);
  for (size_t w = 0; w < log.writes.size(); ++w) last_write[size_t(log.writes[w])] = int(w);
  size_t checked = 0;
  for (size_t k = 0; k < log.pairs.size(); ++k) {
    const Copy& c = log.pairs[k];
    int at = log.pair_write[k];
    if (last_write[size_t(c.from)] > at || last_write[size_t(c.to)] > at) continue;
    ++checked;
    ASSERT_EQ(row[size_t(c.from)], row[size_t(c.to)]) << "pair " << c.from << "-" << c.to << " pass " << c.pass;
  }
  if (!log.pairs.empty()) {
    EXPECT_GT(checked, 0u);
  }
}

TEST(PairAlgorithm, RandomRowsMatchThePlainPassesAndKeepTheirPairs) {
  std::mt19937 gen(11);
  for (int round = 0; round < 400; ++round) {
    const ParamSet& p = param_sets[size_t(round) % std::size(param_sets)];
    uint16_t width = uint16_t(std::min<int>(p.xres, 1 + int(gen() % 900)));
    RunState r;
    r.opt.expand = int16_t(gen() % 2);
    r.opt.origin = int16_t(gen() % 3 == 0 ? 0 : gen() % width);
    setup_params(r, 2, p, width);
    r.depths = random_depths(gen, width, p.zmin, p.zmax);
    for (auto& c : r.odata) c = uint8_t(gen());
    std::vector<int16_t> sep(width);
    for (int i = 0; i < width; ++i) sep[size_t(i)] = pair_separation(params(r), r.depths[size_t(i)]);
    PassLog log = plain_pair_passes(r.odata, sep, r.opt.origin, r.opt.expand != 0);
    prepare_synth(r, int16_t(width));
    pair_algorithm(params(r), row_of(r), int16_t(width));
    ASSERT_EQ(r.odata, log.row) << "round " << round;
    expect_pairs_hold(log, r.odata);
  }
}

}  // namespace
}  // namespace mav::test
