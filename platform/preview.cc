// Placeholder preview: reports that no display is available until the window exists.
#include "platform/preview.h"

#include "common/fatal.h"
#include "common/run_state.h"
#include "platform/platform.h"

namespace mav {

void start_preview(RunState& r) {
  int16_t driver = 0, mode = 0;
  initgraph(r.plat, &driver, &mode, "");
  int16_t errcode = graphresult(r.plat);
  if (errcode != 0) {
    say(r, "%s\n", grapherrormsg(r.plat, errcode));
    throw ExitRequest{1};
  }
}

void beep(RunState& r) {
  nosound(r.plat);
  sound(r.plat, 1300); delay(r.plat, 80);
  sound(r.plat, 1600); delay(r.plat, 80);
  sound(r.plat, 1900); delay(r.plat, 80);
  nosound(r.plat);
}

void end_preview(RunState& r) {
  beep(r);
  while (!kbhit(r.plat)) {
  }
  closegraph(r.plat);
}

}  // namespace mav
