// Fuzz target: the depth map reader on PNG depth maps. The first byte picks the negative image
// (bit 0), the adaptive background (bit 1) and whether every chunk's CRC is remade (bit 2,
// so that changed chunks reach the decoder instead of failing their checksum); the rest is
// the file after its first four bytes, which the target supplies.
#include <zlib.h>

#include "fuzz/depth_fuzz.h"
#include "input/container.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void remake_crcs(std::vector<uint8_t>& b) {
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t n = be32(&b[at]);
    if (n > b.size() - at - 12) return;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &b[at + 4], static_cast<uInt>(n + 4)));
    for (int k = 0; k < 4; ++k) b[at + 8 + n + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    at += 12 + n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(std::begin(mav::png_start), std::end(mav::png_start));
  bytes.insert(bytes.end(), data + 1, data + size);
  if (data[0] & 4) remake_crcs(bytes);
  mav::fuzz::read_depth_map(std::move(bytes), data[0]);
  return 0;
}
