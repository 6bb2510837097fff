// The constraint-linking algorithm: every pixel whose surface point both eyes can see links
// the two ends of its pair (the link row `same`, links pointing right); a sweep from the right
// then gives each linked pixel its target's colour. The line-of-sight test runs on per-run
// tables over depth values (in Params) and on range maxima of the row (in the Scratch).
#include <algorithm>
#include <bit>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/wrap.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

// The rise of the line of sight for a pixel whose height above zmin is dt. 16 * field is a
// 16-bit value; the product, the shift and the difference wrap at 32 bits.
uint32_t rise(const Params& p, uint32_t z, uint32_t dt) {
  if (p.xres == 0) return 0;
  uint32_t f16 = u32(s16(16 * int32_t(p.field)));
  return (z * f16 - (dt << 3)) / p.xres;
}

// Largest depth of positions a..b (a <= b) from the row maxima.
inline uint16_t range_max(const uint16_t* d, const uint16_t* rm, int n, int a, int b) {
  int k = int(std::bit_width(unsigned(b - a + 1))) - 1;
  if (k == 0) return d[a];
  const uint16_t* t = rm + size_t(k - 1) * size_t(n);
  return std::max(t[a], t[b - (1 << k) + 1]);
}

// Levels of row maxima (2, 4, ... wide) that windows of up to `longest` positions need.
int16_t levels_for(int64_t longest) {
  if (longest < 2) return 0;
  return int16_t(std::bit_width(uint64_t(longest)) - 1);
}

}  // namespace

bool visible(const Params& p, const uint16_t* d, int16_t width, int16_t i) {
  const int n = width;
  const uint32_t z = u32(sub32(p.zmax, p.zmin));
  uint32_t dt = u32(sub32(int32_t(d[i]), p.zmin));
  const uint32_t inc = rise(p, z, dt);
  for (int j = 1; dt < z; ++j) {
    // Past both ends of the row no neighbour is left to hide the point, whatever the rise.
    if (i - j < 0 && i + j > n - 1) return true;
    dt += inc;
    uint32_t h = dt + u32(p.zmin);
    if (i - j >= 0 && d[i - j] > h) return false;
    if (i + j <= n - 1 && d[i + j] > h) return false;
  }
  return true;
}

void make_link_tables(Params& st) {
  st.inc.resize(65536);
  st.steps.resize(65536);
  const uint32_t z = u32(sub32(st.zmax, st.zmin));
  // The height at distance j is dt0 + j * inc + zmin, which is v + j * inc modulo 2^32. When
  // neither the height nor dt wraps before the test ends by height, the test only asks
  // whether some neighbour within the tested distances rises above v + j * inc, which range
  // maxima answer without stepping through every distance.
  bool fast = true;
  int64_t longest = 0;
  for (uint32_t v = 0; v < 65536; ++v) {
    uint32_t dt0 = u32(sub32(int32_t(v), st.zmin));
    uint32_t inc = rise(st, z, dt0);
    st.inc[v] = inc;
    int32_t steps = 0;
    if (dt0 >= z) {
      steps = 0;
    } else if (inc == 0) {
      steps = INT32_MAX;
      longest = INT32_MAX;
    } else {
      uint64_t count = (uint64_t(z - dt0) + inc - 1) / inc;
      if (count >= uint64_t(INT32_MAX) || uint64_t(dt0) + count * inc > UINT32_MAX ||
          uint64_t(v) + count * inc > UINT32_MAX) {
        fast = false;
      } else {
        steps = int32_t(count);
        longest = std::max<int64_t>(longest, steps);
      }
    }
    st.steps[v] = steps;
  }
  st.los_fast = fast;
  st.los_levels = levels_for(std::min<int64_t>(longest, 32767));

  // Shadow envelope rises spread over the rises of the depths that need a test.
  uint32_t lo = UINT32_MAX, hi = 0;
  for (uint32_t v = 0; v < 65536; ++v)
    if (st.steps[v] != 0) lo = std::min(lo, st.inc[v]), hi = std::max(hi, st.inc[v]);
  constexpr int L = Params::env_levels;
  st.los_env = fast && lo <= hi && hi < (1u << 24);
  st.env_pick.assign(65536, Params::env_visible);
  if (!st.los_env) return;
  for (int a = 0; a < L; ++a) st.env_rise[a] = int32_t(lo + uint64_t(hi - lo) * uint64_t(a) / (L - 1));
  for (uint32_t v = 0; v < 65536; ++v) {
    if (st.steps[v] == 0) continue;
    int32_t c = int32_t(st.inc[v]);
    int a = 0;
    while (a + 1 < L && st.env_rise[a + 1] <= c) ++a;
    int high = st.env_rise[a] == c ? a : a + 1;  // env_rise[a] <= c <= env_rise[high]
    st.env_pick[v] = uint16_t(a | (high << 8));
  }
}

bool build_row_envelopes(const Params& st, Scratch& s, const uint16_t* d, int16_t width) {
  const int n = width;
  constexpr int L = Params::env_levels;
  static_assert(L == 4, "one 16-bit lane per level and side");
  uint16_t top = 0;
  for (int x = 0; x < n; ++x) top = std::max(top, d[x]);
  // Beyond the last tested distance the height is zmax or more, so leaving the distance
  // limit out is exact only while no depth lies above zmax.
  if (int64_t(top) > int64_t(st.zmax)) return false;
  // The envelopes are only ever compared with a depth (0 or more), so a value below 0 (or no
  // position on that side) acts as 0: each sweep step is max(run, d) - c held at 0, which
  // fits 16 bits with a rise above 65535 taken as 65535. Position x holds the left sweep's
  // levels (positions before x), then the right sweep's (positions after x), eight entries.
  uint16_t* e = s.env.data();
  uint16_t c[L];
  for (int a = 0; a < L; ++a) c[a] = uint16_t(std::min<int32_t>(st.env_rise[a], 65535));
#if defined(__SSE2__)
  // Both sweeps at once: lanes 0-3 go right from position 0, lanes 4-7 go left from n - 1.
  const __m128i rise = _mm_set_epi16(int16_t(c[3]), int16_t(c[2]), int16_t(c[1]), int16_t(c[0]), int16_t(c[3]),
                                     int16_t(c[2]), int16_t(c[1]), int16_t(c[0]));
  __m128i run = _mm_setzero_si128();
  for (int x = 0; x < n; ++x) {
    const int y = n - 1 - x;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e + size_t(x) * 8), run);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e + size_t(y) * 8 + 4), _mm_unpackhi_epi64(run, run));
    const __m128i dv = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(d[x])), _mm_set1_epi16(int16_t(d[y])));
    // max(run, dv) as (run - dv held at 0) + dv, then the rise taken off, held at 0.
    run = _mm_subs_epu16(_mm_add_epi16(_mm_subs_epu16(run, dv), dv), rise);
  }
#else
  uint16_t left[L] = {}, right[L] = {};
  for (int x = 0; x < n; ++x) {
    const int y = n - 1 - x;
    for (int a = 0; a < L; ++a) {
      e[size_t(x) * 8 + size_t(a)] = left[a];
      e[size_t(y) * 8 + 4 + size_t(a)] = right[a];
      const uint16_t ml = std::max(left[a], d[x]), mr = std::max(right[a], d[y]);
      left[a] = ml > c[a] ? uint16_t(ml - c[a]) : uint16_t{0};
      right[a] = mr > c[a] ? uint16_t(mr - c[a]) : uint16_t{0};
    }
  }
#endif
  return true;
}

void build_row_maxima(const Params& st, Scratch& s, const uint16_t* d, int16_t width) {
  const int n = width;
  const int levels = std::min<int>(st.los_levels, levels_for(n - 1));
  const uint16_t* prev = d;
  for (int k = 1; k <= levels; ++k) {
    uint16_t* cur = s.rmax.data() + size_t(k - 1) * size_t(n);
    const int half = 1 << (k - 1);
    const int last = n - (1 << k);
    for (int x = 0; x <= last; ++x) cur[x] = std::max(prev[x], prev[x + half]);
    prev = cur;
  }
}

bool visible_fast(const Params& st, const Scratch& s, const uint16_t* d, int16_t width, int16_t i) {
  const uint16_t* rm = s.rmax.data();
  const int n = width;
  const uint32_t v = d[i];
  const int32_t steps = st.steps[v];
  if (steps == 0) return true;
  const uint64_t inc = st.inc[v];
  // Does a neighbour at distance 1..J on one side (dir +1 right, -1 left) rise above v + j * inc?
  // Heights grow with j, so a window of distances j..k holds no hiding neighbour when its
  // largest depth is at most the height at j, and surely holds one when that depth is above
  // the height at k; only windows between the two are split. Windows double while clear.
  auto hides = [&](int dir, int J) {
    if (J <= 0) return false;
    auto window_max = [&](int j, int len) {
      return dir > 0 ? range_max(d, rm, n, i + j, i + j + len - 1) : range_max(d, rm, n, i - j - len + 1, i - j);
    };
    int j = 1, len = J;
    while (j <= J) {
      len = std::min(len, J - j + 1);
      uint64_t top = window_max(j, len);
      if (top <= v + uint64_t(j) * inc) {
        j += len;
        len *= 2;
      } else if (top > v + uint64_t(j + len - 1) * inc) {
        return true;
      } else {
        len /= 2;
      }
    }
    return false;
  };
  const int right_count = int(std::min<int64_t>(steps, n - 1 - i));
  const int left_count = int(std::min<int64_t>(steps, i));
  return !hides(+1, right_count) && !hides(-1, left_count);
}

void link_algorithm(const Params& st, Scratch& s, RowData row, int16_t width) {
  const int n = width;
  const unsigned un = unsigned(n);
  const int16_t* table = st.sep.data();
  const uint16_t* dp = row.depths;
  int16_t* same = s.same.data();
  uint8_t* od = row.odata;
  const bool fast = st.los_fast;
  const bool env = st.los_env && build_row_envelopes(st, s, dp, width);
  const uint16_t* e = s.env.data();
  bool maxima = false;
  // A pixel the envelopes leave open goes to the range-maximum search (made when first needed).
  auto sees = [&](int i) {
    if (env) {
      uint16_t v = dp[i];
      uint16_t pick = st.env_pick[v];
      if (pick == Params::env_visible) return true;
      const uint16_t* ei = e + size_t(i) * 8;
      const size_t low = pick & 0xFF, high = pick >> 8;
      if (std::max(ei[low], ei[4 + low]) <= v) return true;
      if (std::max(ei[high], ei[4 + high]) > v) return false;
    }
    if (!fast) return visible(st, dp, width, int16_t(i));
    if (!maxima) build_row_maxima(st, s, dp, width), maxima = true;
    return visible_fast(st, s, dp, width, int16_t(i));
  };

  for (int x = 0; x < n; ++x) same[x] = int16_t(x);
  for (int i = 0; i < n; ++i) {
    int sep = table[dp[i]];
    int left = s16(i - sep / 2);  // 16-bit division, truncating toward zero
    int right = s16(left + sep);
    if (unsigned(left) >= un || unsigned(right) >= un) continue;
    if (!sees(i)) continue;
    link_pair(same, left, right);
  }
  propagate_links(same, od, width);
}

void link_pair(int16_t* same, int left, int right) {
  // Only one step along the existing links is looked at.
  int v = same[left];
  if (v < right) {
    same[v] = int16_t(right);
    same[left] = int16_t(right);
  } else {
    same[right] = int16_t(v);
  }
}

void propagate_links(const int16_t* same, uint8_t* odata, int16_t width) {
  // Links point right, so a target already holds its final colour when it is reached. An
  // unlinked position (same[x] == x) copies itself, which leaves it as it is.
  for (int x = width - 1; x >= 0; --x) odata[x] = odata[same[x]];
}

}  // namespace mav
