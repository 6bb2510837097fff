// The WebAssembly side of the npm package mav-stereogram: the options by name, and one libmav
// run made for JavaScript (js/index.js). Its callbacks hand each finished row to JavaScript as
// red, green, blue and alpha bytes, and now and then let JavaScript's event loop run (Asyncify)
// so that an AbortSignal or a message can arrive while the picture is made.
#include <emscripten.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "include/mav.h"

// JavaScript's side, on the module instance: the call being made answers each of these.
EM_JS(int, mavjs_start, (int width, int height), { return Module.mavjsCall.start(width, height); });
EM_JS(void, mavjs_row, (int y, int width, const unsigned char* rgba),
      { Module.mavjsCall.row(y, HEAPU8.subarray(rgba, rgba + 4 * width)); });
EM_JS(int, mavjs_progress, (int row, int rows), { return Module.mavjsCall.progress(row, rows); });
// Pauses the run until JavaScript's pending events have run; nonzero: stop.
EM_JS(int, mavjs_yield, (), { return Asyncify.handleSleep(function(wake) { Module.mavjsCall.pause(wake); }); });

namespace {

// The options by the names the package gives them (the Python module's names).
constexpr std::pair<const char*, int mav_options::*> option_fields[] = {
    {"algorithm", &mav_options::algorithm},
    {"adaptive", &mav_options::adaptive},
    {"colours", &mav_options::colours},
    {"density", &mav_options::density},
    {"fill", &mav_options::fill},
    {"field", &mav_options::field},
    {"index", &mav_options::index},
    {"negative", &mav_options::negative},
    {"origin", &mav_options::origin},
    {"seed", &mav_options::seed},
    {"strips", &mav_options::strips},
    {"width", &mav_options::width},
    {"pattern_shift", &mav_options::pattern_shift},
    {"depth_shift", &mav_options::depth_shift},
    {"smooth", &mav_options::smooth},
    {"format", &mav_options::format},
};

// How long the run goes on between two looks at JavaScript's events.
constexpr double pause_ms = 20;

struct Call {
  std::vector<unsigned char> rgba;  // one row
  double last_pause = 0;
};

int on_start(void*, int width, int height) { return mavjs_start(width, height); }

int on_row(void* user, const mav_row* row) {
  auto& c = *static_cast<Call*>(user);
  const size_t w = size_t(row->width);
  c.rgba.resize(4 * w);
  unsigned char* out = c.rgba.data();
  for (size_t x = 0; x < w; ++x, out += 4) {
    const unsigned char* rgb = row->channels == 1 ? row->palette + 3 * size_t(row->pixels[x]) : row->pixels + 3 * x;
    std::memcpy(out, rgb, 3);
    out[3] = 255;
  }
  mavjs_row(row->y, row->width, c.rgba.data());
  return 0;
}

int on_progress(void* user, int row, int rows) {
  auto& c = *static_cast<Call*>(user);
  if (mavjs_progress(row, rows) != 0) return 1;
  const double now = emscripten_get_now();
  if (now - c.last_pause < pause_ms) return 0;
  const int stop = mavjs_yield();
  c.last_pause = emscripten_get_now();
  return stop;
}

}  // namespace

extern "C" {

// A new options struct with the program's defaults, for mavjs_option and mav_run_new; null when
// memory is short.
EMSCRIPTEN_KEEPALIVE mav_options* mavjs_options_new() {
  auto* o = new (std::nothrow) mav_options;
  if (o) mav_options_init(o);
  return o;
}

EMSCRIPTEN_KEEPALIVE void mavjs_options_free(mav_options* o) { delete o; }

// Sets the option `name` to `value`; 0 when there is no option of that name.
EMSCRIPTEN_KEEPALIVE int mavjs_option(mav_options* o, const char* name, int value) {
  for (const auto& [n, field] : option_fields)
    if (std::strcmp(n, name) == 0) {
      o->*field = value;
      return 1;
    }
  return 0;
}

// Makes the run on this thread, its rows handed to JavaScript; mav_make's status.
EMSCRIPTEN_KEEPALIVE int mavjs_make(mav_run* run) {
  Call c;
  c.last_pause = emscripten_get_now();
  mav_callbacks cb{};
  cb.user = &c;
  cb.start = on_start;
  cb.progress = on_progress;
  cb.row = on_row;
  mav_set_callbacks(run, &cb);
  mav_set_threads(run, 1);
  return mav_make(run);
}

}  // extern "C"
