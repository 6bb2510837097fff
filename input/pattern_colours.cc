// The pattern's colours: the distinct colours of its pixels in order of first appearance when
// there are at most 256 of them, else 256 chosen by the program's own quantizer
// (input/quantize.h) and the pixels dithered onto them. Writes r.pat.indices and r.pat.palette.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/pattern_reader.h"
#include "input/quantize.h"
#include "run_state.h"

namespace mav {

namespace {

[[noreturn]] void no_memory(RunState& r) { error(r, "Failed to allocate memory for pattern file\n"); }

// The distinct colours met so far, in order of first appearance, at most 256, found through
// a small open-addressing table keyed by the colour 0xRRGGBB.
struct ColourTable {
  static constexpr size_t slots = 1024;
  uint32_t key[slots] = {};  // colour + 1; 0 is an empty slot
  uint8_t index[slots] = {};
  size_t count = 0;
  uint8_t rgb[3 * 256] = {};

  // The colour's index, entered when new; -1 when it would be the 257th colour.
  int find(uint32_t colour) {
    size_t at = (colour * 2654435761u) >> 22;
    for (;; at = (at + 1) % slots) {
      if (key[at] == colour + 1) return index[at];
      if (key[at] != 0) continue;
      if (count == 256) return -1;
      key[at] = colour + 1;
      index[at] = static_cast<uint8_t>(count);
      rgb[3 * count] = static_cast<uint8_t>(colour >> 16);
      rgb[3 * count + 1] = static_cast<uint8_t>(colour >> 8);
      rgb[3 * count + 2] = static_cast<uint8_t>(colour);
      return static_cast<int>(count++);
    }
  }
};

void take_palette(RunState& r, const uint8_t* rgb, size_t colours) { r.pat.palette.assign(rgb, rgb + 3 * colours); }

// More than 256 colours: the quantizer chooses 256, and the pixels are dithered onto them.
void quantize_colours(RunState& r, const uint8_t* rgb) {
  Pattern& p = r.pat;
  try {
    quantize(rgb, p.width, p.height, 256, p.palette, p.indices);
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
}

}  // namespace

void index_palette_colours(RunState& r, const Palette& palette) {
  ColourTable seen;
  int lut[256];
  for (int& k : lut) k = -1;
  for (uint8_t& k : r.pat.indices) {
    if (lut[k] < 0) {
      const uint8_t* c = palette.rgb + 3 * size_t{k};
      lut[k] = seen.find(uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
    }
    k = static_cast<uint8_t>(lut[k]);
  }
  take_palette(r, seen.rgb, seen.count);
}

void index_colours(RunState& r, const uint8_t* rgb) {
  Pattern& p = r.pat;
  const size_t n = size_t{p.width} * p.height;
  try {
    p.indices.assign(n, 0);
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
  ColourTable seen;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* c = rgb + 3 * i;
    int k = seen.find(uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
    if (k < 0) return quantize_colours(r, rgb);
    p.indices[i] = static_cast<uint8_t>(k);
  }
  take_palette(r, seen.rgb, seen.count);
}

}  // namespace mav
