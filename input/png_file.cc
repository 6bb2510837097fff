// The decoder settings and header check shared by the PNG depth map and pattern readers.
#include "input/png_file.h"

#include <zlib.h>

#include <cstddef>

namespace mav {

namespace {

// The most that the ancillary chunks of one file may hold, in bytes.
constexpr size_t ancillary_limit = size_t{64} << 20;

}  // namespace

int configure_png_decoder(spng_ctx* ctx, spng_rw_fn* read, void* user) {
  int e = spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // The decoder keeps the ancillary chunks it knows, compressed text inflated, though they
  // play no part: a bound on what it holds keeps a small file from asking for gigabytes.
  if (e == 0) e = spng_set_chunk_limits(ctx, ancillary_limit, ancillary_limit);
  if (e == 0) e = spng_set_png_stream(ctx, read, user);
  return e;
}

bool png_header_crc_ok(const uint8_t* head) { return crc32(0, head + 12, 17) == be32(head + 29); }

}  // namespace mav
