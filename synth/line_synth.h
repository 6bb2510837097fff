// Stereogram synthesis: the generation parameters, and one output row of colour indices
// (odata) made from one row of depth samples (depths) by seed row, rotations and one of the
// four separation algorithms; plus the index triangles. The per-run tables and the
// algorithms' own steps are in synth/internal.h.
#pragma once
#include <cstdint>

namespace mav {

struct RunState;

// The generation parameters, each set once per run at the point the run driver names:
void set_limit(RunState& r);          // limit = (32767 * density) / 100
void set_stripw(RunState& r);         // stripw = xres / stripc (16-bit unsigned), stripc checked 1..xres
void set_point_max(RunState& r);      // point_max = yres >> 6
void set_num_den_scale(RunState& r);  // num, den and scale from zmin, zmax, field, xres and dispw

// Makes odata[0..width-1] from depths (rotating depths in place when dshift is set).
// depths and odata (and same for algorithm 3) hold at least `width` entries.
void gen_mav_line(RunState& r, int16_t width);
// Its two steps: the seed row in odata (random dots or colours, or the background map's row),
// which draws from the generator (exactly width numbers) or reads the map in row order; then
// the shifts and the separation, which use nothing of the rows before.
void seed_mav_line(RunState& r, int16_t width);
void separate_mav_line(RunState& r, int16_t width);
// Draws row `line` of the two index triangles into odata (and, in a true-colour row, in the
// colour of index 0 into the averaged row).
void add_index(RunState& r, int16_t line);

// The separation step: the chosen algorithm on depths[0..width-1] and odata[0..width-1].
void separate(RunState& r, int16_t width);
// Smoothness k above 1, after the seed row and the rotations at `width` = xres pixels: the
// k-times row (seeds repeated, depths interpolated) separated as at k times the resolution,
// then averaged back into odata, or into the colour row when the seed row is of colours.
void smooth_line(RunState& r, int16_t width);

}  // namespace mav
