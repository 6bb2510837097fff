// PNG output: the palette and bit depth of the run, rows from the row source packed as the
// layout asks, and libspng's progressive encoder writing into the output file, which is
// checked when closed. Owns the encoder context and one packed row for the length of the writer.
#include "output/png_writer.h"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/fatal.h"
#include "output/gif_writer.h"
#include "output/tga_writer.h"
#include "run_state.h"

namespace mav {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

}  // namespace

bool is_png_name(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 4) return false;
  const char* e = name + n - 4;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return e[0] == '.' && lower(e[1]) == 'p' && lower(e[2]) == 'n' && lower(e[3]) == 'g';
}

bool makes_only_dots(const RunState& r) {
  // Smoothness averages the dots to every grey between black and white.
  return r.opt.map_file == 0 && r.opt.pattern_file == 0 && r.opt.color_back == 0 && r.opt.smooth <= 1;
}

PngLayout png_layout(const RunState& r, uint8_t bytes_per_pixel) {
  PngLayout l;
  if (bytes_per_pixel == 3) {
    l.color_type = 2;
    return l;
  }
  const bool dots = makes_only_dots(r);
  const size_t entries = dots ? 2 : 256;
  l.bit_depth = dots ? 1 : 8;
  for (size_t k = 0; k < entries; ++k) {
    const size_t i = dots ? k * 255 : k;
    l.palette.insert(l.palette.end(), r.palette.begin() + 3 * std::ptrdiff_t(i),
                     r.palette.begin() + 3 * std::ptrdiff_t(i + 1));
  }
  return l;
}

size_t png_row_bytes(const PngLayout& l, uint16_t width) {
  const size_t channels = l.color_type == 2 ? 3 : 1;
  return (size_t{width} * channels * l.bit_depth + 7) / 8;
}

void pack_png_row(const PngLayout& l, const uint8_t* row, uint16_t width, uint8_t* out) {
  if (l.bit_depth == 8) {
    std::memcpy(out, row, png_row_bytes(l, width));
    return;
  }
  // One bit a pixel, the first in the high bit: index 255 is entry 1.
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    unsigned b = 0;
    for (size_t k = 0; k < 8; ++k) b = b << 1 | (row[x + k] >> 7);
    *out++ = static_cast<uint8_t>(b);
  }
  if (x < width) {
    unsigned b = 0;
    for (size_t k = 0; k < 8; ++k) b = b << 1 | (x + k < width ? row[x + k] >> 7 : 0u);
    *out = static_cast<uint8_t>(b);
  }
}

void PNGEncode(RunState& r, const char* oname, RowSource& rows) {
  const int16_t width = rows.width, height = rows.height;
  // A PNG image has at least one row and one column.
  if (width <= 0 || height <= 0) error(r, "PNG output cannot hold an image of %d x %d\n", width, height);
  const PngLayout layout = png_layout(r, rows.bytes_per_pixel);
  OutputFile out(open_output_or_fail(r, oname));

  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) writeerr();
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = layout.bit_depth;
  ihdr.color_type = layout.color_type;
  spng_plte plte{};
  plte.n_entries = static_cast<uint32_t>(layout.palette.size() / 3);
  for (size_t k = 0; k < plte.n_entries; ++k) {
    plte.entries[k].red = layout.palette[3 * k];
    plte.entries[k].green = layout.palette[3 * k + 1];
    plte.entries[k].blue = layout.palette[3 * k + 2];
  }
  if (spng_set_png_file(ctx.get(), out.fp) != 0 || spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      (plte.n_entries > 0 && spng_set_plte(ctx.get(), &plte) != 0) ||
      spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
    writeerr();

  std::vector<uint8_t> packed(png_row_bytes(layout, static_cast<uint16_t>(width)));
  Row row;
  while (next_row(r, rows, row)) {
    pack_png_row(layout, row.bytes.data(), static_cast<uint16_t>(width), packed.data());
    const int e = spng_encode_row(ctx.get(), packed.data(), packed.size());
    // The last row finishes the file: the encoder then says the image has ended.
    if (e != 0 && !(e == SPNG_EOI && row.y == height - 1)) writeerr();
  }
  ctx.reset();
  // A failed write is never reported as success.
  if (!close_output(out)) writeerr();
}

}  // namespace mav
