// Pattern reader: a GIF, PNG, TGA or PNM picture of any size read whole through its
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

}  // namespace mav
