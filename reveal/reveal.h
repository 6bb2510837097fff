// Reveal: the depth map hidden in a stereogram, read back from the picture alone. The run's
// depth input is the stereogram; its output is the depth map, in the run's format.
#pragma once
#include <cstdint>
#include <vector>

namespace mav {

struct RunState;

struct RevealRequest {
  int period = 0;       // the repeat distance of the farthest surface (the strip width); 0: found
  bool depths = false;  // samples are depths through the separation formula of the run's options
  bool keep = false;    // the samples are kept (in `samples` of reveal_depth_map)
};

// Reads the stereogram of r.depth_source (named r.opt.iname), reveals its depth map on threads
// sized from the machine's processors, and writes it as r.opt says (and, with q.keep, into
// samples: 16-bit, larger nearer, width * height from the top row, *width and *height set).
// The caller hears "Revealing depth map from %s\n", each row's progress, the finished rows and
// the end, as for a run. Failures throw Failure: a picture without a repeat, "No repeating
// pattern found in %s\n".
void reveal_depth_map(RunState& r, const RevealRequest& q, std::vector<uint16_t>& samples, int* width, int* height);

// The one-line refusals of options that do not go with reveal: a tiled pattern, a background
// map, random colours, the preview (in that order).
void check_reveal_options(bool pattern, bool map, bool colours, bool preview);

// The range of a nominal period checked while the options are read: "Period value, %i, is out
// of range\n" below shortest_period or above 32767.
void check_period(int period);

}  // namespace mav
