// Placeholder: the line synthesis is not built yet.
#include "synth/line_synth.h"

#include "common/run_state.h"

namespace mav {

void gen_mav_line(RunState&, int16_t) {}
void add_index(RunState&, int16_t) {}
int16_t pair_separation(const RunState&, uint16_t) { return 0; }

}  // namespace mav
