// The preview's start and end: the screen mode chosen from the image size, graphics mode
// entered (a failure ends the run before the output file exists), and at the end of the run
// the three-tone beep, the wait for a key and the return to text mode.
#include <cstdint>

#include "cli/driver.h"
#include "common/fatal.h"
#include "common/wrap.h"
#include "platform/platform.h"
#include "run_state.h"

namespace mav {

namespace {

// How long the final wait sleeps between looks at the keyboard, so that the picture can wait
// for its key without keeping a processor busy.
constexpr uint16_t wait_poll_ms = 10;

}  // namespace

void start_preview(RunState& r) {
  int16_t driver = 0, mode = 0;
  bool found = false;
  if (r.xres == 320) {
    found = r.yres == 200;
    driver = 1;
    mode = 1;
  } else if (r.xres == 640) {
    found = true;
    if (r.yres == 480) {
      driver = 9;
      mode = 2;
    } else if (r.yres == 350) {
      driver = 3;
      mode = 1;
    } else if (r.yres == 200) {
      driver = 3;
      mode = 0;
    } else {
      found = false;
    }
  }
  if (!found) error(r, "Unable to display %i by %i image\n", s16(r.xres), s16(r.yres));

  initgraph(r.plat, &driver, &mode, "");
  int16_t errcode = graphresult(r.plat);
  if (errcode != 0) {
    // Not through error(): the text stands alone, and the run has failed.
    say(r, "%s\n", grapherrormsg(r.plat, errcode));
    throw ExitRequest{1};
  }
}

void beep(RunState& r) {
  nosound(r.plat);
  sound(r.plat, 1300);
  delay(r.plat, 80);
  sound(r.plat, 1600);
  delay(r.plat, 80);
  sound(r.plat, 1900);
  delay(r.plat, 80);
  nosound(r.plat);
}

void end_preview(RunState& r) {
  beep(r);
  // The key is only looked at: it stays waiting.
  while (!kbhit(r.plat)) delay(r.plat, wait_poll_ms);
  closegraph(r.plat);
}

}  // namespace mav
