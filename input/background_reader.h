// Background map reader: a GIF whose first image supplies the seed colours, one pixel per
// call in display order, and whose global colour map becomes the output palette.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/gif_decoder.h"
#include "input/gif_file.h"

namespace mav {

struct RunState;

struct Background {
  std::FILE* bfile = nullptr;
  std::vector<uint8_t> bcmap;  // bcmlen entries of red, green, blue
  uint16_t bcmlen = 0, bcmsize = 3;
  GifDecoder dec;

  uint16_t width = 0, height = 0;  // the first image's size
  bool interlaced = false;         // the image is stored in interlace order
  bool data_done = false;          // interlaced: the decoder has delivered its end code
  uint32_t taken = 0;              // interlaced: pixels handed out so far
  GifInterlace interlace;          // interlaced: the colour indices decoded so far
};

// Reads the header and colour map, finds the first image, writes its size and starts the decoder.
void read_background_header(RunState& r, uint16_t* width, uint16_t* height);
// Next pixel's colour index 0 to 255, or r.bg.dec.ending when the image data has ended.
uint16_t bget_map(RunState& r);

}  // namespace mav
