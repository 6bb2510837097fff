// What the two PNG readers (depth map and pattern) ask of libspng alike: the decoder's
// checks and bounds, and the header CRC that libspng leaves until it reads on.
#pragma once
#include <spng.h>

#include <cstdint>

namespace mav {

// A big-endian 32-bit field.
inline uint32_t be32(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Sets up a fresh decoder to read through `read` with `user`: a bad CRC is damage in every
// chunk, ancillary ones included, and what the ancillary chunks may hold is bounded. Returns 0
// or libspng's error.
int configure_png_decoder(spng_ctx* ctx, spng_rw_fn* read, void* user);

// The signature and IHDR chunk as the file's first 33 bytes: true when the chunk's CRC is right.
bool png_header_crc_ok(const uint8_t* head);

}  // namespace mav
