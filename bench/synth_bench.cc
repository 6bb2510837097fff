// Rates of the four separation algorithms, in million pixels per second, on rows of 640 and
// 4000 pixels of a scene with smooth surfaces, steps and a thin near object. Before timing,
// every row of the scene is checked against a plain step-by-step version of the algorithm.
// "Line" times the whole gen_mav_line (seed row included), "Algorithm" the separation step
// alone on a seeded row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/rng.h"
#include "common/wrap.h"
#include "engine/run.h"
#include "run_state.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {
namespace {

constexpr int scene_rows = 48;

// Depth of the scene at (u, v) in 0..1: a dome, a staircase, a tilted plane and a thin post.
uint16_t scene_depth(double u, double v) {
  double h = 0.1 + 0.15 * u;  // tilted background
  double dx = (u - 0.3) / 0.22, dy = (v - 0.5) / 0.3, rr = dx * dx + dy * dy;
  if (rr < 1.0) h = std::max(h, 0.3 + 0.6 * std::sqrt(1.0 - rr));
  if (u > 0.6 && u < 0.85 && v > 0.2 && v < 0.8) h = std::max(h, 0.2 + 0.12 * std::floor((u - 0.6) * 20.0));
  if (u > 0.9 && u < 0.905) h = 1.0;
  return static_cast<uint16_t>(std::lround(h * 255.0) * 256);
}

struct Scene {
  RunState r;
  std::vector<std::vector<uint16_t>> rows;
  std::vector<std::vector<uint8_t>> seeds;
};

// A run of `width` pixels with the given algorithm, parameters set by the run driver's preparation.
void setup(Scene& s, int16_t algorithm, uint16_t width) {
  RunState& r = s.r;
  r.opt.algorithm = algorithm;
  r.xres = width;
  r.yres = 3000;
  r.zmin = 65535;
  r.zmax = 0;
  for (int y = 0; y < scene_rows; ++y) {
    std::vector<uint16_t> row(width);
    for (int x = 0; x < width; ++x) {
      row[size_t(x)] = scene_depth((x + 0.5) / width, (y + 0.5) / scene_rows);
      r.zmin = std::min<int32_t>(r.zmin, row[size_t(x)]);
      r.zmax = std::max<int32_t>(r.zmax, row[size_t(x)]);
    }
    s.rows.push_back(row);
  }
  set_limit(r);
  check_geometry(r);
  prepare_rows(r);
  srand(r.rng, 1);
  for (int y = 0; y < scene_rows; ++y) {
    std::vector<uint8_t> seed(width);
    for (auto& c : seed) c = int32_t(rand(r.rng)) >= r.limit ? uint8_t{255} : uint8_t{0};
    s.seeds.push_back(seed);
  }
}

// The plain versions: every separation from its formula, the line-of-sight test step by step.
void plain_row(const RunState& r, const std::vector<uint16_t>& d, std::vector<uint8_t>& od) {
  const Params& p = *r.synth.params;
  const int n = int(d.size());
  const int origin = r.opt.origin;
  if (r.opt.algorithm == 1) {
    int bound = n;
    for (int i = origin - 1; i >= 0; --i) {
      int t = s16(i - strip_separation(p, d[size_t(i)]));
      if (t >= 0 && t < bound) od[size_t(t)] = od[size_t(i)], bound = t;
    }
    bound = 0;
    for (int i = origin; i < n; ++i) {
      int s = s16(i - strip_separation(p, d[size_t(i)]));
      if (s >= 0 && s < n && s > bound) od[size_t(i)] = od[size_t(s)], bound = s;
    }
    return;
  }
  if (r.opt.algorithm == 3) {
    std::vector<int16_t> same(static_cast<size_t>(n));
    for (int x = 0; x < n; ++x) same[size_t(x)] = int16_t(x);
    for (int i = 0; i < n; ++i) {
      int sep = pair_separation(p, d[size_t(i)]);
      int left = s16(i - sep / 2), right = s16(left + sep);
      if (left < 0 || right < 0 || left > n - 1 || right > n - 1 || !visible(p, d.data(), int16_t(n), int16_t(i)))
        continue;
      link_pair(same.data(), left, right);
    }
    propagate_links(same.data(), od.data(), int16_t(n));
    return;
  }
  auto sep = [&](int i) {
    return r.opt.algorithm == 4 ? perspective_separation(p, int16_t(i), d[size_t(i)])
                                : pair_separation(p, d[size_t(i)]);
  };
  int bound = n;
  for (int i = origin - 1; i >= 0; --i) {
    int s = sep(i), l = s16(i - (s >> 1)), rr = s16(l + s);
    if (l >= 0 && l < n && rr >= 0 && rr < n && rr < bound) od[size_t(l)] = od[size_t(rr)], bound = rr;
  }
  bound = 0;
  for (int i = origin; i < n; ++i) {
    int s = sep(i), l = s16(i - (s >> 1)), rr = s16(l + s);
    if (l >= 0 && l < n && rr >= 0 && rr < n && l > bound) od[size_t(rr)] = od[size_t(l)], bound = l;
  }
}

void check(Scene& s) {
  RunState& r = s.r;
  int16_t n = int16_t(r.xres);
  for (int y = 0; y < scene_rows; ++y) {
    r.depths = s.rows[size_t(y)];
    r.odata = s.seeds[size_t(y)];
    std::vector<uint8_t> want = r.odata;
    plain_row(r, r.depths, want);
    separate(*r.synth.params, r.synth.scratch, row_of(r), n);
    if (r.odata != want) {
      std::fprintf(stderr, "algorithm %d, width %d: row %d differs from the plain version\n", r.opt.algorithm, n, y);
      std::exit(1);
    }
  }
}

void BM_Algorithm(benchmark::State& state) {
  Scene s;
  setup(s, int16_t(state.range(0)), uint16_t(state.range(1)));
  check(s);
  RunState& r = s.r;
  int16_t n = int16_t(r.xres);
  size_t y = 0;
  for (auto _ : state) {
    std::copy(s.rows[y].begin(), s.rows[y].end(), r.depths.begin());
    std::copy(s.seeds[y].begin(), s.seeds[y].end(), r.odata.begin());
    separate(*r.synth.params, r.synth.scratch, row_of(r), n);
    benchmark::DoNotOptimize(r.odata.data());
    y = (y + 1) % scene_rows;
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * n / 1e6, benchmark::Counter::kIsRate);
}

void BM_Line(benchmark::State& state) {
  Scene s;
  setup(s, int16_t(state.range(0)), uint16_t(state.range(1)));
  check(s);
  RunState& r = s.r;
  int16_t n = int16_t(r.xres);
  size_t y = 0;
  for (auto _ : state) {
    std::copy(s.rows[y].begin(), s.rows[y].end(), r.depths.begin());
    gen_mav_line(r, n);
    benchmark::DoNotOptimize(r.odata.data());
    y = (y + 1) % scene_rows;
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * n / 1e6, benchmark::Counter::kIsRate);
}

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"a", "width"});
  for (int a = 1; a <= 4; ++a)
    for (int w : {640, 4000}) b->Args({a, w});
}

BENCHMARK(BM_Algorithm)->Apply(args);
BENCHMARK(BM_Line)->Apply(args);

}  // namespace
}  // namespace mav

BENCHMARK_MAIN();
