// mav: makes a single-image random-dot stereogram from a depth map.
#include <cstdio>

#include "cli/options.h"
#include "cli/program.h"
#include "platform/platform.h"

// Reads the arguments first and opens the platform only when parse_options returns a negative
// code; stdout is flushed before the platform closes and again before the exit.
int main(int argc, char** argv) {
  mav::open_standard_descriptors();
  mav::CommandLine c;
  int code = mav::parse_options(c, argc, argv, stdout);
  if (code < 0) {
    if (!mav::room_to_start(stdout)) return 1;
    mav::Platform* plat = mav::platform_open();
    code = mav::run_command_line(c, stdout, plat);
    std::fflush(stdout);
    mav::platform_close(plat);
  }
  std::fflush(stdout);
  return code;
}
