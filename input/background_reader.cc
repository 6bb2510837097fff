// Placeholder: the background map reader is not built yet.
#include "input/background_reader.h"

#include "common/fatal.h"
#include "common/run_state.h"

namespace mav {

void read_background_header(RunState& r, uint16_t*, uint16_t*) { error(r, "Background maps are not available yet\n"); }
uint16_t bget_map(RunState&) { return 0; }

}  // namespace mav
