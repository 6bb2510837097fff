// Colour quantizer for pictures of more than 256 colours: Wu's variance-minimising cuts of a
// histogram at 6 bits a channel, k-means passes over its cells, then serpentine Floyd-Steinberg
// error diffusion onto the palette. Integer arithmetic only, so every machine, and the browser,
// gives the same palette and pixels. Owns no state beyond each call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mav {

// At most `colours` (1 to 256) colours, as red, green, blue bytes, chosen for `count` pixels of
// red, green, blue bytes: the mean colours of Wu's boxes, moved by k-means towards the pixels
// nearest to each. Fewer when the histogram has fewer cells. Throws std::bad_alloc.
std::vector<uint8_t> choose_palette(const uint8_t* rgb, size_t count, size_t colours);

// The index of the entry of `palette` (red, green, blue; 1 to 256 entries) nearest to the colour
// in squared red, green, blue distance, the lowest index of equals, for every query.
class NearestEntry {
 public:
  explicit NearestEntry(const std::vector<uint8_t>& palette);
  uint8_t find(int r, int g, int b, uint8_t guess = 0);

 private:
  // The candidates of one cell of 16 x 16 x 16 levels, built on first use: the entries that can
  // be nearest to a colour of the cell, by their least distance to the cell.
  void build(size_t cell);
  int32_t distance(size_t k, int32_t r, int32_t g, int32_t b) const {
    return (red_[k] - r) * (red_[k] - r) + (green_[k] - g) * (green_[k] - g) + (blue_[k] - b) * (blue_[k] - b);
  }
  size_t n_;
  int32_t red_[256], green_[256], blue_[256];
  int32_t clear_[256];           // the squared distance from each entry to the nearest other one
  std::vector<uint32_t> start_;  // per cell: 1 + the first candidate's place in pool_; 0: not built
  std::vector<uint32_t> pool_;   // a cell's candidates as least distance << 8 | entry, the last 0x...FF
};

// `width` x `height` pixels (red, green, blue bytes, rows from the top) diffused onto `palette`
// into `indices`; then the palette is reordered to the order of first appearance in the
// indices, and entries no pixel uses are dropped. Throws std::bad_alloc.
void dither_to_palette(const uint8_t* rgb, size_t width, size_t height, std::vector<uint8_t>& palette,
                       std::vector<uint8_t>& indices);

// choose_palette, then dither_to_palette: at most `colours` colours for the picture.
void quantize(const uint8_t* rgb, size_t width, size_t height, size_t colours, std::vector<uint8_t>& palette,
              std::vector<uint8_t>& indices);

}  // namespace mav
