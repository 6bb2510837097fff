// The TGA container for both TGA readers (depth map and pattern): the 18-byte header, the
// colour map's size and the colours of its entries, the order in which the image descriptor
// says the pixels are stored, and the pixel data read a block of whole pixels at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "input/container.h"

namespace mav {

// The storage order of a TGA image (image descriptor bits 5 and 4): rows from the bottom
// unless bit 5 is set, and each row's pixels from the left unless bit 4 is set.
struct TgaOrder {
  bool from_top = false, from_right = false;
};
inline TgaOrder tga_order(uint8_t descriptor) { return {(descriptor & 0x20) != 0, (descriptor & 0x10) != 0}; }

// Where the k-th of n rows, or of a row's pixels, goes from storage order to display order
// (top row first, each row from the left), and back: the same place unless stored reversed.
inline size_t tga_place(size_t k, size_t n, bool reversed) { return reversed ? n - 1 - k : k; }

// The colour map entry that pixel index k takes from a map of `length` entries whose first
// entry has the index `first` (header bytes 3-4); -1 when the map holds none for it.
inline int32_t tga_map_entry(uint32_t k, uint16_t first, uint16_t length) {
  return k >= first && k - first < length ? static_cast<int32_t>(k - first) : -1;
}

// The fields of the header, little-endian in the file.
struct TgaHeader {
  uint8_t id_length = 0, map_type = 0, type = 0;
  uint16_t map_first = 0, map_length = 0;
  uint8_t map_bits = 0;
  uint16_t width = 0, height = 0;
  uint8_t bits = 0, descriptor = 0;
};

// Reads the header, whose first `start.have` bytes are already read; false when the file ends
// first.
bool read_tga_header(std::FILE* f, const FileStart& start, TgaHeader& h);

// Bytes of a stored colour (a pixel or a colour map entry) of `bits` bits.
inline size_t tga_bytes(uint8_t bits) { return (bits + 7u) / 8u; }

// Bytes of the colour map that follows the ID field: map_length entries.
inline size_t tga_map_bytes(const TgaHeader& h) { return tga_bytes(h.map_bits) * h.map_length; }

// Red, green and blue of one stored colour of `bits` bits: 15 and 16 bits as 5-5-5, each
// channel scaled to 0..255 rounding down, as other TGA readers do; 24 and 32 bits stored blue
// first.
void tga_colour(const uint8_t* s, uint8_t bits, uint8_t* rgb);

// The palette of a colour-mapped image from its map (tga_map_bytes(h) bytes): pixel index k
// takes entry k - first.
void tga_palette(const TgaHeader& h, const uint8_t* map, Palette& p);

// The pixel data, read through a block of whole pixels of 1 to 4 bytes.
struct TgaPixels {
  std::FILE* f = nullptr;
  size_t pixel_bytes = 1;
  static constexpr size_t block_size = 12288;  // whole 1-, 2-, 3- and 4-byte pixels
  uint8_t block[block_size] = {};
};

// Hands the next `count` stored pixels, in file order, to f(pixels, k): k whole pixels at a
// time. False when the file ends first.
template <class F>
bool read_tga_pixels(TgaPixels& t, size_t count, F f) {
  const size_t per_block = TgaPixels::block_size / t.pixel_bytes;
  while (count > 0) {
    const size_t k = count < per_block ? count : per_block;
    if (!read_exact(t.f, t.block, k * t.pixel_bytes)) return false;
    f(static_cast<const uint8_t*>(t.block), k);
    count -= k;
  }
  return true;
}

}  // namespace mav
