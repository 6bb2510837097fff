// The generation parameters, computed once per run by the run driver at the points it names:
// limit, stripw, point_max, and num, den and scale after the adaptive background.
#include "common/wrap.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

void set_limit(RunState& r) { r.limit = (32767 * int32_t(r.opt.density)) / 100; }

void set_stripw(RunState& r) {
  uint16_t c = u16(r.opt.stripc);
  // The driver has checked 1 <= stripc <= xres; a zero count gives no strip at all.
  r.stripw = c == 0 ? int16_t{0} : s16(r.xres / c);
}

void set_point_max(RunState& r) { r.point_max = s16(r.yres >> 6); }

void set_num_den_scale(RunState& r) {
  int32_t field = r.opt.field;
  int32_t z = sub32(r.zmax, r.zmin);
  r.num = add32(mul32(z, field), r.zmin);
  r.den = add32(mul32(mul32(2, z), field), r.zmin);
  // 5 * xres keeps its low 16 bits; both operands are divided as 16-bit unsigned values.
  uint16_t width5 = u16(5 * int32_t(r.xres));
  uint16_t inches2 = u16(2 * int32_t(r.opt.dispw));
  // Display width 0 is refused while the options are read; a zero divisor gives no scale.
  r.scale = inches2 == 0 ? int16_t{0} : s16(width5 / inches2);
}

}  // namespace mav
