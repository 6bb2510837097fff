// The rendered depth map as a 16-bit grey PNG (libspng).
#include <spng.h>

#include <cstdio>
#include <memory>

#include "model/model.h"

namespace mav {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

}  // namespace

bool write_depth_png(const char* path, const uint16_t* depth, int width, int height) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = false;
  {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 16;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    ok = ctx && spng_set_png_file(ctx.get(), f) == 0 && spng_set_ihdr(ctx.get(), &ihdr) == 0 &&
         spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
    // The encoder takes 16-bit samples in the machine's byte order and stores them high byte first.
    for (int y = 0; ok && y < height; ++y) {
      const int e = spng_encode_row(ctx.get(), depth + size_t(y) * size_t(width), 2 * size_t(width));
      ok = e == 0 || (e == SPNG_EOI && y == height - 1);
    }
  }
  const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
  return std::fclose(f) == 0 && ok && flushed;
}

}  // namespace mav
