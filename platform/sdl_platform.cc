// The machine's platform with the preview window and the speaker on SDL2, and the terminal as
// the keyboard when no window is open. SDL is loaded only when the preview or the speaker is
// first used, so a run without the preview costs neither its memory nor its start-up time.
// Owns the Machine: the loaded SDL functions, the window with its screen memory (one colour
// number per screen pixel), the window's waiting keys and the speaker's tone.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace mav {

namespace {

// The SDL functions in use, looked up by name in the loaded library.
// clang-format off
#define MAV_SDL_FUNCTIONS(X) \
  X(SetHint) \
  X(SetHintWithPriority) \
  X(InitSubSystem) \
  X(QuitSubSystem) \
  X(Quit) \
  X(GetCurrentVideoDriver) \
  X(GetDisplayUsableBounds) \
  X(CreateWindow) \
  X(DestroyWindow) \
  X(GetWindowSurface) \
  X(UpdateWindowSurface) \
  X(UpdateWindowSurfaceRects) \
  X(FillRect) \
  X(MapRGB) \
  X(PollEvent) \
  X(LogSetOutputFunction) \
  X(OpenAudioDevice) \
  X(PauseAudioDevice) \
  X(QueueAudio) \
  X(GetQueuedAudioSize) \
  X(CloseAudioDevice)
// clang-format on

struct Sdl {
  void* lib = nullptr;
  bool tried = false;
#define MAV_SDL_MEMBER(name) decltype(&SDL_##name) name = nullptr;
  MAV_SDL_FUNCTIONS(MAV_SDL_MEMBER)
#undef MAV_SDL_MEMBER
};

// graphresult codes and their texts.
enum : int16_t {
  gr_ok = 0,
  gr_no_display = -2,
  gr_no_library = -3,
  gr_no_x11 = -4,
  gr_no_wayland = -5,
  gr_no_window = -6,
  gr_invalid_mode = -10,
};

struct ScreenMode {
  int16_t driver, mode;
  int width, height;
  int colours;
  int pixel_w, pixel_h;  // the shape of one screen pixel in window pixels, before the whole factor
};

// 640 by 200 has pixels about twice as tall as wide; the others are near enough square.
constexpr ScreenMode screen_modes[] = {
    {1, 1, 320, 200, 4, 1, 1},
    {3, 0, 640, 200, 16, 1, 2},
    {3, 1, 640, 350, 16, 1, 1},
    {9, 2, 640, 480, 16, 1, 1},
};

// The standard 16 colours of EGA and VGA.
constexpr uint8_t ega_palette[16][3] = {{0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
                                        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
                                        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
                                        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
// CGA palette C1: black background, light cyan, light magenta, white.
constexpr uint8_t cga_c1_palette[4][3] = {
    {0x00, 0x00, 0x00}, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0xFF}};

// The keyboard buffer of the window, as small as a PC's.
constexpr int key_buffer_size = 16;

struct Screen {
  bool open = false;
  const ScreenMode* m = nullptr;
  int factor = 1;
  SDL_Window* window = nullptr;
  SDL_Surface* surface = nullptr;
  std::vector<uint8_t> vram;
  int dirty_top = 0, dirty_bottom = -1;  // rows drawn since the window was last brought up to date
  bool redraw = false;                   // the window lost its contents (exposed, resized)
  int keys[key_buffer_size] = {};
  int key_head = 0, key_count = 0;
};

struct Speaker {
  bool tried = false;
  SDL_AudioDeviceID device = 0;
  int rate = 44100;
  int buffer_ms = 0;  // the length of one device buffer
  uint16_t hertz = 0;
  int64_t phase = 0;  // position in the square wave's cycle, in units of 1/rate cycles
  std::vector<int16_t> samples;
  std::chrono::steady_clock::time_point due{};  // when the last delay is to end
};

struct Machine {
  Platform table;
  Sdl sdl;
  bool terminal = false;
  bool video = false;  // SDL's video subsystem is up
  int16_t result = 0;
  Screen screen;
  Speaker speaker;
};

Machine* machine(void* self) { return static_cast<Machine*>(self); }

void quiet_log(void*, int, SDL_LogPriority, const char*) {}
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a machine without a sound card on stderr by default; it is told to keep quiet,
// as a missing speaker only means silence.
void quiet_sound_library() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler) set_handler(quiet_alsa);
  // Kept loaded: the handler must stay valid while the library may call it.
}

bool load_sdl(Sdl& s) {
  if (s.tried) return s.lib != nullptr;
  s.tried = true;
  void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  bool all = true;
#define MAV_SDL_LOOKUP(name)                                                  \
  s.name = reinterpret_cast<decltype(&SDL_##name)>(dlsym(lib, "SDL_" #name)); \
  all = all && s.name != nullptr;
  MAV_SDL_FUNCTIONS(MAV_SDL_LOOKUP)
#undef MAV_SDL_LOOKUP
  if (!all) return false;
  s.lib = lib;  // kept loaded to the end of the process: SDL's threads may outlive its calls
  // The program's own handlers keep Ctrl-C and the terminal; SDL's messages stay off stderr.
  s.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's pixels go straight to the window system; a GPU renderer behind the window
  // surface would only add start-up time and a hundred megabytes of driver.
  s.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  s.LogSetOutputFunction(quiet_log, nullptr);
  return true;
}

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool try_video(Sdl& s, const char* driver) {
  s.SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
  if (s.InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* got = s.GetCurrentVideoDriver();
  if (got && std::strcmp(got, driver) == 0) return true;
  s.QuitSubSystem(SDL_INIT_VIDEO);
  return false;
}

// Brings up SDL's video on a real window system, never its off-screen or dummy drivers: X11
// when DISPLAY is set, else Wayland when WAYLAND_DISPLAY is set and its socket can be found
// (the Wayland library complains on stderr when XDG_RUNTIME_DIR is missing, so that case is
// never tried).
int16_t start_video(Machine& m) {
  if (m.video) return gr_ok;
  bool x11 = set("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  bool wayland = wl && *wl && (wl[0] == '/' || set("XDG_RUNTIME_DIR"));
  if (!x11 && !(wl && *wl)) return gr_no_display;
  if (!x11 && !wayland) return gr_no_wayland;
  if (!load_sdl(m.sdl)) return gr_no_library;
  if (x11 && try_video(m.sdl, "x11")) {
    m.video = true;
  } else if (wayland && try_video(m.sdl, "wayland")) {
    m.video = true;
  } else {
    return x11 ? gr_no_x11 : gr_no_wayland;
  }
  return gr_ok;
}

void fill_block(Screen& s, Sdl& sdl, int x, int y, uint8_t colour) {
  const uint8_t* rgb = s.m->colours == 4 ? cga_c1_palette[colour] : ega_palette[colour];
  int w = s.m->pixel_w * s.factor, h = s.m->pixel_h * s.factor;
  SDL_Rect rect{x * w, y * h, w, h};
  sdl.FillRect(s.surface, &rect, sdl.MapRGB(s.surface->format, rgb[0], rgb[1], rgb[2]));
}

void mark_dirty(Screen& s, int top, int bottom) {
  if (s.dirty_bottom < s.dirty_top) {
    s.dirty_top = top;
    s.dirty_bottom = bottom;
  } else {
    if (top < s.dirty_top) s.dirty_top = top;
    if (bottom > s.dirty_bottom) s.dirty_bottom = bottom;
  }
}

void redraw_all(Screen& s, Sdl& sdl) {
  s.surface = sdl.GetWindowSurface(s.window);
  s.redraw = false;
  if (!s.surface) return;
  for (int y = 0; y < s.m->height; ++y)
    for (int x = 0; x < s.m->width; ++x) fill_block(s, sdl, x, y, s.vram[static_cast<size_t>(y * s.m->width + x)]);
  mark_dirty(s, 0, s.m->height - 1);
}

// Shows the rows drawn since the last call: once per row at most, as the keyboard is polled.
void present(Screen& s, Sdl& sdl) {
  if (s.redraw) redraw_all(s, sdl);
  if (s.dirty_bottom < s.dirty_top || !s.surface) return;
  int h = s.m->pixel_h * s.factor;
  SDL_Rect rect{0, s.dirty_top * h, s.surface->w, (s.dirty_bottom - s.dirty_top + 1) * h};
  sdl.UpdateWindowSurfaceRects(s.window, &rect, 1);
  s.dirty_top = 0;
  s.dirty_bottom = -1;
}

void push_key(Screen& s, int key) {
  if (s.key_count == key_buffer_size) return;  // a full buffer drops the key, as a PC's does
  s.keys[(s.key_head + s.key_count) % key_buffer_size] = key;
  ++s.key_count;
}

int pop_key(Screen& s) {
  const int k = s.keys[s.key_head];
  s.key_head = (s.key_head + 1) % key_buffer_size;
  --s.key_count;
  return k;
}

bool modifier_key(SDL_Keycode k) {
  switch (k) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

// Character code of a key press: the key's own code for the keys of the ASCII range (Escape 27,
// Enter 13, letters), 0 for the rest (arrows, function keys), which count as one other key.
int key_code(const SDL_Keysym& k) {
  if (k.sym > 0 && k.sym < 128) return static_cast<int>(k.sym);
  return 0;
}

void pump(Machine& m) {
  Screen& s = m.screen;
  SDL_Event e;
  while (m.sdl.PollEvent(&e)) {
    if (e.type == SDL_KEYDOWN) {
      if (!modifier_key(e.key.keysym.sym)) push_key(s, key_code(e.key.keysym));
    } else if (e.type == SDL_QUIT) {
      // Closing the window is Escape while the picture is made, and a key at the final wait.
      push_key(s, 27);
    } else if (e.type == SDL_WINDOWEVENT) {
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          e.window.event == SDL_WINDOWEVENT_RESTORED)
        s.redraw = true;
    }
  }
}

// Brings the window up to date: shows the rows drawn, takes its events (keys, closing,
// exposure), then shows what an exposure asked to redraw.
void refresh(Machine& m) {
  present(m.screen, m.sdl);
  pump(m);
  present(m.screen, m.sdl);
}

void sdl_closegraph(void* self) {
  Machine& m = *machine(self);
  Screen& s = m.screen;
  if (!s.open) return;
  m.sdl.DestroyWindow(s.window);
  s.window = nullptr;
  s.surface = nullptr;
  s.open = false;
  s.key_count = 0;
  std::vector<uint8_t>().swap(s.vram);
  m.sdl.QuitSubSystem(SDL_INIT_VIDEO);
  m.video = false;
}

void sdl_initgraph(void* self, int16_t* driver, int16_t* mode, const char*) {
  Machine& m = *machine(self);
  Screen& s = m.screen;
  sdl_closegraph(self);
  s.m = nullptr;
  for (const ScreenMode& sm : screen_modes)
    if (sm.driver == *driver && sm.mode == *mode) s.m = &sm;
  if (!s.m) {
    m.result = gr_invalid_mode;
    return;
  }
  m.result = start_video(m);
  if (m.result != gr_ok) return;

  // The largest whole factor that fits the screen's usable area.
  int base_w = s.m->width * s.m->pixel_w, base_h = s.m->height * s.m->pixel_h;
  SDL_Rect bounds{0, 0, base_w, base_h};
  if (m.sdl.GetDisplayUsableBounds(0, &bounds) != 0) bounds = SDL_Rect{0, 0, base_w, base_h};
  s.factor = 1;
  while (base_w * (s.factor + 1) <= bounds.w && base_h * (s.factor + 1) <= bounds.h) ++s.factor;

  s.window = m.sdl.CreateWindow("mav", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, base_w * s.factor,
                                base_h * s.factor, SDL_WINDOW_SHOWN);
  if (s.window) s.surface = m.sdl.GetWindowSurface(s.window);
  if (!s.window || !s.surface) {
    if (s.window) m.sdl.DestroyWindow(s.window);
    s.window = nullptr;
    m.sdl.QuitSubSystem(SDL_INIT_VIDEO);
    m.video = false;
    m.result = gr_no_window;
    return;
  }
  s.vram.assign(static_cast<size_t>(s.m->width) * static_cast<size_t>(s.m->height), 0);
  s.open = true;
  s.key_count = 0;
  redraw_all(s, m.sdl);
  refresh(m);
}

int16_t sdl_graphresult(void* self) { return machine(self)->result; }

const char* sdl_grapherrormsg(void*, int16_t code) {
  switch (code) {
    case gr_ok:
      return "No error";
    case gr_no_display:
      return "No display for the preview: neither DISPLAY nor WAYLAND_DISPLAY is set";
    case gr_no_library:
      return "The preview window needs the SDL2 library (libSDL2-2.0.so.0), which cannot be loaded";
    case gr_no_x11:
      return "Cannot open the preview window on the X display named by DISPLAY";
    case gr_no_wayland:
      return "Cannot open the preview window on the Wayland display named by WAYLAND_DISPLAY";
    case gr_no_window:
      return "Cannot create the preview window";
    case gr_invalid_mode:
      return "Invalid graphics mode for the preview";
    default:
      return "Graphics error";
  }
}

void sdl_putpixel(void* self, int16_t x, int16_t y, int16_t colour) {
  Machine& m = *machine(self);
  Screen& s = m.screen;
  if (!s.open || x < 0 || y < 0 || x >= s.m->width || y >= s.m->height) return;
  // A colour beyond the mode's colours shows as that colour modulo their count.
  int c = colour % s.m->colours;
  if (c < 0) c += s.m->colours;
  s.vram[static_cast<size_t>(y * s.m->width + x)] = static_cast<uint8_t>(c);
  if (s.surface) fill_block(s, m.sdl, x, y, static_cast<uint8_t>(c));
  mark_dirty(s, y, y);
}

int sdl_kbhit(void* self) {
  Machine& m = *machine(self);
  if (!m.screen.open) return m.terminal ? terminal_kbhit() : 0;
  refresh(m);
  return m.screen.key_count > 0 ? 1 : 0;
}

int sdl_getch(void* self) {
  Machine& m = *machine(self);
  Screen& s = m.screen;
  if (!s.open) return m.terminal ? terminal_getch() : 0;
  refresh(m);
  while (s.key_count == 0) {
    sleep_ms(5);
    refresh(m);
  }
  return pop_key(s);
}

// The speaker: an SDL audio device fed from a queue. A delay queues its length of the tone
// then in force (silence after nosound) and sleeps as long, so the tones keep their lengths.
// The queue starts with lead_ms of silence, which the sleeps never use up: a busy machine may
// wake the program late, by up to that much at each delay, without a gap in the sound.
constexpr int lead_ms = 100;

void open_speaker(Machine& m) {
  Speaker& sp = m.speaker;
  if (sp.tried) return;
  sp.tried = true;
  if (!load_sdl(m.sdl)) return;
  quiet_sound_library();
  if (m.sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  SDL_AudioSpec want{};
  want.freq = sp.rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  SDL_AudioSpec have{};
  sp.device = m.sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sp.device == 0) {
    m.sdl.QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  sp.buffer_ms = have.freq > 0 ? static_cast<int>(1000 * static_cast<int64_t>(have.samples) / have.freq) + 1 : 20;
  // The silence ahead keeps the queue from running dry between one delay and the next tone,
  // so the tones follow one another without gaps.
  sp.samples.assign(static_cast<size_t>(sp.rate) * lead_ms / 1000, 0);
  m.sdl.QueueAudio(sp.device, sp.samples.data(), static_cast<Uint32>(sp.samples.size() * sizeof(int16_t)));
  m.sdl.PauseAudioDevice(sp.device, 0);
}

void close_speaker(Machine& m) {
  Speaker& sp = m.speaker;
  if (sp.device == 0) return;
  // Let the last tones play out before the device goes: the queue empties into the device's
  // buffer, which then needs its own time to play.
  for (int waited = 0; waited < 1000 && m.sdl.GetQueuedAudioSize(sp.device) > 0; waited += 10) sleep_ms(10);
  sleep_ms(static_cast<uint16_t>(2 * sp.buffer_ms + 10));
  m.sdl.CloseAudioDevice(sp.device);
  sp.device = 0;
  m.sdl.QuitSubSystem(SDL_INIT_AUDIO);
}

void sdl_sound(void* self, uint16_t hertz) {
  Machine& m = *machine(self);
  open_speaker(m);
  m.speaker.hertz = hertz;
}

void sdl_nosound(void* self) { machine(self)->speaker.hertz = 0; }

void sdl_delay(void* self, uint16_t ms) {
  Machine& m = *machine(self);
  Speaker& sp = m.speaker;
  if (sp.device != 0) {
    size_t n = static_cast<size_t>(sp.rate) * ms / 1000;
    sp.samples.resize(n);
    constexpr int16_t level = 8000;
    for (size_t i = 0; i < n; ++i) {
      if (sp.hertz == 0) {
        sp.samples[i] = 0;
        continue;
      }
      sp.samples[i] = sp.phase < sp.rate / 2 ? level : static_cast<int16_t>(-level);
      sp.phase += sp.hertz;
      while (sp.phase >= sp.rate) sp.phase -= sp.rate;
    }
    m.sdl.QueueAudio(sp.device, sp.samples.data(), static_cast<Uint32>(n * sizeof(int16_t)));
    // Each delay ends `ms` after the end the last one was due, not after this one began: the
    // time lost in waking up does not add up from delay to delay, so the queue keeps its lead
    // over the device. Only a delay that starts later than the lead (the first, or one after a
    // stall) counts from now.
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    if (sp.due < now - milliseconds(lead_ms)) sp.due = now;
    sp.due += milliseconds(ms);
    const int64_t left = std::chrono::ceil<milliseconds>(sp.due - now).count();
    if (left > 0) sleep_ms(static_cast<uint16_t>(std::min<int64_t>(left, UINT16_MAX)));
    return;
  }
  sleep_ms(ms);
}

// SDL talks to D-Bus (screen saver, input methods) and leaves libdbus's process-wide state
// for the program to release, since only the program knows that nothing else uses it.
void release_dbus() {
  void* dbus = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (!dbus) return;
  if (auto shutdown = reinterpret_cast<void (*)()>(dlsym(dbus, "dbus_shutdown"))) shutdown();
  dlclose(dbus);
}

}  // namespace

Platform* platform_open() {
  auto* m = new Machine;
  Platform& t = m->table;
  t.self = m;
  t.initgraph = sdl_initgraph;
  t.graphresult = sdl_graphresult;
  t.grapherrormsg = sdl_grapherrormsg;
  t.putpixel = sdl_putpixel;
  t.closegraph = sdl_closegraph;
  t.kbhit = sdl_kbhit;
  t.getch = sdl_getch;
  t.sound = sdl_sound;
  t.nosound = sdl_nosound;
  t.delay = sdl_delay;
  m->terminal = terminal_open();
  return &m->table;
}

void platform_close(Platform* p) {
  if (!p) return;
  Machine* m = machine(p->self);
  sdl_closegraph(m);
  close_speaker(*m);
  if (m->sdl.lib) {
    m->sdl.Quit();
    release_dbus();
  }
  if (m->terminal) terminal_close();
  delete m;
}

}  // namespace mav

// For builds with LeakSanitizer: libdbus, which SDL's video start-up loads, loses a read
// buffer when it cannot start a session bus (no D-Bus session, as on a bare X server). The
// allocation is libdbus's own, out of the program's reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
