// Placeholder: the depth map reader is not built yet.
#include "input/depth_reader.h"

#include "common/fatal.h"
#include "common/run_state.h"

namespace mav {

void read_header_data(RunState& r, uint16_t*, uint16_t*) { error(r, "Depth map reading is not available yet\n"); }
uint16_t get_value(RunState&) { return 0; }
void read_data_line(RunState&, int16_t) {}

}  // namespace mav
