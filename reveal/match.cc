// The matcher. For every column i of a row and every separation s searched, the cost of the
// pair that s gives column i is the sum of the pixel costs over a window of 5 x 3 pixels
// around the pair's two ends (the ends move together). Four paths carry those costs, as in
// semi-global matching: left to right and right to left along the row, down and up across
// the rows of the band and of a margin above and below it; each path adds a small penalty for a
// step of one separation between neighbours and a larger one for any jump. The sum of the
// paths chooses each column's separation; a column keeps it when its pair is also the best
// pair of its left end and of its right end (left/right consistency) and its window matches
// well enough; the fraction comes from the window costs of the two neighbouring separations.
#include "reveal/match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mav {

namespace {

// Window costs are capped so that a path cost (at most cap + p2) fits a byte.
int cost_cap(const MatchSettings& m) { return 255 - m.p2; }

int window_rows(const MatchSettings& m) { return 2 * m.half_height + 1; }

// The left end of column i's pair at separation s.
inline int left_end(Anchor a, int i, int s) { return a == Anchor::middle ? i - (s >> 1) : i - s; }

// The rows of a band with its margins.
struct Span {
  int first, rows;  // the band
  int top, bottom;  // the rows matched: top .. bottom - 1
};

// Row q's colour channels (one for a grey picture), each with the least and the most value its
// pixels take within half a pixel (the means with either neighbour), as planes of width bytes:
// value, least, most for each channel in turn.
int row_values(const StereoPicture& pic, int q, std::vector<uint8_t>& out) {
  const int w = pic.width, channels = pic.grey ? 1 : 3;
  out.resize(size_t(3 * channels) * size_t(w));
  const uint8_t* row = pic.row(q);
  for (int c = 0; c < channels; ++c) {
    uint8_t* v = out.data() + size_t(3 * c) * size_t(w);
    uint8_t* lo = v + w;
    uint8_t* hi = lo + w;
    for (int x = 0; x < w; ++x) v[x] = pic.palette[3 * size_t{row[x]} + size_t(c)];
    for (int x = 0; x < w; ++x) {
      const int here = v[x];
      const int left = x > 0 ? (here + v[x - 1]) >> 1 : here, right = x + 1 < w ? (here + v[x + 1]) >> 1 : here;
      lo[x] = uint8_t(std::min({here, left, right}));
      hi[x] = uint8_t(std::max({here, left, right}));
    }
  }
  return channels;
}

// How far value a lies outside [lo, hi] (at most one of the two differences is above 0).
inline uint8_t outside(uint8_t a, uint8_t lo, uint8_t hi) {
  const uint8_t above = a > hi ? uint8_t(a - hi) : uint8_t(0), below = lo > a ? uint8_t(lo - a) : uint8_t(0);
  return above > below ? above : below;
}

// The pixel costs of image row q at every separation and left end, into a ring slot: for each
// channel, the lesser of how far either end's value lies outside the other end's half-pixel
// range (so that a pair half a pixel off its true separation costs little), summed.
void pixel_cost_row(const StereoPicture& pic, SepRange range, int q, std::vector<uint8_t>& values, uint8_t* slot) {
  const int w = pic.width, d_count = range.count();
  const int channels = row_values(pic, q, values);
  const size_t plane = size_t(w);
  for (int d = 0; d < d_count; ++d) {
    const int s = range.lo + d, n = w - s;
    uint8_t* e = slot + size_t(d) * plane;
    if (n <= 0) continue;
    if (channels == 1) {
      const uint8_t *v = values.data(), *lo = v + plane, *hi = lo + plane;
      // A grey's three channels are equal: pixel_cost(3 * a) is a / 8, at most 16.
      for (int l = 0; l < n; ++l) {
        const uint8_t a = outside(v[l], lo[l + s], hi[l + s]), b = outside(v[l + s], lo[l], hi[l]);
        const uint8_t least = uint8_t((a < b ? a : b) >> 3);
        e[l] = least < pixel_cost_max ? least : uint8_t(pixel_cost_max);
      }
      continue;
    }
    for (int l = 0; l < n; ++l) {
      int sum = 0;
      for (int c = 0; c < 3; ++c) {
        const uint8_t *v = values.data() + size_t(3 * c) * plane, *lo = v + plane, *hi = lo + plane;
        const uint8_t a = outside(v[l], lo[l + s], hi[l + s]), b = outside(v[l + s], lo[l], hi[l]);
        sum += a < b ? a : b;
      }
      e[l] = uint8_t(pixel_cost(sum));
    }
  }
}

// The window costs of row y into cost (width columns of range.count() separations).
void window_cost_row(const StereoPicture& pic, const MatchSettings& m, SepRange range, int y, MatchScratch& s,
                     std::vector<int>& held, uint8_t* cost) {
  const int w = pic.width, h = pic.height, d_count = range.count(), rows = window_rows(m);
  const int cap = cost_cap(m);
  const size_t plane = size_t(d_count) * size_t(w);
  // The window's rows, clamped to the picture; each held in the ring slot of its number.
  const uint8_t* slots[64];
  for (int k = 0; k < rows; ++k) {
    const int q = std::clamp(y - m.half_height + k, 0, h - 1);
    const int slot = q % rows;
    if (held[size_t(slot)] != q) {
      pixel_cost_row(pic, range, q, s.values, s.ring.data() + size_t(slot) * plane);
      held[size_t(slot)] = q;
    }
    slots[k] = s.ring.data() + size_t(slot) * plane;
  }
  uint16_t* col = s.column.data();
  const int hw = m.half_width;
  // Separations a block at a time: their window costs by column (the cap where the pair of the
  // column does not fit in the row), then written column by column, the block's bytes of a
  // column together.
  constexpr int block = 16;
  const size_t stride = size_t(w);
  for (int d0 = 0; d0 < d_count; d0 += block) {
    const int count = std::min(block, d_count - d0);
    for (int k = 0; k < count; ++k) {
      const int d = d0 + k, sep = range.lo + d, n = w - sep;
      const int offset = m.anchor == Anchor::middle ? (sep >> 1) : sep;
      // out[l]: the window cost of left end l, whose column is l + offset.
      uint8_t* out = s.block.data() + size_t(k) * stride + size_t(offset);
      std::fill(s.block.data() + size_t(k) * stride, s.block.data() + size_t(k + 1) * stride, uint8_t(cap));
      if (n <= 0) continue;
      const size_t at = size_t(d) * size_t(w);
      for (int l = 0; l < n; ++l) col[l] = slots[0][at + size_t(l)];
      for (int r = 1; r < rows; ++r) {
        const uint8_t* e = slots[r] + at;
        for (int l = 0; l < n; ++l) col[l] = uint16_t(col[l] + e[l]);
      }
      // The window across, from running sums of the columns: left ends outside the row count
      // as the nearest one inside.
      uint16_t* run = s.run.data();
      run[0] = 0;
      for (int l = 0; l < n; ++l) run[l + 1] = uint16_t(run[l] + col[l]);
      const int inner_lo = std::min(hw, n), inner_hi = std::max(inner_lo, n - hw);
      auto edge = [&](int l) {
        int sum = 0;
        for (int j = l - hw; j <= l + hw; ++j) sum += col[std::clamp(j, 0, n - 1)];
        out[l] = uint8_t(std::min(sum, cap));
      };
      for (int l = 0; l < inner_lo; ++l) edge(l);
      const uint16_t top = uint16_t(cap);
      for (int l = inner_lo; l < inner_hi; ++l) {
        const uint16_t sum = uint16_t(run[l + hw + 1] - run[l - hw]);
        out[l] = uint8_t(sum < top ? sum : top);
      }
      for (int l = inner_hi; l < n; ++l) edge(l);
    }
    // A pair that matches at some separation also matches at twice it wherever its left end
    // was copied from as far again: of equal costs the shorter separation wins, by a step of 1
    // every 16 separations.
    for (int i = 0; i < w; ++i) {
      uint8_t* c = cost + size_t(i) * size_t(d_count) + size_t(d0);
      const uint8_t* from = s.block.data() + size_t(i);
      for (int k = 0; k < count; ++k) {
        const int v = from[size_t(k) * stride] + ((d0 + k) >> 4);
        c[k] = uint8_t(v < cap ? v : cap);
      }
    }
  }
  // A pair at twice a separation that matches at least as well is a repeat of repeats: it
  // costs a pixel and a half wholly apart more.
  const int first_echo = 2 * range.lo - range.lo;  // the first separation whose half is searched
  if (2 * range.lo > range.hi) return;
  const int echo = 3 * pixel_cost_max / 2;
  for (int i = 0; i < w; ++i) {
    uint8_t* c = cost + size_t(i) * size_t(d_count);
    for (int d = first_echo; d < d_count; ++d) {
      const int half = ((range.lo + d) >> 1) - range.lo;
      if (c[half] <= c[d]) c[d] = uint8_t(std::min(cap, c[d] + echo));
    }
  }
}

// One step of a path: out = cost + the best of staying, stepping by one (p1) and jumping (p2)
// from `prev`, less prev's least; for d_count separations. Every value fits a byte: the best
// lies between prev's least and that plus p2, and a cost is at most 255 - p2.
// (Kept out of line: one vectorised copy serves both kinds of path.)
__attribute__((noinline)) void path_step(const uint8_t* prev, const uint8_t* cost, uint8_t* out, int d_count, int p1,
                                         int p2) {
  uint8_t least = 255;
  for (int d = 0; d < d_count; ++d) least = prev[d] < least ? prev[d] : least;
  const uint8_t jump = uint8_t(std::min(255, least + p2)), step = uint8_t(p1);
  auto plus = [step](uint8_t v) { return uint8_t(v > 255 - step ? 255 : v + step); };
  auto best = [&](uint8_t here, uint8_t side) {
    uint8_t v = here < jump ? here : jump;
    return side < v ? side : v;
  };
  if (d_count == 1) {
    out[0] = uint8_t(cost[0] + best(prev[0], 255) - least);
    return;
  }
  out[0] = uint8_t(cost[0] + best(prev[0], plus(prev[1])) - least);
  for (int d = 1; d + 1 < d_count; ++d) {
    const uint8_t a = plus(prev[d - 1]), b = plus(prev[d + 1]);
    out[d] = uint8_t(cost[d] + best(prev[d], a < b ? a : b) - least);
  }
  out[d_count - 1] = uint8_t(cost[d_count - 1] + best(prev[d_count - 1], plus(prev[d_count - 2])) - least);
}

// The paths along row `cost` (width columns), both ways, added into sum.
void row_paths(const uint8_t* cost, int w, int d_count, const MatchSettings& m, MatchScratch& s, uint16_t* sum) {
  const size_t dn = size_t(d_count);
  uint8_t* a = s.path.data();
  uint8_t* b = s.path.data() + dn;
  std::copy(cost, cost + dn, a);
  for (size_t d = 0; d < dn; ++d) sum[d] = uint16_t(sum[d] + a[d]);
  for (int i = 1; i < w; ++i) {
    path_step(a, cost + size_t(i) * dn, b, d_count, m.p1, m.p2);
    uint16_t* out = sum + size_t(i) * dn;
    for (size_t d = 0; d < dn; ++d) out[d] = uint16_t(out[d] + b[d]);
    std::swap(a, b);
  }
  const size_t last = size_t(w - 1) * dn;
  std::copy(cost + last, cost + last + dn, a);
  for (size_t d = 0; d < dn; ++d) sum[last + d] = uint16_t(sum[last + d] + a[d]);
  for (int i = w - 2; i >= 0; --i) {
    path_step(a, cost + size_t(i) * dn, b, d_count, m.p1, m.p2);
    uint16_t* out = sum + size_t(i) * dn;
    for (size_t d = 0; d < dn; ++d) out[d] = uint16_t(out[d] + b[d]);
    std::swap(a, b);
  }
}

// One row's step of the paths across the rows: every column from the row before.
void across_step(const uint8_t* prev, const uint8_t* cost, uint8_t* out, int w, int d_count, const MatchSettings& m) {
  const size_t dn = size_t(d_count);
  for (int i = 0; i < w; ++i)
    path_step(prev + size_t(i) * dn, cost + size_t(i) * dn, out + size_t(i) * dn, d_count, m.p1, m.p2);
}

// The least of v[0..n-1] (the first of equals).
inline int argmin(const uint16_t* v, int n) {
  int best = 0;
  for (int d = 1; d < n; ++d)
    if (v[d] < v[best]) best = d;
  return best;
}

// Runs of fewer than `shortest` settled columns in a row, each within a pixel of the next, are
// chance matches among pixels that no pair made (a surface one eye cannot see, or the first
// strip): they are left unsettled.
void drop_specks(float* out, int w, int shortest) {
  int start = 0;
  for (int i = 1; i <= w; ++i) {
    const bool joined =
        i < w && out[i] != no_separation && out[i - 1] != no_separation && std::abs(out[i] - out[i - 1]) <= 1.0f;
    if (joined) continue;
    if (out[start] != no_separation && i - start < shortest) std::fill(out + start, out + i, no_separation);
    start = i;
  }
}

// The fraction of column i's separation sep on row y: the V through the plain window costs
// (pixel colours compared as they are) at sep - 1, sep and sep + 1, whose sides rise about
// linearly from the true separation.
float fraction(const StereoPicture& pic, const PixelCosts& costs, const MatchSettings& m, int y, int i, int sep) {
  const int w = pic.width;
  float c[3];
  for (int k = 0; k < 3; ++k) {
    const int s = sep + k - 1, l = left_end(m.anchor, i, s);
    int sum = 0, cells = 0;
    for (int dy = -m.half_height; dy <= m.half_height; ++dy) {
      const uint8_t* row = pic.row(std::clamp(y + dy, 0, pic.height - 1));
      for (int dx = -m.half_width; dx <= m.half_width; ++dx) {
        const int a = l + dx, b = a + s;
        if (a < 0 || b >= w) continue;
        sum += costs(row[a], row[b]);
        ++cells;
      }
    }
    if (cells == 0) return 0;
    c[k] = float(sum) / float(cells);
  }
  if (c[1] > c[0] || c[1] > c[2]) return 0;
  const float rise = std::max(c[0], c[2]) - c[1];
  return rise > 0 ? 0.5f * (c[0] - c[2]) / rise : 0.0f;
}

// The separations of row y from its summed path costs and its window costs.
void choose(const StereoPicture& pic, const PixelCosts& costs, const uint16_t* sum, const uint8_t* cost, int y,
            SepRange range, const MatchSettings& m, MatchScratch& s, float* out) {
  const int w = pic.width, d_count = range.count();
  const size_t dn = size_t(d_count);
  int16_t* best = s.best.data();
  for (int i = 0; i < w; ++i) best[i] = int16_t(argmin(sum + size_t(i) * dn, d_count));
  // The best pair of each pixel as a right end and as a left end, over every column whose pair
  // at some separation ends there.
  int16_t* rb = s.right_best.data();
  int16_t* lb = s.left_best.data();
  for (int x = 0; x < w; ++x) {
    int br = -1, bl = -1;
    unsigned vr = UINT32_MAX, vl = UINT32_MAX;
    for (int d = 0; d < d_count; ++d) {
      const int sep = range.lo + d;
      const int ir = x - sep + (m.anchor == Anchor::middle ? (sep >> 1) : sep);  // column whose right end is x
      const int il = x + (m.anchor == Anchor::middle ? (sep >> 1) : sep);        // column whose left end is x
      if (ir >= 0 && ir < w && x - sep >= 0) {
        const unsigned v = sum[size_t(ir) * dn + size_t(d)];
        if (v < vr) vr = v, br = d;
      }
      if (il >= 0 && il < w && x + sep < w) {
        const unsigned v = sum[size_t(il) * dn + size_t(d)];
        if (v < vl) vl = v, bl = d;
      }
    }
    rb[x] = int16_t(br);
    lb[x] = int16_t(bl);
  }
  for (int i = 0; i < w; ++i) {
    const int d = best[i], sep = range.lo + d;
    const int l = left_end(m.anchor, i, sep), r = l + sep;
    out[i] = no_separation;
    if (l < 0 || r >= w) continue;
    if (cost[size_t(i) * dn + size_t(d)] > m.worst) continue;
    // Unique: every separation more than one away sums a clearly larger cost.
    const uint16_t* v = sum + size_t(i) * dn;
    unsigned rival = UINT32_MAX;
    for (int k = 0; k < d_count; ++k)
      if (k < d - 1 || k > d + 1) rival = std::min(rival, unsigned(v[k]));
    if (rival != UINT32_MAX && rival * 100 < unsigned(v[d]) * unsigned(100 + m.unique)) continue;
    if (std::abs(rb[r] - d) > 1 || std::abs(lb[l] - d) > 1) continue;
    out[i] = float(sep) + fraction(pic, costs, m, y, i, sep);
  }
  drop_specks(out, w, m.shortest_run);
}

}  // namespace

bool grey_palette(const uint8_t* palette) {
  for (int k = 0; k < 256; ++k)
    if (palette[3 * k] != palette[3 * k + 1] || palette[3 * k] != palette[3 * k + 2]) return false;
  return true;
}

void make_pixel_costs(const uint8_t* palette, PixelCosts& costs) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const uint8_t* ca = palette + 3 * a;
      const uint8_t* cb = palette + 3 * b;
      const int dist = std::abs(ca[0] - cb[0]) + std::abs(ca[1] - cb[1]) + std::abs(ca[2] - cb[2]);
      costs.table[size_t(a) << 8 | size_t(b)] = uint8_t(pixel_cost(dist));
    }
}

void size_match_scratch(MatchScratch& s, int width, SepRange range, const MatchSettings& m) {
  const size_t w = size_t(width), dn = size_t(std::max(range.count(), 1)), plane = w * dn;
  s.ring.resize(plane * size_t(window_rows(m)));
  s.column.resize(w);
  s.run.resize(w + 1);
  s.block.resize(16 * w);
  s.cost.resize(plane * size_t(band_rows + 2 * m.across));
  s.sum.resize(plane);
  s.path.resize(2 * dn);
  s.prev.resize(plane);
  s.here.resize(plane);
  s.last.resize(plane * size_t(band_rows));
  s.best.resize(w);
  s.right_best.resize(w);
  s.left_best.resize(w);
}

size_t match_scratch_bytes(int width, SepRange range, const MatchSettings& m) {
  const size_t plane = size_t(width) * size_t(std::max(range.count(), 1));
  // The ring, the window costs of the band and its margins, the band's paths down, the summed
  // paths (two bytes), the two rows of the paths across, and a few rows of the width.
  const size_t planes = size_t(window_rows(m)) + size_t(band_rows + 2 * m.across) + size_t(band_rows) + 2 + 2;
  return plane * planes + size_t(width) * (16 * 3 + 16);
}

void match_band(const StereoPicture& pic, const PixelCosts& costs, const MatchSettings& m, SepRange range, int first,
                int rows, MatchScratch& s, float* out) {
  const int w = pic.width, h = pic.height, d_count = range.count();
  if (w <= 0 || rows <= 0) return;
  const size_t dn = size_t(std::max(d_count, 1)), plane = size_t(w) * dn;
  if (range.empty()) {
    std::fill(out, out + size_t(rows) * size_t(w), no_separation);
    return;
  }
  const Span span{first, rows, std::max(0, first - m.across), std::min(h, first + rows + m.across)};
  size_match_scratch(s, w, range, m);
  std::vector<int> held(size_t(window_rows(m)), -1);

  for (int y = span.top; y < span.bottom; ++y)
    window_cost_row(pic, m, range, y, s, held, s.cost.data() + size_t(y - span.top) * plane);
  auto cost_of = [&](int y) { return s.cost.data() + size_t(y - span.top) * plane; };

  // Down the rows: the path of each band row kept (in `last`) for the way up.
  std::vector<uint8_t>& prev = s.prev;
  std::vector<uint8_t>& here = s.here;
  std::copy(cost_of(span.top), cost_of(span.top) + plane, prev.begin());
  if (span.top >= first)
    std::copy(prev.begin(), prev.end(), s.last.begin() + std::ptrdiff_t(size_t(span.top - first) * plane));
  for (int y = span.top + 1; y < first + rows; ++y) {
    across_step(prev.data(), cost_of(y), here.data(), w, d_count, m);
    std::swap(prev, here);
    if (y >= first) std::copy(prev.begin(), prev.end(), s.last.begin() + std::ptrdiff_t(size_t(y - first) * plane));
  }
  // Up the rows: each band row's paths summed and its separations chosen.
  std::copy(cost_of(span.bottom - 1), cost_of(span.bottom - 1) + plane, prev.begin());
  for (int y = span.bottom - 1; y >= first; --y) {
    if (y < span.bottom - 1) {
      across_step(prev.data(), cost_of(y), here.data(), w, d_count, m);
      std::swap(prev, here);
    }
    if (y >= first + rows) continue;
    const uint8_t* down = s.last.data() + size_t(y - first) * plane;
    uint16_t* sum = s.sum.data();
    for (size_t k = 0; k < plane; ++k) sum[k] = uint16_t(down[k] + prev[k]);
    row_paths(cost_of(y), w, d_count, m, s, sum);
    choose(pic, costs, sum, cost_of(y), y, range, m, s, out + size_t(y - first) * size_t(w));
  }
}

bool fill_row(float* sep, int n, Anchor anchor) {
  int prev = -1;  // the last known column
  bool any = false;
  for (int i = 0; i <= n; ++i) {
    if (i < n && sep[i] == no_separation) continue;
    if (i - prev > 1) {
      float v;
      if (prev < 0 && i == n) return false;
      if (prev < 0)
        v = sep[i];
      else if (i == n)
        v = sep[prev];
      else
        v = std::max(sep[prev], sep[i]);
      // A gap that rises no faster than 2 separations in 3 columns is a slope the window could
      // not follow; so is any gap down to a nearer surface on its right under the strip
      // algorithm, whose pairs there are all made (only its gaps up to a farther surface are
      // the seed pixels no pair reached, which belong to the farther surface).
      const bool inner = prev >= 0 && i < n;
      const bool slope = inner && (3 * std::abs(sep[i] - sep[prev]) <= 2 * float(i - prev) ||
                                   (anchor == Anchor::right && sep[i] < sep[prev]));
      for (int k = prev + 1; k < i; ++k)
        sep[k] = slope ? sep[prev] + (sep[i] - sep[prev]) * float(k - prev) / float(i - prev) : v;
    }
    if (i < n) any = true;
    prev = i;
  }
  return any;
}

}  // namespace mav
