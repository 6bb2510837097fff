// The GIF container for all three GIF readers (depth map, background map, pattern): the
// screen descriptor and colour maps, the block loop up to the first image, the image
// descriptor, and the one de-interlacer. The image data itself is the decoder's
// (input/gif_decoder.h). Results are values; the readers choose their messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/container.h"

namespace mav {

struct RunState;

// The number of entries of a colour map from the flags byte that announces it (the screen's
// or an image's): 2^(bits 0-2 + 1).
inline uint16_t gif_map_entries(uint8_t flags) { return static_cast<uint16_t>(1u << ((flags & 7) + 1)); }

// The flags byte of the screen descriptor: bit 7, a global colour map follows.
struct GifScreen {
  uint8_t flags = 0;
};

// The fields of an image descriptor that the readers use.
struct GifImage {
  uint16_t width = 0, height = 0;
  uint8_t flags = 0;  // bit 7: a local colour map follows, bit 6: interlaced
  bool interlaced = false;
};

// What the block loop met first.
enum class GifBlock {
  image,    // the image separator: the descriptor follows
  trailer,  // the trailer, before any image
  unknown,  // a byte that opens no block (the end of the file too)
  cut,      // the end of the file inside an extension
};

// After the three signature bytes: the rest of the signature and the screen descriptor; false
// when the file ends first.
bool read_screen_descriptor(std::FILE* f, GifScreen& s);
// The block loop up to the first image: extensions are skipped; *byte is the byte that ended
// it (EOF at the end of the file).
GifBlock find_gif_image(std::FILE* f, int* byte);
// The image descriptor after the separator; false when the file ends first.
bool read_gif_image(std::FILE* f, GifImage& img);
// Reads and drops data sub-blocks up to and including the zero-length one; false at end of file.
bool skip_sub_blocks(std::FILE* f);
// A colour map of gif_map_entries(flags) entries into `rgb` (room for 256), or dropped when
// `rgb` is null; false when the file ends first.
bool read_gif_map(std::FILE* f, uint8_t flags, uint8_t* rgb);
// The palette of a colour map of `entries` entries of red, green and blue.
void gif_palette(const uint8_t* map, size_t entries, Palette& p);

// Place in storage order of display row y of an interlaced image of `height` rows (stored as
// rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, 5, ...). y is below height.
inline uint32_t interlaced_row(uint32_t y, uint32_t height) {
  uint32_t pass1 = (height + 7) / 8, pass2 = (height + 3) / 8, pass3 = (height + 1) / 4;
  if (y % 8 == 0) return y / 8;
  if (y % 8 == 4) return pass1 + y / 8;
  if (y % 4 == 2) return pass1 + pass2 + y / 4;
  return pass1 + pass2 + pass3 + y / 2;
}

// The de-interlacer: the colour indices of an interlaced image in stored order, held as far as
// the stream delivers them (never more than the image's pixels, never taken from its declared
// size alone), read back in display order.
struct GifInterlace {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> stored;

  // Starts an image of width x height pixels, holding none.
  void start(uint32_t w, uint32_t h);
  // Keeps the next n stored pixels, those beyond the image dropped; false when there is no
  // memory for them.
  bool keep(const uint8_t* k, size_t n);
  // The stored place of display pixel (x, y), y below the height.
  size_t place(uint32_t x, uint32_t y) const { return size_t{interlaced_row(y, height)} * width + x; }
  // Puts every row, all of them held, in display order in `stored`; false when there is no
  // memory for the row that it moves through.
  bool to_display_order();
};

// The open GIF file as the depth map and background map readers report on it: `kind` is
// "input" for the depth map and "map" for the background map ("Premature EOF in map file,
// ..."), `title` starts the missing-colour-map message ("Input", "Background map").
struct GifFile {
  std::FILE* f = nullptr;
  const char* name = "";
  const char* kind = "";
  const char* title = "";
};

// The depth map and background map readers' GIF header, each fault ending the run with its
// message. After the signature: the screen and its global colour map, read into `map`; returns
// the map's entries.
uint16_t read_gif_screen(RunState& r, const GifFile& g, std::vector<uint8_t>& map);
// The block loop and the first image's descriptor; false when the trailer comes first.
bool find_first_image(RunState& r, const GifFile& g, GifImage& img);
// Drops the image's local colour map, if it has one.
void skip_local_map(RunState& r, const GifFile& g, const GifImage& img);

}  // namespace mav
