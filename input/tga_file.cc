// The TGA container shared by the depth map and pattern readers.
#include "input/tga_file.h"

#include <cstring>

namespace mav {

bool read_tga_header(std::FILE* f, const FileStart& start, TgaHeader& h) {
  uint8_t b[18];
  // The bytes already taken from the stream come first and only the rest is read: with 3 held, 15
  // more. On a short read `h` is left unchanged.
  const size_t known = start.have < sizeof b ? start.have : sizeof b;
  std::memcpy(b, start.bytes, known);
  if (!read_exact(f, b + known, sizeof b - known)) return false;
  h.id_length = b[0];
  h.map_type = b[1];
  h.type = b[2];
  h.map_first = le16(b + 3);
  h.map_length = le16(b + 5);
  h.map_bits = b[7];
  h.width = le16(b + 12);
  h.height = le16(b + 14);
  h.bits = b[16];
  h.descriptor = b[17];
  return true;
}

void tga_colour(const uint8_t* s, uint8_t bits, uint8_t* rgb) {
  if (bits == 15 || bits == 16) {
    unsigned v = le16(s);
    // Widens 0..31 to 0..255, rounding down: 31 gives 255, 16 gives 131. The top bit of the 16 is
    // ignored.
    auto five = [](unsigned c) { return static_cast<uint8_t>(c * 255 / 31); };
    rgb[0] = five((v >> 10) & 31);
    rgb[1] = five((v >> 5) & 31);
    rgb[2] = five(v & 31);
  } else {
    // Stored as blue, green, red; a fourth byte, if there is one, is not read.
    rgb[0] = s[2];
    rgb[1] = s[1];
    rgb[2] = s[0];
  }
}

void tga_palette(const TgaHeader& h, const uint8_t* map, Palette& p) {
  const size_t entry = tga_bytes(h.map_bits);
  for (uint32_t k = 0; k < 256; ++k) {
    // A negative place marks an index the map does not hold: its `held` is false and its colour
    // stays unwritten.
    const int32_t e = tga_map_entry(k, h.map_first, h.map_length);
    p.held[k] = e >= 0;
    if (e >= 0) tga_colour(map + static_cast<size_t>(e) * entry, h.map_bits, p.rgb + 3 * k);
  }
}

}  // namespace mav
