// The run after the options: open and measure the inputs, check the geometry, set up the
// adaptive background, row buffers, parameters and palette, start the preview, run one writer.
#pragma once

namespace mav {

struct RunState;

// Runs the whole stereogram; returns the exit code of a normal end. Failures throw ExitRequest.
int run(RunState& r);

}  // namespace mav
