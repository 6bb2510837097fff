// Pattern reader: a GIF, PNG, TGA, PNM, JPEG, WebP, TIFF, OpenEXR or BMP picture of any size read
// whole through its
// container's reader into colour indices, one byte per pixel with rows from the top, and a
// palette of at most 256 colours, for the seed rows to repeat across and down the stereogram.
// Owns r.pat.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/container.h"

namespace mav {

struct RunState;

struct Pattern {
  std::FILE* pfile = nullptr;
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> indices;  // width x height colour indices, rows from the top
  std::vector<uint8_t> palette;  // red, green, blue of each colour; at most 256 colours
  uint16_t row = 0;              // the pattern row that the next seed row starts from
};

// Reads the whole pattern from r.pat.pfile (named r.opt.pname) into r.pat. Every failure ends
// the run: an unknown format, a damaged or cut file, a side above 32767, no memory for it.
void read_pattern(RunState& r);

// Gives r.pat its indices and palette from width x height pixels of red, green and blue bytes
// (rows from the top): the distinct colours in order of first appearance when there are at
// most 256 of them, else 256 colours chosen by the quantizer, dithered. r.pat.width and
// r.pat.height are already set.
void index_colours(RunState& r, const uint8_t* rgb);

// Gives r.pat its palette from r.pat.indices, pixels that are indices into `palette`: the
// distinct colours in order of first appearance, each pixel renumbered to its colour's place.
void index_palette_colours(RunState& r, const Palette& palette);

// The indices of n pixels of red, green and blue bytes into `palette`, made of their distinct
// colours in order of first appearance; false when there are more than 256.
bool distinct_colours(const uint8_t* rgb, size_t n, uint8_t* indices, Palette& palette);

// Red, green and blue bytes of n pixels of a row of the form f (red, green and blue in that
// order for colour), as a PNG's pixels become the pattern's colours: indices through `palette`,
// grey levels of fewer than 8 bits widened, 16-bit samples by their high byte, alpha dropped.
void form_colours(const PixelForm& f, const Palette& palette, const uint8_t* in, size_t n, uint8_t* rgb);

}  // namespace mav
