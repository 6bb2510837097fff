// One output row: the seed row (random dots, random colours, or the run's seed source), the
// background and depth rotations, then one separation algorithm; the strip algorithm itself;
// the run's Params and their tables; and the index triangles.
#include "synth/line_synth.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "synth/internal.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/fatal.h"
#include "common/rng.h"
#include "common/wrap.h"
#include "run_state.h"

namespace mav {

namespace {

// Eight interleaved copies of the generator, each stepping eight draws at a time, give the
// generator's sequence without one long chain of steps: copy k starts at the state of draw k
// and jumps over the draws of the other seven.
constexpr int lanes = 8;
constexpr RngJump ahead = rng_jump(lanes);
template <int n>
void start_lanes(uint32_t state, uint32_t (&s)[n]) {
  for (int k = 0; k < n; ++k) s[k] = state = rng_step(state);
}

// Draws n random numbers in order into out[0..n-1] through f(number) and leaves the
// generator as n rand() calls would, through the eight copies.
template <class F>
void draw_row(Rng& g, uint8_t* out, int n, F f) {
  int i = 0;
  if (n >= 2 * lanes) {
    uint32_t s[lanes];
    start_lanes(g.state, s);
    for (; i + lanes <= n; i += lanes) {
      for (int k = 0; k < lanes; ++k) out[i + k] = f(rng_value(s[k]));
      g.state = s[lanes - 1];  // the state after draw i + lanes - 1
      for (int k = 0; k < lanes; ++k) s[k] = s[k] * ahead.mul + ahead.add;
    }
  }
  for (; i < n; ++i) out[i] = f(rand(g));
}

#if defined(__SSE2__)
// Low 32 bits of the products of the four lanes of a and b.
inline __m128i mullo_epu32x4(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Dots for out[i..] while 32 or more are left: 32 copies of the generator in eight vectors,
// whose steps do not wait on each other; the generator is left as after the last dot made.
void random_dots_wide(Rng& g, uint8_t* out, int& i, int n, int32_t limit) {
  constexpr int wide = 32, vectors = wide / 4;
  if (n - i < wide) return;
  static constexpr RngJump far = rng_jump(wide);
  uint32_t s[wide];
  start_lanes(g.state, s);
  __m128i v[vectors];
  for (int k = 0; k < vectors; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
  const __m128i mul = _mm_set1_epi32(int32_t(far.mul)), add = _mm_set1_epi32(int32_t(far.add));
  const __m128i bits = _mm_set1_epi32(0x7FFF);
  const __m128i below = _mm_set1_epi32(limit - 1);  // as in random_dots
  const auto dots = [&](int k) {
    const __m128i a = _mm_cmpgt_epi32(_mm_and_si128(_mm_srli_epi32(v[k], 16), bits), below);
    const __m128i b = _mm_cmpgt_epi32(_mm_and_si128(_mm_srli_epi32(v[k + 1], 16), bits), below);
    return _mm_packs_epi32(a, b);
  };
  __m128i last = v[vectors - 1];
  for (; i + wide <= n; i += wide) {
    for (int k = 0; k < vectors; k += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * k), _mm_packs_epi16(dots(k), dots(k + 2)));
    last = v[vectors - 1];
    for (__m128i& x : v) x = _mm_add_epi32(mullo_epu32x4(x, mul), add);
  }
  g.state = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3))));
}
#endif

}  // namespace

// The random dots: 255 where the number drawn is limit or more, else 0, drawn as draw_row
// draws them (32 copies of the generator, then eight, in vectors of four).
void random_dots(Rng& g, uint8_t* out, int n, int32_t limit) {
#if defined(__SSE2__)
  int i = 0;
  random_dots_wide(g, out, i, n, limit);
  if (n - i >= lanes) {
    uint32_t s[lanes];
    start_lanes(g.state, s);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    const __m128i mul = _mm_set1_epi32(int32_t(ahead.mul)), add = _mm_set1_epi32(int32_t(ahead.add));
    const __m128i bits = _mm_set1_epi32(0x7FFF);
    // Numbers are 0 to 32767 and limit is far from the 32-bit ends, so k >= limit is k > limit - 1.
    const __m128i below = _mm_set1_epi32(limit - 1);
    __m128i last = hi;
    for (; i + lanes <= n; i += lanes) {  // at least once: lanes or more are left
      const __m128i klo = _mm_and_si128(_mm_srli_epi32(lo, 16), bits);
      const __m128i khi = _mm_and_si128(_mm_srli_epi32(hi, 16), bits);
      const __m128i dots = _mm_packs_epi32(_mm_cmpgt_epi32(klo, below), _mm_cmpgt_epi32(khi, below));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(dots, dots));
      last = hi;
      lo = _mm_add_epi32(mullo_epu32x4(lo, mul), add);
      hi = _mm_add_epi32(mullo_epu32x4(hi, mul), add);
    }
    // The state after the last number drawn: lane 3 of the upper vector.
    g.state = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3))));
  }
  for (; i < n; ++i) out[i] = int32_t(rand(g)) >= limit ? uint8_t{255} : uint8_t{0};
#else
  draw_row(g, out, n, [limit](int16_t k) { return int32_t(k) >= limit ? uint8_t{255} : uint8_t{0}; });
#endif
}

void random_colours(Rng& g, uint8_t* row, int n) {
  // The divisor 32767 makes rand() == 32767 give colour 16.
  draw_row(g, row, n, [](int16_t k) { return static_cast<uint8_t>((int32_t(k) * 16) / 32767); });
}

void tiled_row(const uint8_t* indices, uint16_t w, uint16_t h, uint16_t& at, uint8_t* row, int n) {
  if (w == 0 || h == 0) return;
  const uint8_t* src = indices + size_t{at} * w;
  for (int i = 0; i < n; i += w) std::memcpy(row + i, src, static_cast<size_t>(std::min(int{w}, n - i)));
  at = u16((at + 1) % h);
}

namespace {

// Rotates row[0..n-1] right by `shift` pixels; a shift of n or more counts modulo n.
template <class T>
void rotate_right(T* row, int n, int16_t shift) {
  int k = shift % n;
  if (k < 0) k += n;
  if (k != 0) std::rotate(row, row + (n - k), row + n);
}

}  // namespace

RowData row_of(RunState& r) { return RowData{r.depths.data(), r.odata.data()}; }

std::shared_ptr<const Params> make_params(const RunState& r, int16_t width) {
  auto p = std::make_shared<Params>();
  const Settings& o = r.opt;
  p->algorithm = o.algorithm;
  p->field = o.field;
  p->expand = o.expand;
  p->origin = o.origin;
  p->bshift = o.bshift;
  p->dshift = o.dshift;
  p->smooth = o.smooth;
  p->index_points = o.index_points;
  p->xres = r.xres;
  p->yres = r.yres;
  p->zmin = r.zmin;
  p->zmax = r.zmax;
  p->num = r.num;
  p->den = r.den;
  p->stripw = r.stripw;
  p->scale = r.scale;
  p->point_max = r.point_max;
  p->colour_rows = o.smooth > 1 && colour_output(o);
  p->palette = r.palette;
  const auto tables = [](Params& q, int16_t w) {
    if (q.algorithm == 1 || q.algorithm == 2 || q.algorithm == 3) {
      q.sep.resize(65536);
      for (uint32_t v = 0; v < 65536; ++v)
        q.sep[v] = q.algorithm == 1 ? strip_separation(q, uint16_t(v)) : pair_separation(q, uint16_t(v));
    }
    if (q.algorithm == 3) make_link_tables(q);
    if (q.algorithm == 4) make_perspective_tables(q, w);
  };
  if (o.smooth > 1) {
    // The k-times row is separated as a picture k times as wide: stripw and scale k times
    // theirs, algorithm 3's stripw half the scaled scale.
    const int16_t k = o.smooth;
    auto wide = std::make_shared<Params>(*p);
    wide->xres = u16(k * p->xres);
    wide->scale = s16(k * p->scale);
    wide->stripw = p->algorithm == 3 ? s16(wide->scale >> 1) : s16(k * p->stripw);
    wide->subpixels = k;
    tables(*wide, s16(k * width));
    p->wide = std::move(wide);
  } else {
    tables(*p, width);
  }
  return p;
}

void size_scratch(const Params& p, Scratch& s, int16_t width) {
  const Params& q = p.wide ? *p.wide : p;
  const size_t n = width > 0 ? size_t(width) * size_t(q.subpixels) : 0;
  if (s.seprow.size() < n) s.seprow.resize(n);
  if (q.algorithm == 3 && s.same.size() < n) s.same.resize(n);
  if (q.algorithm == 3 && q.los_fast && s.rmax.size() < size_t(q.los_levels) * n)
    s.rmax.resize(size_t(q.los_levels) * n);
  if (q.algorithm == 3 && q.los_env && s.env.size() < size_t(2 * Params::env_levels) * n)
    s.env.resize(size_t(2 * Params::env_levels) * n);
  if (p.wide) {
    if (s.smooth.depths.size() < n) s.smooth.depths.resize(n);
    if (s.smooth.odata.size() < n) s.smooth.odata.resize(n);
    if (p.colour_rows && s.smooth.rgb.size() < 3 * size_t(width)) s.smooth.rgb.resize(3 * size_t(width));
  }
}

int16_t strip_separation(const Params& p, uint16_t v) {
  int16_t field = p.field;
  int16_t w = field == 0 ? int16_t{0} : s16(int32_t(p.stripw) / field);
  uint32_t z = u32(sub32(p.zmax, p.zmin));
  // A zero depth range gives every depth the farthest separation, stripw.
  int16_t o = z == 0 ? int16_t{0} : s16(u32(mul32(w, sub32(int32_t(v), p.zmin))) / z);
  return s16(p.stripw - o);
}

int scan_origin(const Params& p, int n) { return std::clamp<int>(p.origin * p.subpixels, 0, n); }

const Params& prepare_synth(RunState& r, int16_t width) {
  SynthState& st = r.synth;
  const Settings& o = r.opt;
  const SynthKey key{o.algorithm, o.field,        o.expand, o.origin, o.bshift,    o.dshift,
                     o.smooth,    o.index_points, r.stripw, r.scale,  r.point_max, r.xres,
                     r.yres,      r.zmin,         r.zmax,   r.num,    r.den,       o.smooth > 1 && colour_output(o),
                     r.palette};
  const Params* p = st.params.get();
  const size_t cols = p && p->algorithm == 4 ? p->root.size() : 0;
  const bool stale =
      !p || !(key == st.key) || (o.algorithm == 4 && o.smooth <= 1 && cols < size_t(std::max<int16_t>(width, 0)));
  if (stale) {
    st.params = make_params(r, width);
    st.key = key;
  }
  size_scratch(*st.params, st.scratch, width);
  return *st.params;
}

void strip_algorithm(const Params& p, RowData row, int16_t width) {
  const int n = width;
  const int origin = scan_origin(p, n);
  const bool expand = p.expand != 0;
  const int16_t* sep = p.sep.data();
  const uint16_t* dp = row.depths;
  uint8_t* od = row.odata;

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
  seed_mav_line(r, width);
  separate_mav_line(r, width);
}

void seed_mav_line(RunState& r, int16_t width) {
  if (width <= 0) return;
  assert(r.odata.size() >= size_t(width));
  uint8_t* od = r.odata.data();
  if (r.seeds.next)
    r.seeds.next(r, od, width);
  else if (r.opt.color_back)
    random_colours(r.rng, od, width);
  else
    random_dots(r.rng, od, width, r.limit);
}

void separate_mav_line(RunState& r, int16_t width) {
  if (width <= 0) return;
  assert(r.odata.size() >= size_t(width) && r.depths.size() >= size_t(width));
  const Params& p = prepare_synth(r, width);
  separate_row(p, r.synth.scratch, row_of(r), width);
}

void separate_row(const Params& p, Scratch& s, RowData row, int16_t width) {
  if (width <= 0) return;
  const int n = width;
  if (p.bshift != 0) rotate_right(row.odata, n, p.bshift);
  if (p.dshift != 0) rotate_right(row.depths, n, p.dshift);
  if (p.smooth > 1)
    smooth_line(p, s, row, width);
  else
    separate(p, s, row, width);
}

void separate(const Params& p, Scratch& s, RowData row, int16_t width) {
  switch (p.algorithm) {
    case 1:
      strip_algorithm(p, row, width);
      break;
    case 3:
      link_algorithm(p, s, row, width);
      break;
    case 4:
      perspective_algorithm(p, s, row, width);
      break;
    default:
      pair_algorithm(p, row, width);
      break;
  }
}

void add_index(RunState& r, int16_t line) {
  const Params& p = prepare_synth(r, s16(r.xres));
  add_index(p, r.synth.scratch, row_of(r), line);
}

void add_index(const Params& p, Scratch& s, RowData row, int16_t line) {
  const int c = s16(p.point_max - line);
  if (c <= 0) return;
  const int n = p.xres;
  // The differences and sums are 16-bit values halved as unsigned.
  const int starts[2] = {(u16(p.xres - p.stripw) >> 1) - c, (u16(p.xres + p.stripw) >> 1) - c};
  std::vector<uint8_t>& rgb = s.smooth.rgb;
  const bool colour_row = p.colour_rows && rgb.size() >= 3 * size_t(n);
  for (int start : starts) {
    int lo = std::max(start, 0), hi = std::min(start + 2 * c, n);
    for (int x = lo; x < hi; ++x) {
      row.odata[size_t(x)] = 0;
      if (!colour_row) continue;
      rgb[3 * size_t(x)] = p.palette[0];
      rgb[3 * size_t(x) + 1] = p.palette[1];
      rgb[3 * size_t(x) + 2] = p.palette[2];
    }
  }
}

}  // namespace mav
