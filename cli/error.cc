// The fatal error reporter and the console print used by every part of the program.
#include <cstdarg>
#include <cstdio>

#include "common/fatal.h"
#include "platform/platform.h"
#include "run_state.h"

namespace mav {

namespace {

thread_local std::FILE* thread_console = nullptr;

std::FILE* console(RunState& r) { return thread_console ? thread_console : r.out; }

}  // namespace

void set_thread_console(std::FILE* f) { thread_console = f; }

void error(RunState& r, const char* fmt, ...) {
  std::FILE* out = console(r);
  std::fputs("ERROR: ", out);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  if (r.opt.display == 1 && !thread_console) closegraph(r.plat);
  throw ExitRequest{1};
}

void say(RunState& r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(console(r), fmt, ap);
  va_end(ap);
}

}  // namespace mav
