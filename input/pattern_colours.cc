// The pattern's colours: the distinct colours of its pixels in order of first appearance when
// there are at most 256 of them, else 256 chosen by libimagequant and the pixels dithered onto
// them (Floyd-Steinberg). Writes r.pat.indices and r.pat.palette.
#include <libimagequant.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/pattern_reader.h"
#include "run_state.h"

#ifdef MAV_OPENMP
// libimagequant runs its loops on OpenMP threads. On a machine shared with other work, idle
// threads spinning at each barrier cost more than they bring; one thread keeps the time steady.
extern "C" void omp_set_num_threads(int);
#endif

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

// Rows of the quantizer's input made on request from the red, green, blue pixels.
struct QuantSource {
  const uint8_t* rgb;
  size_t width;
};

void quant_row(liq_color row_out[], int row, int row_width, void* user) {
  const QuantSource& s = *static_cast<const QuantSource*>(user);
  const uint8_t* p = s.rgb + static_cast<size_t>(row) * s.width * 3;
  for (int x = 0; x < row_width; ++x, p += 3) row_out[x] = liq_color{p[0], p[1], p[2], 255};
}

struct LiqFree {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
  void operator()(liq_image* i) const { liq_image_destroy(i); }
  void operator()(liq_result* q) const { liq_result_destroy(q); }
};

// The palette entry nearest to a colour (squared distance in red, green, blue; the first of
// equals), cached for each cell of 4 x 4 x 4 levels from the cell's centre.
struct NearestColour {
  // The palette a channel at a time; missing entries lie too far away to be chosen (and near
  // enough that a distance times 256 fits in 32 bits).
  int32_t red[256], green[256], blue[256];
  std::vector<int16_t> cache = std::vector<int16_t>(size_t{1} << 18, int16_t{-1});

  explicit NearestColour(const std::vector<uint8_t>& palette) {
    for (size_t k = 0; k < 256; ++k) {
      const bool present = 3 * k < palette.size();
      red[k] = present ? palette[3 * k] : 1000;
      green[k] = present ? palette[3 * k + 1] : 1000;
      blue[k] = present ? palette[3 * k + 2] : 1000;
    }
  }

  uint8_t find(int r, int g, int b) {
    const size_t cell = size_t(r >> 2) << 12 | size_t(g >> 2) << 6 | size_t(b >> 2);
    if (cache[cell] < 0) {
      const int32_t cr = (r & ~3) + 2, cg = (g & ~3) + 2, cb = (b & ~3) + 2;
      // The distance times 256 plus the entry: the smallest is the nearest entry, the first
      // of equals (distances stay below 2^23, so it fits).
      int32_t best = INT32_MAX;
      for (int32_t k = 0; k < 256; ++k) {
        const int32_t d =
            (red[k] - cr) * (red[k] - cr) + (green[k] - cg) * (green[k] - cg) + (blue[k] - cb) * (blue[k] - cb);
        best = std::min(best, d * 256 + k);
      }
      cache[cell] = static_cast<int16_t>(best & 255);
    }
    return static_cast<uint8_t>(cache[cell]);
  }
};

// Floyd-Steinberg error diffusion of the pixels onto the palette, rows from the top.
void dither(RunState& r, const uint8_t* rgb) {
  Pattern& p = r.pat;
  NearestColour nearest(p.palette);
  const size_t w = p.width;
  // The errors carried to this row and the next, per channel, with a guard pixel at each end.
  std::vector<int> here(3 * (w + 2), 0), next(3 * (w + 2), 0);
  for (size_t y = 0; y < p.height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* px = rgb + 3 * (y * w + x);
      int v[3];
      for (size_t c = 0; c < 3; ++c) v[c] = std::clamp(px[c] + here[3 * (x + 1) + c] / 16, 0, 255);
      const uint8_t k = nearest.find(v[0], v[1], v[2]);
      p.indices[y * w + x] = k;
      for (size_t c = 0; c < 3; ++c) {
        const int e = v[c] - p.palette[3 * size_t{k} + c];
        here[3 * (x + 2) + c] += 7 * e;
        next[3 * x + c] += 3 * e;
        next[3 * (x + 1) + c] += 5 * e;
        next[3 * (x + 2) + c] += e;
      }
    }
    std::swap(here, next);
  }
}

// More than 256 colours: the quantizer chooses 256, and the pixels are dithered onto them.
void quantize_colours(RunState& r, const uint8_t* rgb) {
  Pattern& p = r.pat;
  QuantSource src{rgb, p.width};
  std::unique_ptr<liq_attr, LiqFree> attr(liq_attr_create());
  if (!attr) no_memory(r);
  liq_set_max_colors(attr.get(), 256);
  liq_set_speed(attr.get(), pattern_quantizer_speed);
#ifdef MAV_OPENMP
  omp_set_num_threads(1);
#endif
  std::unique_ptr<liq_image, LiqFree> image(
      liq_image_create_custom(attr.get(), quant_row, &src, int{p.width}, int{p.height}, 0.0));
  if (!image) no_memory(r);
  liq_result* made = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &made) != LIQ_OK) no_memory(r);
  std::unique_ptr<liq_result, LiqFree> result(made);
  const liq_palette* pal = liq_get_palette(result.get());
  p.palette.clear();
  for (unsigned i = 0; i < pal->count && i < 256; ++i)
    p.palette.insert(p.palette.end(), {pal->entries[i].r, pal->entries[i].g, pal->entries[i].b});
  try {
    dither(r, rgb);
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
