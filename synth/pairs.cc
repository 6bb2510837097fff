// The symmetric-pair algorithm: the pair separation over depth values, and the two pair
// passes that copy colour from one end of each pixel's pair to the other, outward from the
// origin. The passes are shared with the perspective algorithm, which has its own separation.
#include <algorithm>

#include "common/wrap.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

// sep_of(i) gives position i's separation; `expand` is the run's -e, a parameter of its own
// so that the loops without it test nothing for it.
template <bool expand, class SepOf>
void passes(const Params& p, RowData row, int16_t width, SepOf sep_of) {
  const int n = width;
  const unsigned un = unsigned(n);
  const int origin = scan_origin(p, n);
  uint8_t* od = row.odata;

  // The ends of position i's pair; false when either lies outside the row.
  auto pair_of = [&sep_of, un](int i, int& left, int& right) {
    const int s = sep_of(i);
    left = s16(i - (s >> 1));  // >> rounds toward minus infinity, also for negative s
    right = s16(left + s);
    return unsigned(left) < un && unsigned(right) < un;
  };
  // Gives `to` the colour of `from`; with -e the positions gap_lo .. gap_hi - 1 (between
  // `to` and the end written before it) take it too.
  auto copy = [od](int from, int to, int gap_lo, int gap_hi) {
    const uint8_t c = od[from];
    od[to] = c;
    if constexpr (expand)
      for (int x = gap_lo; x < gap_hi; ++x) od[x] = c;
  };
  int left = 0, right = 0;

  // Left pass: right end to left end, right ends moving strictly left.
  int bound = n, fill_end = 0;
  for (int i = origin - 1; i >= 0; --i) {
    if (!pair_of(i, left, right) || right >= bound) continue;
    copy(right, left, left + 1, fill_end);
    bound = right;
    fill_end = left;
  }
  // Right pass: left end to right end, left ends moving strictly right. The bound starts
  // at 0, so a pair that starts at position 0 is never used here.
  bound = 0;
  fill_end = n;
  for (int i = origin; i < n; ++i) {
    if (!pair_of(i, left, right) || left <= bound) continue;
    copy(left, right, fill_end + 1, right);
    bound = left;
    fill_end = right;
  }
}

template <class SepOf>
void passes(const Params& p, RowData row, int16_t width, SepOf sep_of) {
  if (p.expand != 0)
    passes<true>(p, row, width, sep_of);
  else
    passes<false>(p, row, width, sep_of);
}

}  // namespace

int16_t pair_separation(const Params& p, uint16_t v) {
  uint32_t d = u32(sub32(p.den, int32_t(v)));
  // A zero divisor (a flat depth map) takes the farthest-depth separation.
  if (d == 0) return s16(p.scale >> 1);
  uint32_t q = u32(mul32(p.scale, sub32(p.num, int32_t(v))));
  return s16(q / d);
}

void pair_passes(const Params& p, RowData row, int16_t width, const int16_t* sep) {
  passes(p, row, width, [sep](int i) { return int(sep[i]); });
}

void pair_algorithm(const Params& p, RowData row, int16_t width) {
  const int16_t* table = p.sep.data();
  const uint16_t* dp = row.depths;
  passes(p, row, width, [table, dp](int i) { return int(table[dp[i]]); });
}

}  // namespace mav
