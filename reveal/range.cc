// Finding the separations. On rows spread over the picture, each textured pixel (one whose
// window holds edges) is matched with the pixels d to its left for every d looked at, and the
// shortest d that matches about as well as the best one is taken as its separation (a longer
// one is a repeat of repeats); a picture without a repeat gives few good matches, and those
// at scattered distances. The separations that many pixels take make the range: first of the
// whole picture, from a few rows over every distance up to half the width, then, within that
// range, of each band of rows, from many rows.
#include "reveal/range.h"

#include <algorithm>
#include <cmath>

namespace mav {

namespace {

// A pixel whose cost against its left neighbour reaches this is an edge.
constexpr int edge_cost = pixel_cost_max / 3;

// How pixels are matched while the range is looked for: a window of 2 * half + 1 pixels
// across and `rows` rows (1 or 3) around the pixel.
struct Probe {
  int half, rows;
};

// One textured pixel's good matches: its column and the separations (less look.lo) whose
// windows match about as well as its best one, shortest first.
struct Pick {
  uint16_t x = 0;
  uint8_t count = 0;
  static constexpr int most = 12;
  uint16_t d[most] = {};
  bool has(int k) const { return std::find(d, d + count, uint16_t(k)) != d + count; }
};

// The window costs of row y at separation look.lo + d, each handed to visit(x, cost) for its
// right end x (windows inside the row only); e is a row of scratch.
template <class Visit>
void window_costs(const StereoPicture& pic, const PixelCosts& costs, SepRange look, Probe probe, int y, int d,
                  std::vector<uint16_t>& e, Visit visit) {
  const int w = pic.width, size = 2 * probe.half + 1, sep = look.lo + d;
  const int y0 = probe.rows == 3 ? std::max(0, y - 1) : y, y1 = probe.rows == 3 ? std::min(pic.height - 1, y + 1) : y;
  if (sep + size > w) return;
  for (int x = sep; x < w; ++x) {
    int c = 0;
    for (int q = y0; q <= y1; ++q) c += costs(pic.row(q)[x], pic.row(q)[x - sep]);
    e[size_t(x)] = uint16_t(c);
  }
  int sum = 0;
  for (int x = sep; x < sep + size; ++x) sum += e[size_t(x)];
  for (int x = sep + probe.half; x + probe.half < w; ++x) {
    visit(x, sum);
    if (x + probe.half + 1 < w) sum += e[size_t(x + probe.half + 1)] - e[size_t(x - probe.half)];
  }
}

// The good matches of row y's textured pixels, into picks, for those whose best match stands
// out from the rest. Two sweeps over the separations: the first finds each column's best and
// mean window cost, the second its good separations; a few values a column, whatever the range.
void pick_row(const StereoPicture& pic, const PixelCosts& costs, SepRange look, Probe probe, int y,
              std::vector<Pick>& picks, RangeScratch& s) {
  const int w = pic.width, n = look.count(), size = 2 * probe.half + 1;
  const int cells = size * (probe.rows == 3 ? std::min(pic.height - 1, y + 1) - std::max(0, y - 1) + 1 : 1);
  const size_t wn = size_t(w);
  s.e.resize(wn);
  s.best.assign(wn, uint16_t(0xFFFF));
  s.total.assign(wn, 0);
  s.tried.assign(wn, 0);
  for (int d = 0; d < n; ++d)
    window_costs(pic, costs, look, probe, y, d, s.e, [&s](int x, int c) {
      s.best[size_t(x)] = std::min(s.best[size_t(x)], uint16_t(c));
      s.total[size_t(x)] += uint32_t(c);
      ++s.tried[size_t(x)];
    });
  // near[x]: the largest cost of a good match of column x; 0xFFFF for a column left out.
  std::vector<uint16_t>& near = s.best;
  const uint8_t* row = pic.row(y);
  for (int x = 0; x < w; ++x) {
    const size_t i = size_t(x);
    const int best = near[i], tried = s.tried[i];
    near[i] = 0xFFFF;
    if (x < probe.half || x + probe.half >= w || tried < 4) continue;
    int edges = 0;
    for (int k = -probe.half + 1; k <= probe.half; ++k) edges += costs(row[x + k], row[x + k - 1]) >= edge_cost;
    if (edges < 2) continue;
    const int typical = int(s.total[i] / uint32_t(tried));
    // A match: at most a quarter of the largest pixel cost on average, and at most half the
    // typical cost of this pixel's windows.
    if (best * 4 > cells * pixel_cost_max || best * 2 > typical) continue;
    near[i] = uint16_t(best + std::max(pixel_cost_max / 2, (typical - best) / 8));
  }
  // Each chosen column's pick, in column order.
  std::vector<int32_t>& at = s.at;
  at.assign(wn, -1);
  const size_t first = picks.size();
  for (int x = 0; x < w; ++x)
    if (near[size_t(x)] != 0xFFFF) {
      at[size_t(x)] = int32_t(picks.size() - first);
      Pick p;
      p.x = uint16_t(x);
      picks.push_back(p);
    }
  for (int d = 0; d < n; ++d)
    window_costs(pic, costs, look, probe, y, d, s.e, [&](int x, int c) {
      if (at[size_t(x)] < 0 || c > near[size_t(x)]) return;
      Pick& p = picks[first + size_t(at[size_t(x)])];
      if (p.count < Pick::most) p.d[p.count++] = uint16_t(d);
    });
}

// Rows spread evenly over the height, at most `most`.
std::vector<int> spread_rows(int height, int most) {
  std::vector<int> rows;
  const int n = std::min(height, most);
  for (int k = 0; k < n; ++k) rows.push_back(int((int64_t(2 * k + 1) * height) / (2 * n)));
  return rows;
}

}  // namespace

namespace {

// The common separations of `picks` (over `look`) from column `from` on, each pick counted at
// its shortest good match: those that at least one in `share` of the picks take. With `echoes`,
// those beyond twice the shortest separation that many take are left out: there a pixel may
// match a repeat of repeats where its own pair was overwritten (twice it may be a surface of its
// own: the strip algorithm at -f2 makes the nearest separation half the farthest).
struct Common {
  std::vector<uint32_t> hist;
  uint32_t least = 0;
  uint64_t picked = 0, held = 0;  // picks counted (below the repeats of repeats), and those on common separations
  int lo = -1, hi = -1, mode = -1;
};

Common common_of(const std::vector<std::vector<Pick>>& picks, SepRange look, int from, uint32_t share, bool echoes) {
  Common c;
  c.hist.assign(size_t(look.count()), 0);
  for (const auto& row : picks)
    for (const Pick& p : row)
      if (p.x >= from && p.count > 0) ++c.hist[p.d[0]], ++c.picked;
  c.least = std::max<uint32_t>(3, uint32_t(c.picked / share));
  if (echoes) {
    const uint32_t many = std::max<uint32_t>(3, uint32_t(c.picked / 50));
    size_t shortest = 0;
    while (shortest < c.hist.size() && c.hist[shortest] < many) ++shortest;
    const size_t cut = 2 * (size_t(look.lo) + shortest) + 2 - size_t(look.lo);
    for (size_t d = std::min(cut, c.hist.size()); d < c.hist.size(); ++d) c.picked -= c.hist[d], c.hist[d] = 0;
  }
  for (size_t d = 0; d < c.hist.size(); ++d) {
    if (c.hist[d] < c.least) continue;
    c.held += c.hist[d];
    if (c.lo < 0) c.lo = int(d);
    c.hi = int(d);
    if (c.mode < 0 || c.hist[d] > c.hist[size_t(c.mode)]) c.mode = int(d);
  }
  return c;
}

SepRange widened(SepRange look, int lo, int hi, int margin) {
  return SepRange{int16_t(std::max<int>(look.lo, look.lo + lo - margin)),
                  int16_t(std::min<int>(look.hi, look.lo + hi + margin))};
}

}  // namespace

Ranges find_ranges(const StereoPicture& pic, const PixelCosts& costs, int period, SepRange known, const ForRows& each) {
  Ranges out;
  const int w = pic.width, h = pic.height;
  if (h < 1 || w < 2 * shortest_period) return out;
  // Where to look: the known range; else, the nominal period being the strip width (the
  // farthest surface's separation), from just above half of it to a little beyond it; else
  // every distance that fits twice in the width.
  SepRange look = known;
  if (look.empty() && period > 0) look = SepRange{int16_t(period / 2 + 1), int16_t(period + period / 16 + 2)};
  if (look.empty()) look = SepRange{int16_t(shortest_period), int16_t(w / 2)};
  look.lo = int16_t(std::max<int>(look.lo, 1));
  look.hi = int16_t(std::min<int>(look.hi, w - 1));
  if (look.empty()) return out;

  // The whole picture: first from its right half, where no strip of the pattern stands alone,
  // then from the farthest separation found there on (the pattern itself may repeat at its
  // own width in the leftmost strip).
  const std::vector<int> few = spread_rows(h, 32);
  std::vector<std::vector<Pick>> picks(few.size());
  each(int(few.size()), [&](int k, RangeScratch& s) {
    pick_row(pic, costs, look, Probe{5, 3}, few[size_t(k)], picks[size_t(k)], s);
  });
  const Common right = common_of(picks, look, w / 2, 300, true);
  const int from = right.hi >= 0 ? std::min(w / 2, look.lo + right.hi) : w / 2;
  const Common c = common_of(picks, look, from, 300, true);
  // A stereogram: the separation met most stands well above an even spread of the picks, and
  // most good matches fall on separations that many pixels share.
  const uint64_t tested = uint64_t(few.size()) * uint64_t(w - from);
  const bool peaked = c.mode >= 0 && uint64_t(c.hist[size_t(c.mode)]) * uint64_t(look.count()) >= 8 * c.picked;
  const bool repeats = peaked && c.held * 2 >= c.picked && c.held * 50 >= tested;
  if (!repeats && period == 0 && known.empty()) return out;
  out.period = int16_t(repeats ? look.lo + c.mode : (period > 0 ? period : known.hi));
  const int margin = 2 + out.period / 32;
  out.all = repeats ? widened(look, c.lo, c.hi, margin) : look;

  // Each band, from the rows near it, counting only the separations common in the picture.
  const SepRange inner = out.all;
  std::vector<int> rows;
  const int step = std::max(1, (h + 95) / 96);
  for (int y = step / 2; y < h; y += step) rows.push_back(y);
  std::vector<std::vector<Pick>> band_picks(rows.size());
  each(int(rows.size()), [&](int k, RangeScratch& s) {
    pick_row(pic, costs, inner, Probe{5, 3}, rows[size_t(k)], band_picks[size_t(k)], s);
  });
  const Common every = common_of(band_picks, inner, from, 1000, false);

  const int bands = (h + band_rows - 1) / band_rows;
  const int near = 2 * band_rows;
  std::vector<uint32_t> local(size_t(inner.count()));
  for (int b = 0; b < bands; ++b) {
    const int top = b * band_rows - near, bottom = (b + 1) * band_rows + near;
    std::fill(local.begin(), local.end(), 0u);
    for (size_t k = 0; k < rows.size(); ++k)
      if (rows[k] >= top && rows[k] < bottom)
        for (const Pick& p : band_picks[k])
          if (p.x >= from && p.count > 0) ++local[p.d[0]];
    int lo = -1, hi = -1;
    for (size_t d = 0; d < local.size(); ++d) {
      if (local[d] < 2 || every.hist[d] < every.least) continue;
      if (lo < 0) lo = int(d);
      hi = int(d);
    }
    out.bands.push_back(lo < 0 ? inner : widened(inner, lo, hi, margin));
  }
  return out;
}

}  // namespace mav
