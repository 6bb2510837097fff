// Moving pictures from the command line: the frames driver with the console's messages, the
// progress line counting frames, and Escape looked for once each frame is written.
#include "cli/animate.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/options.h"
#include "common/fatal.h"
#include "frames/animate.h"
#include "frames/frame_input.h"
#include "platform/platform.h"

namespace mav {

namespace {

struct Screen {
  std::FILE* f;
  Platform* plat;
};

void print(void* user, const char* text, size_t n) { std::fwrite(text, 1, n, static_cast<Screen*>(user)->f); }

int frame_done(void* user, long done, long total) {
  auto& c = *static_cast<Screen*>(user);
  if (total > 0)
    std::fprintf(c.f, "Frame: %ld of %ld\r", done, total);
  else
    std::fprintf(c.f, "Frame: %ld\r", done);
  std::fflush(c.f);
  // Escape stops after this frame; any other key is dropped.
  return kbhit(c.plat) && getch(c.plat) == 27 ? 1 : 0;
}

}  // namespace

bool wants_animation(const CommandLine& c) {
  return c.animate || is_moving(c.iname) || (c.pname && is_moving(c.pname));
}

int run_animation(const CommandLine& c, std::FILE* console, Platform* plat) {
  if (c.display) {
    std::fputs("ERROR: The preview (-v) cannot show a moving picture\n", console);
    return 1;
  }
  Animation a;
  a.options = c.options;
  a.fresh_dots = c.fresh_dots;
  a.fps = c.fps;
  a.depth = c.iname;
  if (c.pname) a.pattern = c.pname;
  if (c.bname) a.map = c.bname;
  a.output = c.oname;
  a.console = console;
#ifdef __GLIBC__
  // Frames are a few megabytes each, made and freed on many threads: given straight back to
  // the system when freed, they keep the peak to the frames in flight.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  Screen con{console, plat};
  AnimationHooks hooks;
  hooks.user = &con;
  hooks.message = print;
  hooks.frame_done = frame_done;
  try {
    animate(a, hooks);
  } catch (const Failure& f) {
    std::fprintf(console, "%s%s", f.plain ? "" : "ERROR: ", f.text.c_str());
    return 1;
  } catch (const std::exception&) {
    std::fputs("ERROR: Failed to allocate memory\n", console);
    return 1;
  }
  std::fputs("\n", console);
  return 0;
}

}  // namespace mav
