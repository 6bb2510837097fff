// The machine's platform in a build without SDL2: the terminal as the keyboard when standard
// input is one, a real delay, a silent speaker, and no preview window (graphresult says why).
#include "platform/platform.h"

namespace mav {

namespace {

constexpr int16_t gr_no_window = -2;

struct Machine {
  Platform table;
  bool terminal = false;
  int16_t result = 0;
};

Machine* machine(void* self) { return static_cast<Machine*>(self); }

}  // namespace

Platform* platform_open() {
  auto* m = new Machine;
  Platform& t = m->table;
  t.self = m;
  t.initgraph = [](void* self, int16_t*, int16_t*, const char*) { machine(self)->result = gr_no_window; };
  t.graphresult = [](void* self) { return machine(self)->result; };
  t.grapherrormsg = [](void*, int16_t code) {
    return code == 0 ? "No error" : "No display for the preview: this mav was built without the SDL2 preview window";
  };
  t.kbhit = [](void* self) { return machine(self)->terminal ? terminal_kbhit() : 0; };
  t.getch = [](void* self) { return machine(self)->terminal ? terminal_getch() : 0; };
  t.delay = [](void*, uint16_t ms) { sleep_ms(ms); };
  m->terminal = terminal_open();
  return &m->table;
}

void platform_close(Platform* p) {
  if (!p) return;
  Machine* m = machine(p->self);
  if (m->terminal) terminal_close();
  delete m;
}

}  // namespace mav
