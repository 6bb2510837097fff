// The fatal error reporter and the console print used by every part of the program.
#include <cstdarg>
#include <cstdio>

#include "common/fatal.h"
#include "run_state.h"
#include "platform/platform.h"

namespace mav {

void error(RunState& r, const char* fmt, ...) {
  std::fputs("ERROR: ", r.out);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(r.out, fmt, ap);
  va_end(ap);
  if (r.opt.display == 1) closegraph(r.plat);
  throw ExitRequest{1};
}

void say(RunState& r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(r.out, fmt, ap);
  va_end(ap);
}

}  // namespace mav
