// Stereogram synthesis: the generation parameters, and one output row of colour indices
// (odata) made from one row of depth samples (depths) by seed row, rotations and one of the
// four separation algorithms; plus the index triangles. The run's Params, a thread's scratch
// and the algorithms' own steps are in synth/internal.h.
#pragma once
#include <cstdint>

#include "common/rng.h"

namespace mav {

struct RunState;

// The generation parameters, each set once per run at the point the run driver names:
void set_limit(RunState& r);          // limit = (32767 * density) / 100
void set_stripw(RunState& r);         // stripw = xres / stripc (16-bit unsigned), stripc checked 1..xres
void set_point_max(RunState& r);      // point_max = yres >> 6
void set_num_den_scale(RunState& r);  // num, den and scale from zmin, zmax, field, xres and dispw

// Where a run's seed rows come from when they are not random dots or colours: a tiled pattern
// or a background map, read by the caller's function `next`, which fills row[0..n-1] with the
// next row's colour indices (or ends the run).
struct SeedSource {
  void (*next)(RunState& r, uint8_t* row, int n) = nullptr;
};

// The random dots of a seed row: 255 where the number drawn is limit or more, else 0, exactly n
// numbers drawn in order.
void random_dots(Rng& g, uint8_t* row, int n, int32_t limit);
// The 16 random colours of a seed row, (k * 16) / 32767 for each number k drawn.
void random_colours(Rng& g, uint8_t* row, int n);
// A pattern of w x h indices repeated across row[0..n-1]: its row `at`, which then moves on to
// the next one, from the top again after the last.
void tiled_row(const uint8_t* indices, uint16_t w, uint16_t h, uint16_t& at, uint8_t* row, int n);

// Makes odata[0..width-1] from depths (rotating depths in place when dshift is set).
// depths and odata hold at least `width` entries.
void gen_mav_line(RunState& r, int16_t width);
// Its two steps: the seed row in odata (random dots or colours drawn from the generator,
// exactly width numbers, or the run's seed source); then the shifts and the separation, which
// use nothing of the rows before (separate_row on the run's Params and scratch).
void seed_mav_line(RunState& r, int16_t width);
void separate_mav_line(RunState& r, int16_t width);
// Draws row `line` of the two index triangles into odata (and, in a true-colour row, in the
// colour of index 0 into the averaged row).
void add_index(RunState& r, int16_t line);

}  // namespace mav
