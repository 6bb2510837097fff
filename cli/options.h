// Command-line options: defaults, the usage screen, the option letters and their checks,
// the cross-checks, and the seeding of the generator.
#pragma once
#include <cstdint>

namespace mav {

struct RunState;

// Prints the usage screen on the run's console.
void showparms(RunState& r);
// Reads a decimal number as the options do: white space, one sign, digits, the rest ignored,
// no digits 0; the value modulo 65536 as a 16-bit signed number.
int16_t read_number(const char* text);
// Fills r.opt from the arguments, runs the cross-checks, sets r.limit and seeds r.rng.
// Too few arguments: usage screen and ExitRequest{0}; a bad option: error().
void parse_options(RunState& r, int argc, char** argv);

}  // namespace mav
