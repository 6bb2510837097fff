// The options' rules, for the program's command line and the library's callers alike: the
// range of each option checked as it is read, and the checks between options, in the order
// the program makes them. A broken rule throws its Failure.
#pragma once

#include "include/mav.h"

namespace mav {

struct RunState;

// The range check of option `letter` ('a', 'b', 'd', 'f', 'o', 'q', 'w', 'x', 'y'; any other
// letter has none): "<quantity>, <value>, is out of range\n". The option is taken as given,
// so an adaptive background of 0 is out of range here.
void check_option(const mav_options& o, char letter);
// Every range check, in letter order (an adaptive background of 0 is none); also refuses a
// seed or strip count that no 16-bit option can hold, and an unknown format (only a library
// caller can give those).
void check_ranges(const mav_options& o);
// The checks between options, in the program's order; `preview` when the picture is shown in
// the program's preview while it is made, `pattern` and `map` when a tiled pattern or a
// background map is given.
void check_combinations(const mav_options& o, bool preview, bool pattern, bool map);
// The run's settings for the options (the names left as they are), the limit of the random
// dots and the generator's seed.
void apply_options(RunState& r, const mav_options& o, bool pattern, bool map);

}  // namespace mav
