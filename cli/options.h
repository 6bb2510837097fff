// The command line: the usage screen, the option letters read into the library's options,
// the checks as the program makes them, and `--version`.
#pragma once
#include <cstdint>
#include <cstdio>

#include "include/mav.h"

namespace mav {

// What the command line asks for.
struct CommandLine {
  mav_options options{};
  const char* iname = nullptr;
  const char* oname = nullptr;
  const char* pname = nullptr;  // -p: a tiled pattern
  const char* bname = nullptr;  // -m: a background map
  bool display = false;         // -v: the preview
  bool animate = false;         // --animate: frames in, a moving picture out
  int fps = 0;                  // --fps: frames a second, 1 to 240 (0: not given)
  bool fresh_dots = false;      // --fresh-dots: a new dot seed for every frame
  bool reveal = false;          // --reveal: the depth map revealed from the input stereogram
  int period = 0;               // --period=N: the stereogram's nominal repeat distance (0: found)
  bool formula = false;         // -w or -f given: --reveal writes depths through the separation formula
};

// Prints the usage screen on `console`.
void showparms(std::FILE* console);
// Reads a decimal number as the options do: white space, one sign, digits, the rest ignored,
// no digits 0; the value modulo 65536 as a 16-bit signed number.
int16_t read_number(const char* text);
// Fills c from the arguments and checks them, printing the usage screen where -? stands.
// Returns -1 when the run goes on, else the program's exit code: 0 after the usage screen
// (fewer than two file names) or `--version`, 1 after an error, which it prints.
int parse_options(CommandLine& c, int argc, char** argv, std::FILE* console);

}  // namespace mav
