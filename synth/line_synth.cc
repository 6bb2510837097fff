// One output row: the seed row (background map, random colours or random dots), the
// background and depth rotations, then one separation algorithm; the strip algorithm itself;
// the per-run tables; and the index triangles.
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
#include "input/background_reader.h"
#include "run_state.h"

namespace mav {

namespace {

// Eight interleaved copies of the generator, each stepping eight draws at a time, give the
// generator's sequence without one long chain of steps: copy k starts at the state of draw k
// and jumps over the draws of the other seven.
constexpr int lanes = 8;
constexpr RngJump ahead = rng_jump(lanes);
void start_lanes(uint32_t state, uint32_t (&s)[lanes]) {
  for (int k = 0; k < lanes; ++k) s[k] = state = rng_step(state);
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
#endif

// The random dots: 255 where the number drawn is limit or more, else 0, drawn as draw_row
// draws them (eight copies of the generator, here in two vectors of four).
void draw_dots(Rng& g, uint8_t* out, int n, int32_t limit) {
#if defined(__SSE2__)
  int i = 0;
  if (n >= 2 * lanes) {
    uint32_t s[lanes];
    start_lanes(g.state, s);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    const __m128i mul = _mm_set1_epi32(int32_t(ahead.mul)), add = _mm_set1_epi32(int32_t(ahead.add));
    const __m128i bits = _mm_set1_epi32(0x7FFF);
    // Numbers are 0 to 32767 and limit is far from the 32-bit ends, so k >= limit is k > limit - 1.
    const __m128i below = _mm_set1_epi32(limit - 1);
    __m128i last = hi;
    for (; i + lanes <= n; i += lanes) {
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

void seed_row(RunState& r, int n) {
  uint8_t* od = r.odata.data();
  if (r.opt.map_file) {
    for (int i = 0; i < n; ++i) {
      uint16_t k = bget_map(r);
      if (k == u16(r.bg.dec.ending)) error(r, "Premature EOF in map file, %s", r.opt.bname);
      od[i] = static_cast<uint8_t>(k);
    }
  } else if (r.opt.pattern_file) {
    // The pattern repeats across the row; each row takes the next pattern row, from the top.
    Pattern& p = r.pat;
    if (p.width == 0 || p.height == 0) return;
    const uint8_t* src = p.indices.data() + size_t{p.row} * p.width;
    for (int i = 0; i < n; i += p.width) std::memcpy(od + i, src, static_cast<size_t>(std::min(int{p.width}, n - i)));
    p.row = u16((p.row + 1) % p.height);
  } else if (r.opt.color_back) {
    // The divisor 32767 makes rand() == 32767 give colour 16.
    draw_row(r.rng, od, n, [](int16_t k) { return static_cast<uint8_t>((int32_t(k) * 16) / 32767); });
  } else {
    draw_dots(r.rng, od, n, r.limit);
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

int scan_origin(const RunState& r, int n) { return std::clamp<int>(r.opt.origin * r.synth.subpixels, 0, n); }

void prepare_synth(RunState& r, int16_t width) {
  SynthState& st = r.synth;
  SynthKey key{r.opt.algorithm, r.opt.field, r.stripw, r.scale, st.subpixels, r.xres, r.zmin, r.zmax, r.num, r.den};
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
  const int origin = scan_origin(r, n);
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
  seed_mav_line(r, width);
  separate_mav_line(r, width);
}

void seed_mav_line(RunState& r, int16_t width) {
  if (width <= 0) return;
  assert(r.odata.size() >= size_t(width));
  seed_row(r, width);
}

void separate_mav_line(RunState& r, int16_t width) {
  if (width <= 0) return;
  const int n = width;
  assert(r.odata.size() >= size_t(n) && r.depths.size() >= size_t(n));
  if (r.opt.bshift != 0) rotate_right(r.odata.data(), n, r.opt.bshift);
  if (r.opt.dshift != 0) rotate_right(r.depths.data(), n, r.opt.dshift);
  if (r.opt.smooth > 1)
    smooth_line(r, width);
  else
    separate(r, width);
}

void separate(RunState& r, int16_t width) {
  prepare_synth(r, width);
  switch (r.opt.algorithm) {
    case 1:
      strip_algorithm(r, width);
      break;
    case 3:
      link_algorithm(r, width);
      break;
    case 4:
      perspective_algorithm(r, width);
      break;
    default:
      pair_algorithm(r, width);
      break;
  }
}

void add_index(RunState& r, int16_t line) {
  const int c = s16(r.point_max - line);
  if (c <= 0) return;
  const int n = std::min<int>(r.xres, int(r.odata.size()));
  // The differences and sums are 16-bit values halved as unsigned.
  const int starts[2] = {(u16(r.xres - r.stripw) >> 1) - c, (u16(r.xres + r.stripw) >> 1) - c};
  std::vector<uint8_t>& rgb = r.smooth.rgb;
  const bool colour_row = r.opt.smooth > 1 && rgb.size() >= 3 * size_t(n);
  for (int start : starts) {
    int lo = std::max(start, 0), hi = std::min(start + 2 * c, n);
    for (int x = lo; x < hi; ++x) {
      r.odata[size_t(x)] = 0;
      if (!colour_row) continue;
      rgb[3 * size_t(x)] = uint8_t(r.red[0]);
      rgb[3 * size_t(x) + 1] = uint8_t(r.green[0]);
      rgb[3 * size_t(x) + 2] = uint8_t(r.blue[0]);
    }
  }
}

}  // namespace mav
