// The seam between the program and the machine's screen, keyboard and speaker.
// The program calls only the free functions below; each backend (null, terminal, SDL window,
// a test double) fills a Platform table. A null Platform pointer means no screen, no
// keyboard and no speaker.
#pragma once
#include <cstdint>

namespace mav {

struct Platform {
  void* self = nullptr;
  void (*initgraph)(void* self, int16_t* driver, int16_t* mode, const char* path) = nullptr;
  int16_t (*graphresult)(void* self) = nullptr;
  const char* (*grapherrormsg)(void* self, int16_t code) = nullptr;
  void (*putpixel)(void* self, int16_t x, int16_t y, int16_t colour) = nullptr;
  void (*closegraph)(void* self) = nullptr;
  int (*kbhit)(void* self) = nullptr;
  int (*getch)(void* self) = nullptr;
  void (*sound)(void* self, uint16_t hertz) = nullptr;
  void (*nosound)(void* self) = nullptr;
  void (*delay)(void* self, uint16_t ms) = nullptr;
  // A screen that shows every run whole, at the picture's own size and in its own colours
  // (the browser page's canvas), apart from the preview's screen modes.
  void (*putrow)(void* self, int16_t y, const uint8_t* rgb, uint16_t width) = nullptr;
};

// Enters the graphics mode named by the driver and mode numbers (1/1 CGA 320x200,
// 3/0 EGA 640x200, 3/1 EGA 640x350, 9/2 VGA 640x480).
inline void initgraph(Platform* p, int16_t* driver, int16_t* mode, const char* path) {
  if (p && p->initgraph) p->initgraph(p->self, driver, mode, path);
}
// 0 when the last initgraph worked, else an error code (no platform: -2, no display).
inline int16_t graphresult(Platform* p) { return p && p->graphresult ? p->graphresult(p->self) : int16_t(-2); }
// A plain-words description of a graphresult code.
inline const char* grapherrormsg(Platform* p, int16_t code) {
  return p && p->grapherrormsg ? p->grapherrormsg(p->self, code) : "No display available for the preview";
}
// Sets one screen pixel; only between a successful initgraph and closegraph.
inline void putpixel(Platform* p, int16_t x, int16_t y, int16_t colour) {
  if (p && p->putpixel) p->putpixel(p->self, x, y, colour);
}
// True when the platform's screen shows every finished row of every run (putrow).
inline bool shows_rows(Platform* p) { return p && p->putrow; }
// Shows output row y: `width` pixels of red, green and blue bytes.
inline void putrow(Platform* p, int16_t y, const uint8_t* rgb, uint16_t width) {
  if (p && p->putrow) p->putrow(p->self, y, rgb, width);
}
// Back to text mode; harmless when graphics mode was never entered, and on repeated calls.
inline void closegraph(Platform* p) {
  if (p && p->closegraph) p->closegraph(p->self);
}
// Nonzero when a key is waiting; the key is not taken.
inline int kbhit(Platform* p) { return p && p->kbhit ? p->kbhit(p->self) : 0; }
// Takes one waiting key and returns its character code (27 for Escape).
inline int getch(Platform* p) { return p && p->getch ? p->getch(p->self) : 0; }
// Speaker on at the given frequency until nosound.
inline void sound(Platform* p, uint16_t hertz) {
  if (p && p->sound) p->sound(p->self, hertz);
}
inline void nosound(Platform* p) {
  if (p && p->nosound) p->nosound(p->self);
}
// Returns after the given time.
inline void delay(Platform* p, uint16_t ms) {
  if (p && p->delay) p->delay(p->self, ms);
}

// The terminal keyboard shared by the machine's backends. terminal_open takes standard input
// when it is a terminal of the foreground process group (false otherwise) and switches it to
// non-canonical input without echo until terminal_close, the process's exit or a signal that
// ends it. terminal_kbhit looks without taking; terminal_getch gives 27 for a lone Escape and 0
// for a whole multi-byte key sequence (arrows, function keys).
bool terminal_open();
void terminal_close();
int terminal_kbhit();
int terminal_getch();
// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed at start, so that
// no file the run opens takes one of their numbers and receives console text.
void open_standard_descriptors();
// Sleeps for the given time (the wait behind delay).
void sleep_ms(uint16_t ms);

// The machine's platform: the preview window when one can be had, the controlling terminal
// as keyboard when standard input is one (non-canonical, no echo, restored on every ending).
Platform* platform_open();
// Closes the window and the audio, restores the terminal and frees the platform (a null
// pointer is ignored).
void platform_close(Platform* p);

}  // namespace mav
