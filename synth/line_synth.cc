// One output row: the seed row (background map, random colours or random dots), the
// background and depth rotations, then one separation algorithm; the strip algorithm itself;
// the per-run tables; and the index triangles.
#include "synth/line_synth.h"

#include <algorithm>
#include <cassert>

#include "common/fatal.h"
#include "common/rng.h"
#include "common/run_state.h"
#include "common/wrap.h"
#include "input/background_reader.h"

namespace mav {

namespace {

// The generator's step applied k times: state * mul_k + add_k.
struct Jump {
  uint32_t mul = 1, add = 0;
};
constexpr Jump jump(int k) {
  Jump j;
  for (int i = 0; i < k; ++i) j = {j.mul * 22695477u, j.add * 22695477u + 1u};
  return j;
}

// Draws n random numbers in order into out[0..n-1] through f(number) and leaves the
// generator as n rand() calls would. Eight interleaved copies of the generator, each
// stepping eight draws at a time, give the same sequence without one long chain of steps.
template <class F>
void draw_row(Rng& g, uint8_t* out, int n, F f) {
  constexpr int lanes = 8;
  constexpr Jump ahead = jump(lanes);
  int i = 0;
  if (n >= 2 * lanes) {
    uint32_t s[lanes];
    uint32_t cur = g.state;
    for (int k = 0; k < lanes; ++k) s[k] = cur = cur * 22695477u + 1u;
    for (; i + lanes <= n; i += lanes) {
      for (int k = 0; k < lanes; ++k) out[i + k] = f(static_cast<int16_t>((s[k] >> 16) & 0x7FFFu));
      g.state = s[lanes - 1];  // the state after draw i + lanes - 1
      for (int k = 0; k < lanes; ++k) s[k] = s[k] * ahead.mul + ahead.add;
    }
  }
  for (; i < n; ++i) out[i] = f(rand(g));
}

void seed_row(RunState& r, int n) {
  uint8_t* od = r.odata.data();
  if (r.opt.map_file) {
    for (int i = 0; i < n; ++i) {
      uint16_t k = bget_map(r);
      if (k == u16(r.bg.dec.ending)) error(r, "Premature EOF in map file, %s", r.opt.bname);
      od[i] = static_cast<uint8_t>(k);
    }
  } else if (r.opt.color_back) {
    // The divisor 32767 makes rand() == 32767 give colour 16.
    draw_row(r.rng, od, n, [](int16_t k) { return static_cast<uint8_t>((int32_t(k) * 16) / 32767); });
  } else {
    const int32_t limit = r.limit;
    draw_row(r.rng, od, n, [limit](int16_t k) { return int32_t(k) >= limit ? uint8_t{255} : uint8_t{0}; });
  }
}

// Rotates row[0..n-1] right by `shift` pixels; a shift of n or more counts modulo n.
template <class T>
void rotate_right(T* row, int n, int16_t shift) {
  int k = shift % n;
  if (k < 0) k += n;
  if (k != 0) std::rotate(row, row + (n - k), row + n);
}

}  // namespace

int16_t strip_separation(const RunState& r, uint16_t v) {
  int16_t field = r.opt.field;
  int16_t w = field == 0 ? int16_t{0} : s16(int32_t(r.stripw) / field);
  uint32_t z = u32(sub32(r.zmax, r.zmin));
  // A zero depth range gives every depth the farthest separation, stripw.
  int16_t o = z == 0 ? int16_t{0} : s16(u32(mul32(w, sub32(int32_t(v), r.zmin))) / z);
  return s16(r.stripw - o);
}

void prepare_synth(RunState& r, int16_t width) {
  SynthState& st = r.synth;
  SynthKey key{r.opt.algorithm, r.opt.field, r.stripw, r.scale, r.xres, r.zmin, r.zmax, r.num, r.den};
  size_t n = width > 0 ? size_t(width) : 0;
  bool stale = !st.ready || !(key == st.key) || (key.algorithm == 4 && st.root.size() < n);
  if (stale) {
    st.key = key;
    st.sep.clear();
    if (key.algorithm == 1 || key.algorithm == 2 || key.algorithm == 3) {
      st.sep.resize(65536);
      for (uint32_t v = 0; v < 65536; ++v)
        st.sep[v] = key.algorithm == 1 ? strip_separation(r, uint16_t(v)) : pair_separation(r, uint16_t(v));
    }
    if (key.algorithm == 3) make_link_tables(r);
    if (key.algorithm == 4) make_perspective_tables(r, width);
    st.ready = true;
  }
  if (st.seprow.size() < n) st.seprow.resize(n);
  if (key.algorithm == 3 && st.los_fast && st.rmax.size() < size_t(st.los_levels) * n)
    st.rmax.resize(size_t(st.los_levels) * n);
  if (key.algorithm == 3 && st.los_env && st.env.size() < size_t(2 * SynthState::env_levels) * n)
    st.env.resize(size_t(2 * SynthState::env_levels) * n);
}

void strip_algorithm(RunState& r, int16_t width) {
  const int n = width;
  const int origin = std::clamp<int>(r.opt.origin, 0, n);
  const bool expand = r.opt.expand != 0;
  const int16_t* sep = r.synth.sep.data();
  const uint16_t* dp = r.depths.data();
  uint8_t* od = r.odata.data();

  // Left pass: each pixel gives its colour to its partner, targets moving strictly left.
  int bound = n, fill_end = 0;
  for (int i = origin - 1; i >= 0; --i) {
    int t = s16(i - sep[dp[i]]);
    if (t < 0 || t >= bound) continue;
    od[t] = od[i];
    bound = t;
    if (expand) {
      for (int x = t + 1; x < fill_end; ++x) od[x] = od[t];
      fill_end = t;
    }
  }
  // Right pass: each pixel takes its partner's colour, sources moving strictly right. The
  // bound starts at 0, so position 0 is never a source here.
  bound = 0;
  for (int i = origin; i < n; ++i) {
    int s = s16(i - sep[dp[i]]);
    if (s < 0 || s >= n) continue;
    if (s > bound) {
      od[i] = od[s];
      bound = s;
    } else if (expand && i > 0) {
      od[i] = od[i - 1];
    }
  }
}

void gen_mav_line(RunState& r, int16_t width) {
  if (width <= 0) return;
  const int n = width;
  assert(r.odata.size() >= size_t(n) && r.depths.size() >= size_t(n));
  seed_row(r, n);
  if (r.opt.bshift != 0) rotate_right(r.odata.data(), n, r.opt.bshift);
  if (r.opt.dshift != 0) rotate_right(r.depths.data(), n, r.opt.dshift);
  prepare_synth(r, width);
  switch (r.opt.algorithm) {
    case 1: strip_algorithm(r, width); break;
    case 3: link_algorithm(r, width); break;
    case 4: perspective_algorithm(r, width); break;
    default: pair_algorithm(r, width); break;
  }
}

void add_index(RunState& r, int16_t line) {
  const int c = s16(r.point_max - line);
  if (c <= 0) return;
  const int n = std::min<int>(r.xres, int(r.odata.size()));
  // The differences and sums are 16-bit values halved as unsigned.
  const int starts[2] = {(u16(r.xres - r.stripw) >> 1) - c, (u16(r.xres + r.stripw) >> 1) - c};
  for (int start : starts) {
    int lo = std::max(start, 0), hi = std::min(start + 2 * c, n);
    for (int x = lo; x < hi; ++x) r.odata[size_t(x)] = 0;
  }
}

}  // namespace mav
