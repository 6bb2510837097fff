// The synthesis' inner parts, for the synth/ sources, the row makers, the tests and the
// benchmarks: the run's Params (the immutable value every separation reads) and a thread's
// Scratch, the separations straight from their formulas beside the quick paths that must equal
// them, and each algorithm's own steps.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/extended.h"

namespace mav {

struct RunState;

// The run's geometry and generation parameters as the separation reads them, with the per-run
// tables made from them: made once before the first row (make_params) and only read after, by
// any number of threads. Smoothness above 1 makes its own value for the k-times row (`wide`).
struct Params {
  int16_t algorithm = 2, field = 2, expand = 0, origin = 0, bshift = 0, dshift = 0, smooth = 1, index_points = 0;
  uint16_t xres = 0, yres = 0;  // xres: positions in a row being separated (k * the width in `wide`)
  int32_t zmin = 0, zmax = 0, num = 0, den = 0;
  int16_t stripw = 0, scale = 0, point_max = 0;
  // Sub-pixels per pixel of the rows separated: 1, or the smoothness in `wide` (origin and
  // algorithm 4's column offsets are counted in pixels).
  int16_t subpixels = 1;
  bool colour_rows = false;            // smoothness with colours: rows are averaged into true colour
  std::array<uint8_t, 768> palette{};  // the run's palette, for true-colour rows
  std::vector<int16_t> sep;            // algorithms 1 to 3: separation of each depth value 0..65535
  // Algorithm 3's line-of-sight test.
  std::vector<uint32_t> inc;   // rise per pixel of distance, per depth value
  std::vector<int32_t> steps;  // distances tested (0: visible at once; INT32_MAX: no end by height)
  bool los_fast = false;       // the range-maximum search is exact for this run's values
  int16_t los_levels = 0;      // levels of rmax in use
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
  // Algorithm 4.
  int32_t persp_a = 0;                 // A = 2B + zmin as a 32-bit value
  std::vector<Extended> root;          // sqrt(B^2 + C^2) per column, extended precision
  std::vector<double> root_d;          // the same rounded to double, for the quick path
  std::shared_ptr<const Params> wide;  // smoothness above 1: the k-times row's parameters
};

// The rows of smoothness k above 1, W = k * xres sub-pixels wide: the k-times row's depths and
// colour indices, and, for a colour seed row, the averaged row as red, green, blue bytes.
struct SmoothRows {
  std::vector<uint16_t> depths;
  std::vector<uint8_t> odata;
  std::vector<uint8_t> rgb;  // 3 * xres bytes; empty without colours
};

// What separating a row works in besides the row itself, one for each thread that separates.
struct Scratch {
  std::vector<int16_t> seprow;  // separation of each position of the current row
  std::vector<uint16_t> rmax;   // level k, entry x: largest depth of positions x .. x + 2^k - 1
  std::vector<uint16_t> env;    // per position: the levels from the left, then the right, held at 0
  std::vector<int16_t> same;    // algorithm 3's link row
  SmoothRows smooth;
};

// The row being made: its depth samples and its colour indices.
struct RowData {
  uint16_t* depths = nullptr;
  uint8_t* odata = nullptr;
};

// Every value of a run that its Params are made from; params_for compares it with the key the
// Params were made for and makes them again on any difference.
struct SynthKey {
  int16_t algorithm = 0, field = 0, expand = 0, origin = 0, bshift = 0, dshift = 0, smooth = 1, index_points = 0;
  int16_t stripw = 0, scale = 0, point_max = 0;
  uint16_t xres = 0, yres = 0;
  int32_t zmin = 0, zmax = 0, num = 0, den = 0;
  bool colour_rows = false;
  std::array<uint8_t, 768> palette{};
  bool operator==(const SynthKey&) const = default;
};

// A run's Params as last made, and the scratch of the thread that makes the rows in line.
struct SynthState {
  SynthKey key;
  std::shared_ptr<const Params> params;
  Scratch scratch;
};

// The Params for r's current values, made when missing or stale; the scratch is sized for
// `width` positions (and k times that under smoothness).
const Params& prepare_synth(RunState& r, int16_t width);
// Params from r's values, tables included, for rows of up to `width` pixels.
std::shared_ptr<const Params> make_params(const RunState& r, int16_t width);
// Sizes s for rows of `width` positions of p (and p.wide's).
void size_scratch(const Params& p, Scratch& s, int16_t width);
// r's rows as RowData.
RowData row_of(RunState& r);

// The first position of the scan in a row of n: origin (in sub-pixels while the k-times row
// is separated), at most n.
int scan_origin(const Params& p, int n);

// Separation of depth v for algorithm 1 (stripw - o), straight from the formula.
int16_t strip_separation(const Params& p, uint16_t v);
// Separation of depth v for algorithms 2 and 3, straight from the formula.
int16_t pair_separation(const Params& p, uint16_t v);
// Algorithm 4's separation of column i at depth v, straight from the extended-precision formula.
int16_t perspective_separation(const Params& p, int16_t i, uint16_t v);
// The same through the per-run column table and the double-precision quick path; equal to
// perspective_separation for every column and depth. Needs prepare_synth first.
int16_t perspective_separation_fast(const Params& p, int16_t i, uint16_t v);
// Algorithm 3's line-of-sight test for position i of depths[0..width-1], step by step.
bool visible(const Params& p, const uint16_t* depths, int16_t width, int16_t i);
// The same through the per-run tables and the range maxima of the row (build_row_maxima first).
bool visible_fast(const Params& p, const Scratch& s, const uint16_t* depths, int16_t width, int16_t i);

// Links the pair (left, right) in the link row `same` (every same[x] >= x).
void link_pair(int16_t* same, int left, int right);
// Gives every linked position of odata[0..width-1] its link target's colour, from the right.
void propagate_links(const int16_t* same, uint8_t* odata, int16_t width);

// Fills the range maxima of depths[0..width-1] for visible_fast.
void build_row_maxima(const Params& p, Scratch& s, const uint16_t* depths, int16_t width);
// Fills the shadow envelopes of depths[0..width-1]; false when some depth lies above zmax,
// where they do not settle the test.
bool build_row_envelopes(const Params& p, Scratch& s, const uint16_t* depths, int16_t width);
// The per-run tables of algorithms 3 and 4 (made by make_params).
void make_link_tables(Params& p);
void make_perspective_tables(Params& p, int16_t width);

// The separation steps on row.odata, for row.depths[0..width-1].
void strip_algorithm(const Params& p, RowData row, int16_t width);
void pair_algorithm(const Params& p, RowData row, int16_t width);
void link_algorithm(const Params& p, Scratch& s, RowData row, int16_t width);
void perspective_algorithm(const Params& p, Scratch& s, RowData row, int16_t width);
// The left and right pair passes, shared by algorithms 2 and 4: sep[i] is position i's separation.
void pair_passes(const Params& p, RowData row, int16_t width, const int16_t* sep);

// The separation step: the chosen algorithm on the row's width positions.
void separate(const Params& p, Scratch& s, RowData row, int16_t width);
// Smoothness k above 1, after the seed row and the rotations: the k-times row (seeds repeated,
// depths interpolated) separated with p.wide, then averaged back into row.odata, or into the
// colour row s.smooth.rgb when the rows are true colour.
void smooth_line(const Params& p, Scratch& s, RowData row, int16_t width);
// The shifts, then the separation (smoothness included): everything of making a row after its
// seed row and its depth row, which uses nothing of the rows before.
void separate_row(const Params& p, Scratch& s, RowData row, int16_t width);
// Row `line` of the two index triangles in row.odata (and, in a true-colour row, in the colour
// of index 0 into s.smooth.rgb).
void add_index(const Params& p, Scratch& s, RowData row, int16_t line);

}  // namespace mav
