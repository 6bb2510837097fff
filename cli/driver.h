// The run after the options: open and measure the inputs, check the geometry, set up the
// adaptive background, row buffers, parameters and palette (prepare_run), then run one writer
// with the preview around it (write_output; the preview's start and end are in preview.cc).
#pragma once

namespace mav {

struct RunState;

// Runs the whole stereogram; returns the exit code of a normal end. Failures throw ExitRequest.
int run(RunState& r);

// Everything before the writer: opens the depth map, then measure_depth_map, check_geometry
// and prepare_rows. Messages and failures as a run gives them.
void prepare_run(RunState& r);
// Reads the header and depth range of the depth map open in r.in.ifile and shows them.
void measure_depth_map(RunState& r);
// With the depth map measured: the strip count check, stripw, the origin check, and the
// background map opened, measured and checked against the depth map and stripw.
void check_geometry(RunState& r);
// Then point_max, the adaptive background, the row buffers, the generation parameters and the
// palette.
void prepare_rows(RunState& r);
// Chooses the writer, starts and ends the preview around it, and closes the inputs; returns
// the exit code of a normal end.
int write_output(RunState& r);

// Chooses the screen mode from xres and yres and enters graphics mode; ends the run when the
// size has no mode or the mode cannot be entered.
void start_preview(RunState& r);
// Beep, wait until a key is waiting (not taken), leave graphics mode.
void end_preview(RunState& r);
// The three-tone signal: 1300, 1600 and 1900 Hz for 80 ms each.
void beep(RunState& r);

}  // namespace mav
