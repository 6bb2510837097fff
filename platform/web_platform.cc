// The platform of the browser build: the page's canvas is the screen and its Stop button the
// keyboard. The program runs in a Web Worker; finished rows go to the page in batches, and each
// look at the keyboard lets the worker's event loop run now and then, so that a click on Stop
// can arrive; it reads as Escape. There is no preview screen mode, no speaker and no delay.
#include <emscripten.h>

#include <vector>

#include "platform/platform.h"

// The worker's side (web/worker.js): rows to the page, and whether Stop was pressed.
EM_JS(void, mav_web_rows, (int y, int count, int width, const uint8_t* rgba),
      { Module.mavRows(y, count, width, HEAPU8.slice(rgba, rgba + count * width * 4)); });
EM_JS(int, mav_web_stop_waiting, (), { return Module.mavStop ? 1 : 0; });
// Pauses the program (Asyncify) until the page says to go on; a Stop clicked before then is seen.
EM_JS(void, mav_web_yield, (), { Asyncify.handleSleep(function(wake) { Module.mavYield(wake); }); });
EM_JS(void, mav_web_stop_taken, (), { Module.mavStop = false; });

namespace mav {

namespace {

constexpr int16_t gr_no_window = -2;
// How often a running program lets the worker's events in (a click on Stop) and sends the rows
// made since the last time: often enough to feel immediate, rarely enough to cost nothing.
constexpr double tick_ms = 25;
// A batch of rows is also sent once it holds this many bytes.
constexpr size_t batch_bytes = 1 << 20;

struct Page {
  Platform table;
  std::vector<uint8_t> rgba;  // the rows not yet sent, four bytes per pixel
  int16_t first = 0;          // the first of them
  int count = 0;
  uint16_t width = 0;
  double last_tick = 0;
};

Page* page(void* self) { return static_cast<Page*>(self); }

void send_rows(Page& p) {
  if (p.count > 0) mav_web_rows(p.first, p.count, p.width, p.rgba.data());
  p.rgba.clear();
  p.count = 0;
}

void add_row(Page& p, int16_t y, const uint8_t* rgb, uint16_t width) {
  if (p.count > 0 && (width != p.width || y != p.first + p.count)) send_rows(p);
  if (p.count == 0) {
    p.first = y;
    p.width = width;
  }
  const size_t at = p.rgba.size();
  p.rgba.resize(at + 4 * size_t{width});
  uint8_t* out = p.rgba.data() + at;
  for (uint16_t i = 0; i < width; ++i, rgb += 3, out += 4) {
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    out[3] = 255;
  }
  ++p.count;
  if (p.rgba.size() >= batch_bytes) send_rows(p);
}

// Sends the rows and lets the worker's events run, at most once a tick.
void tick(Page& p) {
  const double now = emscripten_get_now();
  if (now - p.last_tick < tick_ms) return;
  send_rows(p);
  mav_web_yield();
  p.last_tick = emscripten_get_now();
}

}  // namespace

Platform* platform_open() {
  auto* p = new Page;
  Platform& t = p->table;
  t.self = p;
  p->last_tick = emscripten_get_now();
  t.graphresult = [](void*) { return gr_no_window; };
  t.grapherrormsg = [](void*, int16_t code) {
    return code == 0 ? "No error" : "No preview screen in the browser: the page shows every picture as it is made";
  };
  t.putrow = [](void* self, int16_t y, const uint8_t* rgb, uint16_t width) { add_row(*page(self), y, rgb, width); };
  t.kbhit = [](void* self) {
    tick(*page(self));
    return mav_web_stop_waiting();
  };
  t.getch = [](void*) {
    const int key = mav_web_stop_waiting() ? 27 : 0;
    mav_web_stop_taken();
    return key;
  };
  mav_web_stop_taken();  // a Stop pressed before this run does not end it
  return &p->table;
}

// The worker's standard streams are the page's: always open, nothing to reopen at start.
void open_standard_descriptors() {}

void platform_close(Platform* p) {
  if (!p) return;
  Page* g = page(p->self);
  send_rows(*g);
  delete g;
}

}  // namespace mav
