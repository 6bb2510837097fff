// The synthesis' inner parts, for the synth/ sources, the tests and the benchmarks: the
// per-run tables (SynthState, held in the run state), the separations straight from their
// formulas beside the quick paths that must equal them, and each algorithm's own steps.
#pragma once
#include <cstdint>
#include <vector>

#include "common/extended.h"

namespace mav {

struct RunState;

// Every value the per-run tables are made from. prepare_synth compares it with the key the
// tables were made for and makes them again on any difference, so a change of parameters
// needs no other notice.
struct SynthKey {
  int16_t algorithm = 0, field = 0, stripw = 0, scale = 0, subpixels = 1;
  uint16_t xres = 0;
  int32_t zmin = 0, zmax = 0, num = 0, den = 0;
  bool operator==(const SynthKey&) const = default;
};

// Per-run tables derived from the generation parameters (made at the first row) and the
// scratch rows of the algorithms (sized once, never per row).
struct SynthState {
  bool ready = false;
  SynthKey key;
  // Sub-pixels per pixel of the row being separated: 1, or the smoothness while the k-times
  // row is made (origin and algorithm 4's column offsets are counted in pixels).
  int16_t subpixels = 1;
  std::vector<int16_t> sep;     // algorithms 1 to 3: separation of each depth value 0..65535
  std::vector<int16_t> seprow;  // separation of each position of the current row
  // Algorithm 3's line-of-sight test.
  std::vector<uint32_t> inc;   // rise per pixel of distance, per depth value
  std::vector<int32_t> steps;  // distances tested (0: visible at once; INT32_MAX: no end by height)
  bool los_fast = false;       // the range-maximum search is exact for this run's values
  int16_t los_levels = 0;      // levels of rmax in use
  std::vector<uint16_t> rmax;  // level k, entry x: largest depth of positions x .. x + 2^k - 1
  // Shadow envelopes: for a few fixed rises c, env[a][x] = largest d[k] - |k - x| * c[a] over
  // the row's other positions. A pixel whose rise lies between two of them is settled by
  // comparing its depth with the two envelopes; only the rest need the range-maximum search.
  static constexpr int env_levels = 4;
  bool los_env = false;
  int32_t env_rise[env_levels] = {};
  // Per depth value: the levels whose rises lie at or below (low byte) and at or above (high
  // byte) its own rise; env_visible for a depth that needs no test.
  static constexpr uint16_t env_visible = 0xFFFF;
  std::vector<uint16_t> env_pick;
  std::vector<uint16_t> env;  // per position: the levels from the left, then the right, held at 0
  // Algorithm 4.
  int32_t persp_a = 0;         // A = 2B + zmin as a 32-bit value
  std::vector<Extended> root;  // sqrt(B^2 + C^2) per column, extended precision
  std::vector<double> root_d;  // the same rounded to double, for the quick path
};

// The rows of smoothness k above 1, W = k * xres sub-pixels wide: the k-times row's depths and
// colour indices, and, for a colour seed row, the averaged row as red, green, blue bytes.
struct SmoothRows {
  std::vector<uint16_t> depths;
  std::vector<uint8_t> odata;
  std::vector<uint8_t> rgb;  // 3 * xres bytes; empty without colours
};

// The first position of the scan in a row of n: origin (in sub-pixels while the k-times row
// is separated), at most n.
int scan_origin(const RunState& r, int n);

// Separation of depth v for algorithm 1 (stripw - o), straight from the formula.
int16_t strip_separation(const RunState& r, uint16_t v);
// Separation of depth v for algorithms 2 and 3, straight from the formula.
int16_t pair_separation(const RunState& r, uint16_t v);
// Algorithm 4's separation of column i at depth v, straight from the extended-precision formula.
int16_t perspective_separation(const RunState& r, int16_t i, uint16_t v);
// The same through the per-run column table and the double-precision quick path; equal to
// perspective_separation for every column and depth. Needs prepare_synth first.
int16_t perspective_separation_fast(const RunState& r, int16_t i, uint16_t v);
// Algorithm 3's line-of-sight test for position i of depths[0..width-1], step by step.
bool visible(const RunState& r, int16_t width, int16_t i);
// The same through the per-run tables and the range maxima of the row (build_row_maxima first).
bool visible_fast(const RunState& r, int16_t width, int16_t i);

// Links the pair (left, right) in the link row `same` (every same[x] >= x).
void link_pair(int16_t* same, int left, int right);
// Gives every linked position of odata[0..width-1] its link target's colour, from the right.
void propagate_links(const int16_t* same, uint8_t* odata, int16_t width);

// Makes the per-run tables for the current parameters when they are missing or stale, and
// sizes the scratch rows for `width` pixels.
void prepare_synth(RunState& r, int16_t width);
// Fills the range maxima of depths[0..width-1] for visible_fast.
void build_row_maxima(RunState& r, int16_t width);
// Fills the shadow envelopes of depths[0..width-1]; false when some depth lies above zmax,
// where they do not settle the test.
bool build_row_envelopes(RunState& r, int16_t width);
// The per-run tables of algorithms 3 and 4 (called by prepare_synth).
void make_link_tables(RunState& r);
void make_perspective_tables(RunState& r, int16_t width);

// The separation steps on odata, for depths[0..width-1] (prepare_synth done).
void strip_algorithm(RunState& r, int16_t width);
void pair_algorithm(RunState& r, int16_t width);
void link_algorithm(RunState& r, int16_t width);
void perspective_algorithm(RunState& r, int16_t width);
// The left and right pair passes, shared by algorithms 2 and 4: sep[i] is position i's separation.
void pair_passes(RunState& r, int16_t width, const int16_t* sep);

}  // namespace mav
