// The whole state of one run: the settings read from the command line, the geometry and
// depth range, the generation parameters, the row buffers, the palette, the readers' and
// writers' state, and the two seams (console stream and platform). main owns the one instance.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/rng.h"
#include "input/background_reader.h"
#include "input/depth_reader.h"
#include "input/pattern_reader.h"
#include "output/gif_writer.h"
#include "output/lzw_compress.h"
#include "synth/internal.h"

namespace mav {

struct Platform;

// Settings, written only while the options are read.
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
  int16_t outfile = 0;
  int16_t display = 0;
  int16_t dispw = 10;
  int16_t bshift = 0;
  int16_t dshift = 0;
  int16_t smooth = 1;  // sub-pixels per pixel: 1, 2, 4 or 8
  const char* bname = nullptr;
  const char* pname = nullptr;  // pattern file name
  const char* iname = nullptr;
  const char* oname = nullptr;
};

// The seed row is made of colours (random colours, a background map or a tiled pattern) rather
// than black and white dots.
inline bool colour_output(const Settings& o) { return o.color_back != 0 || o.map_file != 0 || o.pattern_file != 0; }

// The initial 16-colour table; entries 16 to 255 start black.
inline constexpr int16_t initial_palette[16][3] = {{0, 0, 0},     {0, 0, 127},    {0, 127, 0},    {0, 127, 127},
                                                   {127, 0, 0},   {127, 0, 127},  {127, 31, 0},   {127, 127, 127},
                                                   {31, 31, 31},  {31, 31, 255},  {31, 255, 31},  {31, 255, 255},
                                                   {255, 31, 31}, {255, 31, 255}, {255, 255, 31}, {255, 255, 255}};

struct RunState {
  Settings opt;
  uint16_t xres = 0, yres = 0, bxres = 0, byres = 0;
  int32_t zmin = 0, zmax = 0, oldval = 0, newval = 0, limit = 0, num = 0, den = 0;
  int16_t tag_match = 0, stripw = 0, point_max = 0, scale = 0;
  std::vector<uint16_t> depths, wdepths;
  std::vector<uint8_t> odata, wdata;
  std::vector<int16_t> same;
  std::vector<uint8_t> shown;  // the row in red, green and blue for a platform that shows rows
  std::array<int16_t, 256> red{}, green{}, blue{};
  int16_t line = -1;  // row held in odata by the line step

  DepthMap in;
  Background bg;
  Pattern pat;
  SynthState synth;
  SmoothRows smooth;  // smoothness above 1 only
  Rng rng;
  GifWriter gif;
  Compressor lzw;

  std::FILE* out = stdout;
  Platform* plat = nullptr;

  RunState() {
    for (int i = 0; i < 16; ++i) {
      red[static_cast<size_t>(i)] = initial_palette[i][0];
      green[static_cast<size_t>(i)] = initial_palette[i][1];
      blue[static_cast<size_t>(i)] = initial_palette[i][2];
    }
  }
};

}  // namespace mav
