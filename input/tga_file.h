// What the two TGA readers (depth map and pattern) agree on: the order in which the image
// descriptor says the pixels are stored, and which colour map entry a pixel index takes.
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace mav
