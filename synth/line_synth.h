// Stereogram synthesis: the generation parameters, and one output row of colour indices
// (odata) made from one row of depth samples (depths) by seed row, rotations and one of the
// four separation algorithms; plus the index triangles.
#pragma once
#include <cstdint>
#include <vector>

namespace mav {

struct RunState;

// Per-run tables derived from the generation parameters (filled on first use).
struct SynthState {
  bool ready = false;
};

// limit = (32767 * density) / 100.
void set_limit(RunState& r);
// stripw = xres / stripc (16-bit unsigned division); stripc already checked to be 1..xres.
void set_stripw(RunState& r);
// point_max = yres >> 6.
void set_point_max(RunState& r);
// num, den and scale from zmin, zmax, field, xres and dispw.
void set_num_den_scale(RunState& r);

// Makes odata[0..width-1] from depths (rotating depths in place when dshift is set).
void gen_mav_line(RunState& r, int16_t width);
// Draws row `line` of the two index triangles into odata.
void add_index(RunState& r, int16_t line);
// Separation of depth v for algorithms 2 and 3.
int16_t pair_separation(const RunState& r, uint16_t v);

}  // namespace mav
