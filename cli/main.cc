// mav: makes a single-image random-dot stereogram from a depth map.
#include <cstdio>
#include <memory>

#include "cli/driver.h"
#include "cli/options.h"
#include "common/fatal.h"
#include "platform/platform.h"
#include "run_state.h"

int main(int argc, char** argv) {
  mav::open_standard_descriptors();
  auto r = std::make_unique<mav::RunState>();
  int code = 0;
  try {
    mav::parse_options(*r, argc, argv);
    r->plat = mav::platform_open();
    code = mav::run(*r);
  } catch (const mav::ExitRequest& e) {
    code = e.code;
  }
  std::fflush(r->out);
  mav::platform_close(r->plat);
  return code;
}
