// Fixtures for the synthesis tests: a run set up for one row of a given width and depth range
// (parameters computed as the run driver does), rows written as letters, and plain
// step-by-step versions of the pair passes that record every pair they accept and every write.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/wrap.h"
#include "engine/run.h"
#include "run_state.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav::test {

// The Params for r's current values (made again whenever they changed), for calling the
// separation's parts on a run set up by hand.
inline const Params& params(RunState& r) { return prepare_synth(r, int16_t(r.xres)); }

// Sets up r for rows of `xres` pixels as a run does once the depth map is measured: stripw,
// then prepare_rows (generation parameters, row buffers, palette), without the geometry checks,
// so that widths a run refuses can be tried too. Settings (algorithm, field, dispw, stripc...)
// come from r.opt; the density's limit is set as the options set it.
inline void setup_run(RunState& r, uint16_t xres, int32_t zmin, int32_t zmax, uint16_t yres = 64) {
  r.xres = xres;
  r.yres = yres;
  r.zmin = zmin;
  r.zmax = zmax;
  set_limit(r);
  set_stripw(r);
  prepare_rows(r);
}

// Generation parameter sets for the table checks and the random rows of every algorithm:
// usual rows, one and two pixels, the widest row, a zero and a tiny depth range, a range
// reaching below zero, an inverted range (zmin above zmax), the shortest and the deepest
// field, and the printed-width extremes.
struct ParamSet {
  uint16_t xres;
  int32_t zmin, zmax;
  int16_t field, dispw;
  // The depth range as samples can hold it.
  uint16_t lo() const { return uint16_t(std::clamp<int32_t>(zmin, 0, 65535)); }
  uint16_t hi() const { return uint16_t(std::clamp<int32_t>(zmax, 0, 65535)); }
};
// The sweeps over every depth value take every sweep_sample-th one under an emulator, which is
// some forty times slower, from an offset that moves with the position tested so that the
// positions together meet every remainder.
#ifdef MAV_TEST_EMULATED
inline constexpr uint32_t sweep_sample = 13;
#else
inline constexpr uint32_t sweep_sample = 1;
#endif
inline constexpr ParamSet param_sets[] = {
    {640, 0, 65280, 2, 10},       {641, 0, 255, 1, 10},     {4000, 0, 65535, 16, 1},   {333, -21760, 65280, 2, 120},
    {640, 5000, 5000, 2, 10},     {64, 1000, 1020, 1, 7},   {1, 0, 65535, 16, 1},      {2, 0, 65535, 16, 1},
    {640, 0, 10, 2, 10},          {512, 0, 3, 1, 10},       {640, 65536, 0, 2, 10},    {1000, -60000, 65535, 16, 10},
    {1001, -60000, 65535, 16, 1}, {32767, 0, 65535, 16, 1}, {32767, 0, 65535, 1, 120},
};

// Sets r up for `algorithm` with the set's field and display width, for rows of `width`
// pixels (the set's own width when 0); other settings are left as they are.
inline void setup_params(RunState& r, int16_t algorithm, const ParamSet& p, uint16_t width = 0) {
  r.opt.algorithm = algorithm;
  r.opt.field = p.field;
  r.opt.dispw = p.dispw;
  setup_run(r, width != 0 ? width : p.xres, p.zmin, p.zmax);
}

// "abcd" as colour indices 'a', 'b', ... and back.
inline std::vector<uint8_t> letters(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline std::string as_letters(const std::vector<uint8_t>& row, size_t n) {
  return std::string(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
}

// A pair accepted by a pass: colour copied from `from` to `to`, in pass `pass` (0 left, 1 right).
struct Copy {
  int from, to, pass;
};
// What the plain passes did: the pairs in order, and for every write its position and order.
struct PassLog {
  std::vector<uint8_t> row;
  std::vector<Copy> pairs;
  std::vector<int> pair_write;  // index into writes of each pair's copy
  std::vector<int> writes;      // positions in the order written
};

// The pair passes exactly as the rules read, separation given per position.
inline PassLog plain_pair_passes(std::vector<uint8_t> row, const std::vector<int16_t>& sep, int origin, bool expand) {
  PassLog log;
  const int n = static_cast<int>(row.size());
  auto in_row = [n](int x) { return x >= 0 && x <= n - 1; };
  int bound = n, fill_end = 0;
  for (int i = origin - 1; i >= 0; --i) {
    int s = sep[static_cast<size_t>(i)];
    int l = s16(i - (s >> 1)), rr = s16(l + s);
    if (!in_row(l) || !in_row(rr) || !(rr < bound)) continue;
    row[static_cast<size_t>(l)] = row[static_cast<size_t>(rr)];
    log.pairs.push_back({rr, l, 0});
    log.pair_write.push_back(static_cast<int>(log.writes.size()));
    log.writes.push_back(l);
    bound = rr;
    if (expand) {
      for (int x = l + 1; x < fill_end; ++x) {
        row[static_cast<size_t>(x)] = row[static_cast<size_t>(rr)];
        log.writes.push_back(x);
      }
      fill_end = l;
    }
  }
  bound = 0;
  fill_end = n;
  for (int i = origin; i < n; ++i) {
    int s = sep[static_cast<size_t>(i)];
    int l = s16(i - (s >> 1)), rr = s16(l + s);
    if (!in_row(l) || !in_row(rr) || !(l > bound)) continue;
    row[static_cast<size_t>(rr)] = row[static_cast<size_t>(l)];
    log.pairs.push_back({l, rr, 1});
    log.pair_write.push_back(static_cast<int>(log.writes.size()));
    log.writes.push_back(rr);
    bound = l;
    if (expand) {
      for (int x = fill_end + 1; x < rr; ++x) {
        row[static_cast<size_t>(x)] = row[static_cast<size_t>(l)];
        log.writes.push_back(x);
      }
      fill_end = rr;
    }
  }
  log.row = row;
  return log;
}

// A depth row of a scene: a smooth dome, flat steps, and a thin near post, within lo..hi.
inline std::vector<uint16_t> scene_row(int width, int y, int height, uint16_t lo, uint16_t hi) {
  std::vector<uint16_t> d(static_cast<size_t>(width));
  double span = std::max(0.0, double(hi) - double(lo));
  for (int x = 0; x < width; ++x) {
    double u = (x + 0.5) / width, v = (y + 0.5) / height;
    double h = 0.0;
    double dx = (u - 0.35) / 0.25, dy = (v - 0.5) / 0.35, rr = dx * dx + dy * dy;
    if (rr < 1.0) h = 0.8 * std::sqrt(1.0 - rr);
    if (u > 0.65 && u < 0.9) h = std::max(h, 0.25 * std::floor((u - 0.65) * 16.0) / 4.0);
    if (u > 0.93 && u < 0.94) h = 1.0;
    d[static_cast<size_t>(x)] = static_cast<uint16_t>(lo + static_cast<uint16_t>(h * span));
  }
  return d;
}

}  // namespace mav::test
