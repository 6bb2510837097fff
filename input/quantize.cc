// Colour quantizer: the histogram and Wu's cuts, k-means over the histogram's cells, the exact
// nearest-entry search and the error diffusion. Every quantity is an integer of a fixed width
// and every tie goes to the lower index, so the result is the same bytes on every machine.
#include "input/quantize.h"

#include <algorithm>
#include <array>

namespace mav {

namespace {

// The histogram's cells: 6 bits a channel, places 1 to 64 along each side (0 is the border
// that the cumulative sums start from).
constexpr size_t side = 65;
constexpr size_t at(size_t r, size_t g, size_t b) { return (r * side + g) * side + b; }

// The pixels of a set of cells: their number, the sums of their channels and of their
// channels' squares. Exact in 64 bits for any picture of up to 32767 x 32767 pixels, and in
// the sums and differences of cumulative sums, which wrap modulo 2^64 on the way.
struct Sums {
  uint64_t w = 0, r = 0, g = 0, b = 0, m2 = 0;
  Sums operator+(const Sums& o) const { return {w + o.w, r + o.r, g + o.g, b + o.b, m2 + o.m2}; }
  Sums operator-(const Sums& o) const { return {w - o.w, r - o.r, g - o.g, b - o.b, m2 - o.m2}; }
};

// floor(s * s / w) without overflow, for s <= 255 * w: with s = q w + m, it is
// q q w + 2 q m + floor(m m / w), each term within 64 bits.
uint64_t square_over(uint64_t s, uint64_t w) {
  const uint64_t q = s / w, m = s % w;
  return q * q * w + 2 * q * m + m * m / w;
}

// The sum of squared channel sums over the count: the larger, the less the spread of the
// pixels around their mean (their squared error is the sum of squares minus this).
uint64_t gain(const Sums& s) {
  return s.w == 0 ? 0 : square_over(s.r, s.w) + square_over(s.g, s.w) + square_over(s.b, s.w);
}

// A box of cells: lo < place <= hi along each channel.
struct Box {
  std::array<uint8_t, 3> lo{}, hi{};
};

// The sums over a box, from the eight corners of the cumulative table, whose entry (r, g, b)
// holds the cells (1..r, 1..g, 1..b).
Sums box_sums(const std::vector<Sums>& m, const Box& x) {
  const size_t r0 = x.lo[0], r1 = x.hi[0], g0 = x.lo[1], g1 = x.hi[1], b0 = x.lo[2], b1 = x.hi[2];
  return m[at(r1, g1, b1)] - m[at(r1, g1, b0)] - m[at(r1, g0, b1)] + m[at(r1, g0, b0)] - m[at(r0, g1, b1)] +
         m[at(r0, g1, b0)] + m[at(r0, g0, b1)] - m[at(r0, g0, b0)];
}

// The squared error of the box's pixels around their mean, in whole units; 0 for a box of
// one cell, which cannot be cut.
uint64_t box_error(const std::vector<Sums>& m, const Box& x) {
  if (x.hi[0] - x.lo[0] == 1 && x.hi[1] - x.lo[1] == 1 && x.hi[2] - x.lo[2] == 1) return 0;
  const Sums s = box_sums(m, x);
  return s.m2 - gain(s);
}

// Cuts `x` in two where the two halves' squared error is least, the first such place along
// red, then green, then blue; `x` keeps the lower half, `upper` gets the other. False when
// no cut leaves pixels on both sides.
bool cut_box(const std::vector<Sums>& m, Box& x, Box& upper) {
  const Sums whole = box_sums(m, x);
  uint64_t best = 0;
  size_t best_axis = 3;  // none yet
  uint8_t best_at = 0;
  for (size_t axis = 0; axis < 3; ++axis) {
    for (uint8_t c = static_cast<uint8_t>(x.lo[axis] + 1); c < x.hi[axis]; ++c) {
      Box half = x;
      half.hi[axis] = c;
      const Sums low = box_sums(m, half);
      if (low.w == 0) continue;
      if (low.w == whole.w) break;  // the upper part is empty from here on
      const uint64_t g = gain(low) + gain(whole - low);
      if (g > best || best_axis == 3) best = g, best_axis = axis, best_at = c;
    }
  }
  if (best_axis == 3) return false;
  upper = x;
  upper.lo[best_axis] = best_at;
  x.hi[best_axis] = best_at;
  return true;
}

// A channel's mean, rounded half up.
uint8_t mean(uint64_t sum, uint64_t w) { return static_cast<uint8_t>((2 * sum + w) / (2 * w)); }

// An occupied cell of the histogram, as a point for k-means: its pixels and their mean colour.
struct Cell {
  Sums s;
  uint8_t colour[3];
};

}  // namespace

std::vector<uint8_t> choose_palette(const uint8_t* rgb, size_t count, size_t colours) {
  colours = std::clamp<size_t>(colours, 1, 256);
  if (count == 0) return {};
  std::vector<Sums> m(side * side * side);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgb + 3 * i;
    Sums& c = m[at(size_t{p[0]} / 4 + 1, size_t{p[1]} / 4 + 1, size_t{p[2]} / 4 + 1)];
    c.w += 1;
    c.r += p[0];
    c.g += p[1];
    c.b += p[2];
    c.m2 += uint64_t{p[0]} * p[0] + uint64_t{p[1]} * p[1] + uint64_t{p[2]} * p[2];
  }
  std::vector<Cell> cells;
  for (const Sums& s : m) {
    if (s.w == 0) continue;
    cells.push_back({s, {mean(s.r, s.w), mean(s.g, s.w), mean(s.b, s.w)}});
  }
  // Cumulative along blue, then green, then red.
  for (size_t r = 1; r < side; ++r)
    for (size_t g = 1; g < side; ++g)
      for (size_t b = 1; b < side; ++b) m[at(r, g, b)] = m[at(r, g, b)] + m[at(r, g, b - 1)];
  for (size_t r = 1; r < side; ++r)
    for (size_t g = 1; g < side; ++g)
      for (size_t b = 1; b < side; ++b) m[at(r, g, b)] = m[at(r, g, b)] + m[at(r, g - 1, b)];
  for (size_t r = 1; r < side; ++r)
    for (size_t g = 1; g < side; ++g)
      for (size_t b = 1; b < side; ++b) m[at(r, g, b)] = m[at(r, g, b)] + m[at(r - 1, g, b)];

  // Wu's cuts: the box of the largest squared error (the first of equals) is cut next, until
  // there are `colours` boxes or none can be cut.
  std::vector<Box> boxes(1);
  boxes[0].hi = {64, 64, 64};
  std::vector<uint64_t> error{box_error(m, boxes[0])};
  while (boxes.size() < colours) {
    const size_t next = static_cast<size_t>(std::max_element(error.begin(), error.end()) - error.begin());
    if (error[next] == 0) break;
    Box upper;
    if (!cut_box(m, boxes[next], upper)) {
      error[next] = 0;
      continue;
    }
    boxes.push_back(upper);
    error[next] = box_error(m, boxes[next]);
    error.push_back(box_error(m, upper));
  }
  std::vector<uint8_t> palette;
  for (const Box& x : boxes) {
    const Sums s = box_sums(m, x);
    palette.insert(palette.end(), {mean(s.r, s.w), mean(s.g, s.w), mean(s.b, s.w)});
  }

  // K-means: each cell goes to its nearest entry, and each entry that has cells moves to their
  // mean; a few passes, fewer when nothing moves.
  const size_t n = boxes.size();
  for (int pass = 0; pass < 3; ++pass) {
    NearestEntry nearest(palette);
    std::vector<Sums> to(n);
    for (const Cell& c : cells) {
      Sums& s = to[nearest.find(c.colour[0], c.colour[1], c.colour[2])];
      s = s + c.s;
    }
    bool moved = false;
    for (size_t k = 0; k < n; ++k) {
      if (to[k].w == 0) continue;
      const uint8_t now[3] = {mean(to[k].r, to[k].w), mean(to[k].g, to[k].w), mean(to[k].b, to[k].w)};
      moved |= !std::equal(now, now + 3, palette.begin() + static_cast<std::ptrdiff_t>(3 * k));
      std::copy(now, now + 3, palette.begin() + static_cast<std::ptrdiff_t>(3 * k));
    }
    if (!moved) break;
  }
  return palette;
}

NearestEntry::NearestEntry(const std::vector<uint8_t>& palette)
    : n_(std::min<size_t>(palette.size() / 3, 256)), start_(size_t{1} << 12, 0) {
  for (size_t k = 0; k < n_; ++k) {
    red_[k] = palette[3 * k];
    green_[k] = palette[3 * k + 1];
    blue_[k] = palette[3 * k + 2];
  }
  for (size_t k = 0; k < n_; ++k) {
    clear_[k] = INT32_MAX;
    for (size_t j = 0; j < n_; ++j)
      if (j != k) clear_[k] = std::min(clear_[k], distance(j, red_[k], green_[k], blue_[k]));
  }
}

void NearestEntry::build(size_t cell) {
  const int32_t r0 = int32_t(cell >> 8) * 16, g0 = int32_t(cell >> 4 & 15) * 16, b0 = int32_t(cell & 15) * 16;
  // Squared distances from each entry to the nearest and to the farthest colour of the cell;
  // no entry is nearer to any colour of the cell than the least of the farthest distances.
  int32_t least[256], bound = INT32_MAX;
  auto near_side = [](int32_t c, int32_t lo) { return std::max(lo - c, 0) + std::max(c - lo - 15, 0); };
  auto far_side = [](int32_t c, int32_t lo) { return std::max(c - lo, lo + 15 - c); };
  for (size_t k = 0; k < n_; ++k) {
    const int32_t nr = near_side(red_[k], r0), ng = near_side(green_[k], g0), nb = near_side(blue_[k], b0);
    const int32_t fr = far_side(red_[k], r0), fg = far_side(green_[k], g0), fb = far_side(blue_[k], b0);
    least[k] = nr * nr + ng * ng + nb * nb;
    bound = std::min(bound, fr * fr + fg * fg + fb * fb);
  }
  const size_t first = pool_.size();
  pool_.push_back(0);
  for (size_t k = 0; k < n_; ++k)
    if (least[k] <= bound) pool_.push_back(static_cast<uint32_t>(least[k]) << 8 | static_cast<uint32_t>(k));
  std::sort(pool_.begin() + static_cast<std::ptrdiff_t>(first) + 1, pool_.end());  // keys are distinct
  pool_[first] = static_cast<uint32_t>(pool_.size() - first - 1);
  start_[cell] = static_cast<uint32_t>(first + 1);
}

uint8_t NearestEntry::find(int r, int g, int b, uint8_t guess) {
  const size_t cell = size_t(r >> 4) << 8 | size_t(g >> 4) << 4 | size_t(b >> 4);
  if (start_[cell] == 0) build(cell);
  if (n_ == 0) return 0;
  size_t best_k = guess < n_ ? guess : 0;
  int32_t best = distance(best_k, r, g, b);
  // Nearer to the guess than half its distance to any other entry: every other entry is
  // farther (by the triangle inequality), so the guess is the one.
  if (int64_t{best} * 4 < clear_[best_k]) return static_cast<uint8_t>(best_k);
  const uint32_t* c = pool_.data() + start_[cell] - 1;
  const uint32_t* end = c + 1 + *c;
  // Candidates by their least distance to the cell: none after one farther than the best can
  // be nearer, nor equal with a lower index (equals of the best are among those before).
  for (++c; c < end && int32_t(*c >> 8) <= best; ++c) {
    const size_t k = *c & 255;
    const int32_t d = distance(k, r, g, b);
    if (d < best || (d == best && k < best_k)) best = d, best_k = k;
  }
  return static_cast<uint8_t>(best_k);
}

void dither_to_palette(const uint8_t* rgb, size_t width, size_t height, std::vector<uint8_t>& palette,
                       std::vector<uint8_t>& indices) {
  indices.assign(width * height, 0);
  if (palette.empty() || indices.empty()) return;
  NearestEntry nearest(palette);
  // A pixel's error goes 7/16 to the next pixel of the row, and 3/16, 5/16 and 1/16 to the
  // pixels below behind, below and below ahead, at 15/16 of its size so that small errors do
  // not pile up; an error far larger than the palette's spacing (a pixel pushed off the
  // palette's colours) at three quarters of that. A carried error of at most one level in at
  // most two channels is dropped, so that nearly flat areas stay flat.
  constexpr int32_t big_error = 48 * 48, full = 60, damped = 45, unseen = 2;
  // The errors left for the row below, in 1024ths per channel, one slot a pixel and a guard
  // at each end. A pixel's slot holds what the row above left for it until the pixel after
  // it is made; then it is the sum for the pixel below.
  std::vector<int32_t> below(3 * (width + 2), 0);
  // Recent colours (with bit 24 set; 0 is an empty place) and their nearest entries.
  std::vector<uint32_t> recent_colour(size_t{1} << 14, 0);
  std::vector<uint8_t> recent_entry(size_t{1} << 14, 0);
  uint8_t last = 0;
  for (size_t y = 0; y < height; ++y) {
    const bool back = (y & 1) != 0;  // odd rows go from right to left
    const std::ptrdiff_t step = back ? -1 : 1;
    int32_t* slot = below.data() + (back ? 3 * width : 3);
    const uint8_t* px = rgb + 3 * (y * width + (back ? width - 1 : 0));
    uint8_t* out = indices.data() + y * width + (back ? width - 1 : 0);
    // Per channel, from the pixels made so far in this row: 7/16 of the last error, for this
    // pixel; 1/16 of the one before and 5/16 of the last, for the slot behind; 1/16 of the
    // last, for this pixel's slot.
    int32_t ar = 0, ag = 0, ab = 0, br = 0, bg = 0, bb = 0, ur = 0, ug = 0, ub = 0;
    for (size_t i = 0; i < width; ++i, px += 3 * step, slot += 3 * step, out += step) {
      int32_t cr = (ar + slot[0] + 512) >> 10, cg = (ag + slot[1] + 512) >> 10, cb = (ab + slot[2] + 512) >> 10;
      if (cr * cr + cg * cg + cb * cb <= unseen) cr = cg = cb = 0;
      const int32_t vr = std::clamp(px[0] + cr, 0, 255), vg = std::clamp(px[1] + cg, 0, 255),
                    vb = std::clamp(px[2] + cb, 0, 255);
      // Colours met before are looked up in a small table of recent answers.
      const uint32_t colour = uint32_t(vr) << 16 | uint32_t(vg) << 8 | uint32_t(vb) | 1u << 24;
      const size_t at_recent = (colour * 2654435761u) >> 18;
      if (recent_colour[at_recent] != colour) {
        recent_colour[at_recent] = colour;
        recent_entry[at_recent] = nearest.find(vr, vg, vb, last);
      }
      const uint8_t k = last = recent_entry[at_recent];
      *out = k;
      const uint8_t* chosen = palette.data() + 3 * size_t{k};
      const int32_t er = vr - chosen[0], eg = vg - chosen[1], eb = vb - chosen[2];
      const int32_t scale = er * er + eg * eg + eb * eb > big_error ? damped : full;
      const int32_t qr = scale * er, qg = scale * eg, qb = scale * eb;
      int32_t* behind = slot - 3 * step;
      behind[0] = br + 3 * qr;
      behind[1] = bg + 3 * qg;
      behind[2] = bb + 3 * qb;
      br = ur + 5 * qr, bg = ug + 5 * qg, bb = ub + 5 * qb;
      ur = qr, ug = qg, ub = qb;
      ar = 7 * qr, ag = 7 * qg, ab = 7 * qb;
    }
    int32_t* behind = slot - 3 * step;
    behind[0] = br;
    behind[1] = bg;
    behind[2] = bb;
  }
  // The entries in the order the pixels first use them.
  int16_t place[256];
  std::fill(std::begin(place), std::end(place), int16_t{-1});
  std::vector<uint8_t> used;
  for (uint8_t& k : indices) {
    if (place[k] < 0) {
      place[k] = static_cast<int16_t>(used.size() / 3);
      used.insert(used.end(), palette.begin() + 3 * k, palette.begin() + 3 * k + 3);
    }
    k = static_cast<uint8_t>(place[k]);
  }
  palette = std::move(used);
}

void quantize(const uint8_t* rgb, size_t width, size_t height, size_t colours, std::vector<uint8_t>& palette,
              std::vector<uint8_t>& indices) {
  palette = choose_palette(rgb, width * height, colours);
  dither_to_palette(rgb, width, height, palette, indices);
}

}  // namespace mav
