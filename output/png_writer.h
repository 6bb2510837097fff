// PNG output through libspng's encoder: the same pixels and palette as the GIF output, row by
// row from a row source, colour-mapped at the smallest bit depth that holds the colours the
// run can make (1 bit for black-and-white dots, else 8), or true colour for rows of red, green
// and blue; without timestamps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/line_pipeline.h"

namespace mav {

struct RunState;

// True when the output name ends in ".png", in any case.
bool is_png_name(const char* name);

// How the output's pixels are stored: its PNG colour type, bit depth and palette.
struct PngLayout {
  uint8_t color_type = 3;  // 3 colour-mapped, 2 true colour
  uint8_t bit_depth = 8;
  std::vector<uint8_t> palette;  // red, green, blue of each entry (colour-mapped only)
};

// True when every pixel the run can make is colour index 0 or 255: random black-and-white dots
// and the index triangles, with no background map and no random colours. Any new source of
// other indices (a pattern, averaged sub-pixels) must make this false.
bool makes_only_dots(const RunState& r);

// The layout for rows of `bytes_per_pixel` (1: colour indices, 3: red, green, blue): for
// indices, two entries (colour indices 0 and 255) at 1 bit when makes_only_dots, else the
// 256-entry palette at 8 bits; true colour at 8 bits for RGB.
PngLayout png_layout(const RunState& r, uint8_t bytes_per_pixel);

// Bytes of one stored row of `width` pixels.
size_t png_row_bytes(const PngLayout& l, uint16_t width);

// Stores the row (width pixels as the row source made them) in `out` (png_row_bytes long) as
// the layout asks.
void pack_png_row(const PngLayout& l, const uint8_t* row, uint16_t width, uint8_t* out);

// Writes the whole PNG output file from `rows`. An output that cannot be created ends the run
// with "Failed to open output file"; a failed write with "error writing output file"; the
// partial file stays on an abort or a failure in a later row.
void PNGEncode(RunState& r, const char* oname, RowSource& rows);

}  // namespace mav
