// The matcher: the separations of a band of rows of a stereogram, found by matching the
// picture with itself. A cost volume over a small window (pixel costs from the palette), paths
// along and across the rows as in semi-global matching, sub-pixel refinement, a left/right
// consistency check and hole filling. Owns nothing but a thread's scratch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mav {

// A stereogram held whole: one colour index a pixel, rows from the top, and its palette.
struct StereoPicture {
  uint16_t width = 0, height = 0;
  const uint8_t* indices = nullptr;  // width * height
  const uint8_t* palette = nullptr;  // 256 entries of red, green, blue
  bool grey = false;                 // every colour of the palette is a grey
  const uint8_t* row(int y) const { return indices + size_t(y) * width; }
};
// True when every entry of `palette` (256 of red, green, blue) is a grey.
bool grey_palette(const uint8_t* palette);

// The largest cost of one pair of pixels: that of colours 128 grey levels apart, or farther (the
// distances of red, green and blue summed, 384 or more).
inline constexpr int pixel_cost_max = 16;
// (distance * 2731) >> 16 is distance / 24 rounded down for every distance below 384.
inline int pixel_cost(int distance) { return distance >= 384 ? pixel_cost_max : (distance * 2731) >> 16; }

// The cost of every pair of colour indices: pixel_cost of the distance of their colours.
struct PixelCosts {
  std::vector<uint8_t> table = std::vector<uint8_t>(65536);  // [a * 256 + b]
  uint8_t operator()(uint8_t a, uint8_t b) const { return table[size_t{a} << 8 | b]; }
};
// The costs for `palette` (256 entries of red, green, blue).
void make_pixel_costs(const uint8_t* palette, PixelCosts& costs);

// The separations searched, in whole pixels.
struct SepRange {
  int16_t lo = 0, hi = -1;
  int count() const { return hi - lo + 1; }
  bool empty() const { return hi < lo; }
};

// Where a pair's separation belongs: to the pixel at its middle (the pair of column i at
// separation s is i - floor(s / 2) and that plus s, as the program's pair algorithms make it),
// or to its right end (the strip algorithm's pair of column i is i - s and i).
enum class Anchor : uint8_t { middle, right };

// How rows are matched; the defaults are the program's.
struct MatchSettings {
  Anchor anchor = Anchor::middle;
  int16_t half_width = 2, half_height = 1;  // the window: 5 x 3 pixels
  int16_t p1 = 8, p2 = 48;                  // path penalties for a step of one, and for a jump
  int16_t across = 4;                       // rows above and below a band that its paths start in
  int16_t worst = 96;                       // a window cost above this is no match
  int16_t shortest_run = 4;                 // fewer settled columns in a run are taken for chance
  int16_t unique = 15;                      // percent by which the best summed cost beats every other
};

// A separation, and whether the picture settles it (else it was filled from its neighbours).
inline constexpr float no_separation = -1.0f;

// What one thread matches bands in; sized by the first band it matches.
struct MatchScratch {
  std::vector<uint8_t> values;  // a row's colours, each channel with the least and most of its half-pixel neighbourhood
  std::vector<uint8_t> ring;    // the pixel costs of the window's rows, per separation and left end
  std::vector<uint16_t> column;     // the window's rows summed, per left end
  std::vector<uint16_t> run;        // their running sums
  std::vector<uint8_t> block;       // window costs of a few separations, per column
  std::vector<uint8_t> cost;        // the window costs of the band's rows and their margins, per column and separation
  std::vector<uint16_t> sum;        // the band's path costs summed, per column and separation
  std::vector<uint8_t> path;        // the paths along a row: two columns
  std::vector<uint8_t> prev, here;  // the paths across: two rows
  std::vector<uint8_t> last;        // the paths down of the band's rows
  std::vector<int16_t> best, right_best, left_best;
  std::vector<float> sep;
};

// The number of rows in a band: bands are matched on their own, in any order, on any thread.
inline constexpr int band_rows = 16;

// Sizes s for bands of `width` columns and up to `range.count()` separations (never smaller
// than it was), so that matching them takes no more memory.
void size_match_scratch(MatchScratch& s, int width, SepRange range, const MatchSettings& m);
// Bytes of scratch a thread needs for bands of `width` columns and `range.count()` separations.
size_t match_scratch_bytes(int width, SepRange range, const MatchSettings& m);

// The separations of the rows first .. first + rows - 1 (rows <= band_rows), in pixels with a
// fraction, into out (rows * width, rows from the top): no_separation where the picture does
// not settle one. Every separation searched lies in `range`.
void match_band(const StereoPicture& pic, const PixelCosts& costs, const MatchSettings& m, SepRange range, int first,
                int rows, MatchScratch& s, float* out);

// Fills the undetermined separations of a row of n from its neighbours: a gap between two
// known separations takes the larger (the farther surface, which a nearer one hides) or, where
// it is a slope, the line between them; a gap at an end the nearest known one. False when the
// row has none.
bool fill_row(float* sep, int n, Anchor anchor);

}  // namespace mav
