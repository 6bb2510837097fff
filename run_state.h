// The whole state of one run: the settings, the geometry and depth range, the generation
// parameters, the row buffers, the palette, the readers' and writers' state, and what the
// run's caller hears (the console, the hooks). A run of the library owns one.
#pragma once
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "common/rng.h"
#include "input/background_reader.h"
#include "input/depth_reader.h"
#include "input/pattern_reader.h"
#include "model/model.h"
#include "output/lzw_compress.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {

// Settings, written only before the run starts.
struct Settings {
  int16_t algorithm = 2;
  int16_t adapt = 0;
  int16_t color_back = 0;
  int16_t density = 50;
  int16_t expand = 0;
  int16_t field = 2;
  int16_t index_points = 0;
  int16_t map_file = 0;
  int16_t pattern_file = 0;  // 1 when a tiled pattern is named (-p)
  int16_t direction = 0;
  int16_t origin = 0;
  int16_t seed = 1;
  int16_t stripc = 8;
  int16_t outfile = 0;  // 1: TGA output
  int16_t png = 0;      // 1: PNG output (else GIF, unless TGA)
  int16_t dispw = 10;
  int16_t bshift = 0;
  int16_t dshift = 0;
  int16_t smooth = 1;  // sub-pixels per pixel: 1, 2, 4 or 8
  const char* bname = nullptr;
  const char* pname = nullptr;  // pattern file name
  const char* iname = nullptr;
  const char* oname = nullptr;       // null: no file, the rows go to the hooks alone
  ModelView model;                   // how a 3-D model depth map is seen and drawn
  const char* save_depth = nullptr;  // a 3-D model's rendered depth map is also written here (PNG)
};

// Where an input comes from: the file called `name`, or the bytes of a file held in memory
// (`name` then names it in messages).
struct InputSource {
  const char* name = nullptr;
  const void* data = nullptr;  // null: read the file called name
  size_t size = 0;
};

// The seed row is made of colours (random colours, a background map or a tiled pattern) rather
// than black and white dots.
inline bool colour_output(const Settings& o) { return o.color_back != 0 || o.map_file != 0 || o.pattern_file != 0; }
// The output file holds true colour: TGA or PNG.
inline bool true_colour_file(const Settings& o) { return o.outfile != 0 || o.png != 0; }

// The initial 16-colour table; entries 16 to 255 start black.
inline constexpr int16_t initial_palette[16][3] = {{0, 0, 0},     {0, 0, 127},    {0, 127, 0},    {0, 127, 127},
                                                   {127, 0, 0},   {127, 0, 127},  {127, 31, 0},   {127, 127, 127},
                                                   {31, 31, 31},  {31, 31, 255},  {31, 255, 31},  {31, 255, 255},
                                                   {255, 31, 31}, {255, 31, 255}, {255, 255, 31}, {255, 255, 255}};

// A finished row as the run's caller sees it, before it is written.
struct RowView {
  int16_t y = 0, width = 0, height = 0;
  uint8_t bytes_per_pixel = 1;       // 1: colour indices into palette; 3: red, green, blue
  const uint8_t* pixels = nullptr;   // width * bytes_per_pixel bytes
  const uint8_t* palette = nullptr;  // 256 entries of red, green, blue
};

// What the run's caller hears while the picture is made, on the thread that writes it, in row
// order; a nonzero answer stops the run (Status::cancelled).
struct RunHooks {
  void* user = nullptr;
  // The picture's size is known and the output is about to be opened.
  int (*start)(void* user, int width, int height) = nullptr;
  // Row `row` is about to be made; once more with row == rows after the picture is written.
  int (*progress)(void* user, int row, int rows) = nullptr;
  // A finished row.
  int (*row)(void* user, const RowView& row) = nullptr;
};

struct RunState {
  Settings opt;
  uint16_t xres = 0, yres = 0, bxres = 0, byres = 0;
  int32_t zmin = 0, zmax = 0, oldval = 0, newval = 0, limit = 0, num = 0, den = 0;
  int16_t tag_match = 0, stripw = 0, point_max = 0, scale = 0;
  std::vector<uint16_t> depths, wdepths;
  std::vector<uint8_t> odata, wdata;

  DepthMap in;
  Background bg;
  Pattern pat;
  SynthState synth;  // the Params the rows are separated with, and the in-line scratch
  SeedSource seeds;  // a tiled pattern's or background map's rows (else random dots or colours)
  Rng rng;
  Compressor lzw;

  InputSource depth_source, map_source, pattern_source;
  Console out;  // the run's messages
  RunHooks hooks;
  const std::atomic<bool>* cancel = nullptr;  // set by another thread: the run stops at the next row
  std::FILE* guard = nullptr;                 // a file the output must not be (the program's console)
  unsigned threads = 0;                       // at most this many threads make the rows (0: per processor)
  MemoryOutput* to_memory = nullptr;          // the picture goes here rather than to the file oname
  // Rows made ahead on other threads: -1 when the processors and the picture's size allow; 0
  // never (in line); n > 0 on n threads, whatever the processors (for the tests).
  int ahead_workers = -1;

  // The palette: entry i (red, green, blue) is the colour of output colour index i. Made once
  // before the first row; every writer, the averaging of smooth colours and the caller read it.
  std::array<uint8_t, 768> palette{};

  RunState() {
    for (int i = 0; i < 16; ++i) {
      for (int c = 0; c < 3; ++c) palette[static_cast<size_t>(3 * i + c)] = static_cast<uint8_t>(initial_palette[i][c]);
    }
  }
};

// Formatted message on the run's console.
__attribute__((format(printf, 2, 3))) inline void say(RunState& r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(r.out, fmt, ap);
  va_end(ap);
}

}  // namespace mav
