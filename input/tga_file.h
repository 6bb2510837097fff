// The TGA container for both TGA readers (depth map and pattern): the 18-byte header, the
// colour map's size and the colours of its entries, the order in which the image descriptor
// says the pixels are stored, and the pixel data read a block of whole pixels at a time
// (run-length encoded data decoded on the way).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "input/container.h"
#include "platform/files.h"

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

// TGA image types: 1 colour-mapped, 2 true colour, 3 grey; 9, 10 and 11 the same run-length
// encoded.
inline bool tga_rle(uint8_t type) { return (type & 8) != 0; }
inline uint8_t tga_plain_type(uint8_t type) { return static_cast<uint8_t>(type & ~8u); }
// The types and pixel sizes a depth map may have: colour-mapped at 8 bits, true colour at 16,
// 24 or 32, grey at 8, each run-length encoded or not.
inline bool tga_depth_kind(uint8_t type, uint8_t bits) {
  const uint8_t plain = tga_plain_type(type);
  return (plain == 1 && bits == 8) || (plain == 2 && (bits == 16 || bits == 24 || bits == 32)) ||
         (plain == 3 && bits == 8);
}

// The pixel data, read through a block of whole pixels of 1 to 4 bytes. Run-length encoded
// data is decoded on the way: packets of 1 to 128 pixels, a run of one stored pixel or that
// many stored pixels, which may go on from one row into the next but never past the image.
struct TgaPixels {
  std::FILE* f = nullptr;
  size_t pixel_bytes = 1;
  bool rle = false;
  // Run-length encoded data: the pixels of the image from the next packet on, the file offset
  // of the next byte, and the packet being read.
  uint64_t image_left = 0;
  file_offset next = 0, packet_at = 0;
  uint8_t packet_size = 0, packet_left = 0;
  bool repeat = false;
  uint8_t value[4] = {};
  uint8_t in[4096] = {};  // the packets are read through this, `in_end` bytes held, `in_at` on
  size_t in_at = 0, in_end = 0;
  static constexpr size_t block_size = 12288;  // whole 1-, 2-, 3- and 4-byte pixels
  uint8_t block[block_size] = {};
};

// How reading pixel data ended: every pixel read, the file ended first, or run-length encoded
// data that is damaged (a packet past the image's last pixel) or cannot be gone back to.
enum class TgaRead { ok, cut, damaged };

// Starts run-length decoding at file offset `at`, where the packets of `pixels` pixels begin
// (the file is there already, nothing read ahead).
void start_tga_rle(TgaPixels& t, file_offset at, uint64_t pixels);

// Decodes the next k pixels into t.block (k * t.pixel_bytes <= block_size).
TgaRead decode_tga_rle(TgaPixels& t, size_t k);

// Where the next pixel of run-length encoded data lies, as one number: the file offset of its
// packet times 128, plus the pixels of that packet before it.
inline uint64_t tga_rle_mark(const TgaPixels& t) {
  if (t.packet_left == 0) return static_cast<uint64_t>(t.next) * 128;
  return static_cast<uint64_t>(t.packet_at) * 128 + uint64_t{t.packet_size} - t.packet_left;
}

// Goes back to a place tga_rle_mark gave, with `pixels` pixels of the image from there on.
TgaRead resume_tga_rle(TgaPixels& t, uint64_t mark, uint64_t pixels);

// Hands the next `count` stored pixels, in file order, to f(pixels, k): k whole pixels at a
// time.
template <class F>
TgaRead read_tga_pixels(TgaPixels& t, size_t count, F f) {
  const size_t per_block = TgaPixels::block_size / t.pixel_bytes;
  while (count > 0) {
    const size_t k = count < per_block ? count : per_block;
    if (t.rle) {
      const TgaRead got = decode_tga_rle(t, k);
      if (got != TgaRead::ok) return got;
    } else if (!read_exact(t.f, t.block, k * t.pixel_bytes)) {
      return TgaRead::cut;
    }
    f(static_cast<const uint8_t*>(t.block), k);
    count -= k;
  }
  return TgaRead::ok;
}

}  // namespace mav
