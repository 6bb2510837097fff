// Constraint-linking algorithm: the line-of-sight numbers, the linking example, constant
// rows, the rise of 0, the quick line-of-sight search against the step-by-step test for
// every depth value, and random rows against a plain version with every link checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/synth_support.h"

namespace mav::test {
namespace {

// 640 pixels, depths 0..255, field 2, all at depth `base`.
void setup_flat(RunState& r, uint16_t base, uint16_t width = 640, int32_t zmax = 255) {
  r.opt.algorithm = 3;
  setup_run(r, width, 0, zmax);
  r.depths.assign(width, base);
  prepare_synth(r, int16_t(width));
}

bool both_visible(RunState& r, int16_t i) {
  build_row_maxima(params(r), r.synth.scratch, r.depths.data(), int16_t(r.depths.size()));
  bool plain = visible(params(r), r.depths.data(), int16_t(r.depths.size()), i);
  bool quick = visible_fast(params(r), r.synth.scratch, r.depths.data(), int16_t(r.depths.size()), i);
  EXPECT_EQ(plain, quick) << "position " << i;
  return plain;
}

TEST(LineOfSight, RiseAndDistances) {
  RunState r;
  setup_flat(r, 0);
  ASSERT_TRUE(r.synth.params->los_fast);
  EXPECT_EQ(r.synth.params->inc[0], 12u);  // 8160 / 640 = 12.75
  EXPECT_EQ(r.synth.params->steps[0], 22);
  EXPECT_EQ(r.synth.params->inc[100], 11u);  // (8160 - 800) / 640 = 11.5
  EXPECT_EQ(r.synth.params->steps[100], 15);
  EXPECT_EQ(r.synth.params->steps[255], 0);
}

TEST(LineOfSight, HiddenOnlyAboveTheHeight) {
  const struct {
    uint16_t base;
    int offset;
    uint16_t neighbour;
    bool visible;
  } cases[] = {
      {0, 5, 61, false},    {0, 5, 60, true},     {0, -5, 61, false},    {0, -5, 60, true},    {0, 22, 265, false},
      {0, 22, 264, true},   {0, 23, 65535, true}, {100, 15, 266, false}, {100, 15, 265, true}, {100, -16, 65535, true},
      {100, 1, 112, false}, {100, 1, 111, true},  {255, 1, 65535, true},
  };
  for (const auto& c : cases) {
    RunState r;
    setup_flat(r, 0);
    const int i = 320;
    r.depths[size_t(i)] = c.base;
    r.depths[size_t(i + c.offset)] = c.neighbour;
    EXPECT_EQ(both_visible(r, int16_t(i)), c.visible) << c.base << " at " << c.offset << " by " << c.neighbour;
  }
}

TEST(LineOfSight, RiseZeroEndsAtTheRowEnds) {
  RunState r;
  setup_flat(r, 0, 640, 1);  // field 2: (1 * 32 - 0) / 640 = 0
  ASSERT_EQ(r.synth.params->inc[0], 0u);
  EXPECT_TRUE(both_visible(r, 0));
  EXPECT_TRUE(both_visible(r, 639));
  EXPECT_TRUE(both_visible(r, 300));
  r.depths[5] = 1;  // anywhere in the row, a nearer pixel hides it: the height stays 0
  EXPECT_FALSE(both_visible(r, 600));
  EXPECT_FALSE(both_visible(r, 4));
  EXPECT_TRUE(both_visible(r, 5));
}

TEST(Linking, WorkedExample) {
  int16_t same[10];
  for (int16_t x = 0; x < 10; ++x) same[x] = x;
  const int pairs[][2] = {{2, 6}, {2, 5}, {1, 5}, {3, 7}, {3, 9}};
  for (const auto& p : pairs) link_pair(same, p[0], p[1]);
  const int16_t want[10] = {0, 5, 6, 9, 4, 6, 6, 9, 8, 9};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(same[x], want[x]) << x;
  std::vector<uint8_t> row = letters("ABCDEFGHIJ");
  propagate_links(same, row.data(), 10);
  EXPECT_EQ(as_letters(row, 10), "AGGJEGGJIJ");
}

TEST(LinkAlgorithm, ConstantRowRepeatsWithItsSeparation) {
  for (uint16_t depth : {uint16_t{0}, uint16_t{128}, uint16_t{255}}) {
    RunState r;
    setup_flat(r, depth);
    std::mt19937 gen(depth);
    for (auto& c : r.odata) c = uint8_t(gen());
    int sep = pair_separation(params(r), depth);
    link_algorithm(params(r), r.synth.scratch, row_of(r), 640);
    for (int x = 0; x + sep < 640; ++x) ASSERT_EQ(r.odata[size_t(x)], r.odata[size_t(x + sep)]) << depth << " at " << x;
  }
}

// A link made by the plain version, with the link entries its two ends depended on right
// after it was made: the entries on each end's path before the two paths meet.
struct Link {
  int left, right;
  std::vector<int> entries;
};

// Algorithm 3 exactly as the rules read, with the step-by-step test written out here.
// `links` receives every linked pair; `last_change[x]` the index of the last link that
// changed same[x].
std::vector<uint8_t> plain_links(RunState& r, std::vector<Link>* links, std::vector<int>* last_change) {
  const int n = int(r.depths.size());
  const auto& d = r.depths;
  std::vector<int16_t> same(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) same[size_t(x)] = int16_t(x);
  last_change->assign(size_t(n), -1);
  auto set = [&](int x, int to) {
    if (same[size_t(x)] != to) (*last_change)[size_t(x)] = int(links->size());
    same[size_t(x)] = int16_t(to);
  };
  auto path = [&](int x) {
    std::vector<int> p{x};
    while (same[size_t(x)] != x) p.push_back(x = same[size_t(x)]);
    return p;
  };
  uint32_t z = uint32_t(r.zmax) - uint32_t(r.zmin);
  for (int i = 0; i < n; ++i) {
    int sep = pair_separation(params(r), d[size_t(i)]);
    int left = s16(i - sep / 2), right = s16(left + sep);
    if (left < 0 || right > n - 1 || left > n - 1 || right < 0) continue;
    uint32_t dt = uint32_t(d[size_t(i)]) - uint32_t(r.zmin);
    uint32_t inc = (z * uint32_t(s16(16 * r.opt.field)) - 8u * dt) / r.xres;
    bool hidden = false;
    for (int j = 1; dt < z && !hidden && (i - j >= 0 || i + j <= n - 1); ++j) {
      dt += inc;
      uint32_t h = dt + uint32_t(r.zmin);
      hidden = (i - j >= 0 && d[size_t(i - j)] > h) || (i + j <= n - 1 && d[size_t(i + j)] > h);
    }
    if (hidden) continue;
    int v = same[size_t(left)];
    if (v < right) {
      set(v, right);
      set(left, right);
    } else {
      set(right, v);
    }
    Link link{left, right, {}};
    std::vector<int> pl = path(left), pr = path(right);
    for (const auto* p : {&pl, &pr})
      for (int x : *p) {
        const auto& other = p == &pl ? pr : pl;
        if (std::find(other.begin(), other.end(), x) != other.end()) break;
        link.entries.push_back(x);
      }
    links->push_back(std::move(link));
  }
  std::vector<uint8_t> row = r.odata;
  for (int x = n - 1; x >= 0; --x) row[size_t(x)] = row[size_t(same[size_t(x)])];
  return row;
}

// The quick search gives the step-by-step answer for every depth value of the tested
// pixel (a sample of them under an emulator: sweep_sample). The row maxima never cover the
// tested position itself, so they stay valid while only that position changes.
TEST(LineOfSight, QuickSearchEqualsStepsForEveryDepth) {
  std::mt19937 gen(5);
  for (const ParamSet& p : param_sets) {
    RunState r;
    setup_params(r, 3, p);
    int16_t n = int16_t(p.xres);
    prepare_synth(r, n);
    for (int y : {3, 20}) {
      r.depths = scene_row(n, y, 24, p.lo(), p.hi());
      build_row_maxima(params(r), r.synth.scratch, r.depths.data(), n);
      const int positions[] = {0, n - 1, n / 2, n / 3, int(gen() % uint32_t(n))};
      for (int i : positions) {
        uint16_t keep = r.depths[size_t(i)];
        const uint32_t by = (p.xres > 1000 ? 3u : 1u) * sweep_sample;
        for (uint32_t v = uint32_t(i) % sweep_sample; v < 65536; v += by) {
          r.depths[size_t(i)] = uint16_t(v);
          ASSERT_EQ(visible_fast(params(r), r.synth.scratch, r.depths.data(), n, int16_t(i)),
                    visible(params(r), r.depths.data(), n, int16_t(i)))
              << "depth " << v << " at " << i << " xres " << p.xres << " zmin " << p.zmin;
        }
        r.depths[size_t(i)] = keep;
      }
    }
  }
}

// Every linked pair shows one colour unless a later link changed an entry that one of its
// ends depended on: the linking looks only one step along the existing links, so a link an
// entry held before it was overwritten is lost (on real scenes too, a few in a thousand).
TEST(LinkAlgorithm, RandomRowsMatchThePlainVersionAndKeepTheirLinks) {
  std::mt19937 gen(17);
  size_t total = 0, cut = 0;
  for (int round = 0; round < 300; ++round) {
    const ParamSet& p = param_sets[size_t(round) % std::size(param_sets)];
    RunState r;
    setup_params(r, 3, p);
    int16_t n = int16_t(p.xres);
    if (round % 2 == 0) {
      r.depths = scene_row(n, int(gen() % 24), 24, p.lo(), p.hi());
    } else {
      // Now and then a depth above zmax, as the adaptive background's substitute can be.
      for (auto& d : r.depths)
        d = gen() % 61 == 0
                ? uint16_t(gen())
                : uint16_t(std::clamp<int64_t>(p.zmin + int64_t(gen() % 4096) * (p.zmax - p.zmin) / 4096, 0, 65535));
    }
    for (auto& c : r.odata) c = uint8_t(gen());
    std::vector<Link> links;
    std::vector<int> last_change;
    std::vector<uint8_t> want = plain_links(r, &links, &last_change);
    prepare_synth(r, n);
    link_algorithm(params(r), r.synth.scratch, row_of(r), n);
    ASSERT_EQ(r.odata, want) << "round " << round;
    for (size_t k = 0; k < links.size(); ++k) {
      ++total;
      const Link& l = links[k];
      bool changed_later =
          std::any_of(l.entries.begin(), l.entries.end(), [&](int x) { return last_change[size_t(x)] > int(k); });
      if (changed_later) {
        ++cut;
        continue;
      }
      ASSERT_EQ(r.odata[size_t(l.left)], r.odata[size_t(l.right)]) << "link " << l.left << "-" << l.right;
    }
  }
  EXPECT_GT(total, 0u);
  EXPECT_LT(cut, total / 20) << "of " << total << " links";
}

}  // namespace
}  // namespace mav::test
