// The generation parameters, computed once per run.
#include "common/run_state.h"
#include "common/wrap.h"
#include "synth/line_synth.h"

namespace mav {

void set_limit(RunState& r) { r.limit = (32767 * int32_t(r.opt.density)) / 100; }
void set_stripw(RunState&) {}
void set_point_max(RunState&) {}
void set_num_den_scale(RunState&) {}

}  // namespace mav
