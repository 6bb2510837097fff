// The run after its settings: open and measure the inputs, check the geometry, set up the
// adaptive background, row buffers, parameters and palette (prepare_run), then run one writer
// (write_output). The caller hears of it through the run's console and hooks.
#pragma once
#include <cstdint>
#include <vector>
namespace mav {

struct RunState;

// Runs the whole stereogram. Failures throw Failure.
void run(RunState& r);

// Everything before the writer: opens the depth map, then measure_depth_map, check_geometry
// and prepare_rows.
void prepare_run(RunState& r);
// Reads the header and depth range of the depth map open in r.in.ifile and shows them.
void measure_depth_map(RunState& r);
// With the depth map measured: the strip count check, stripw, the origin check, and the
// background map or pattern opened, read and checked against the depth map and stripw.
void check_geometry(RunState& r);
// Then point_max, the adaptive background, the row buffers, the generation parameters and the
// palette.
void prepare_rows(RunState& r);
// The run's seed source: the background map's or the tiled pattern's rows, or none (random
// dots or colours).
void choose_seeds(RunState& r);
// The whole depth map as the rows would read it (negative image and adaptive background
// applied), width * height samples from the top row, after the messages of its scan; the one
// call that holds a whole picture.
void read_depth_map(RunState& r, std::vector<uint16_t>& samples);
// Chooses the writer, tells the hooks, writes the picture and closes the inputs.
void write_output(RunState& r);

}  // namespace mav
