// Depth map reader: TGA (types 1, 2, 3) and GIF depth maps turned into 16-bit depth samples,
// one header read with a depth range scan, then one row per call, top row first.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "input/gif_decoder.h"
#include "input/png_reader.h"
#include "input/pnm_reader.h"

namespace mav {

struct RunState;

struct DepthMap {
  std::FILE* ifile = nullptr;
  int16_t intype = 0;      // 1 GIF, 0 TGA, 2 PNG, 3 Netpbm
  uint16_t ftype = 0;      // TGA image type
  uint16_t idlen = 0;
  uint8_t idbuf[256] = {};
  uint16_t icmlen = 0, icmsize = 0;
  std::vector<uint8_t> icmap;
  uint16_t ipsize = 0;
  uint16_t iorient = 0;    // TGA descriptor bit 5 (0 or 0x20)
  uint8_t igifend = 0;
  GifDecoder dec;

  uint16_t width = 0, height = 0;  // the image's size as read from its header
  off_t first_pixel = 0;           // TGA: file offset of the first stored pixel
  int32_t row = 0;                 // rows delivered so far
  bool interlaced = false;         // GIF image stored in interlace order
  bool keep_indices = false;       // the scan is filling `indices`
  std::vector<uint8_t> indices;    // interlaced GIF: colour indices in stored order
  // TGA: the sample of each byte value of a one-byte pixel (types 1 and 3), negative image
  // applied, and the block that pixel bytes are read through.
  uint16_t byte_sample[256] = {};
  static constexpr size_t block_size = 12288;  // whole 1-, 2- and 3-byte pixels
  uint8_t block[block_size] = {};
  std::unique_ptr<PngInput, PngInputFree> png;  // PNG: the decoder
  PnmInput pnm;                                 // Netpbm: header and row
};

// Reads the header, scans the depth range into r.zmin/r.zmax, sets r.tag_match, writes the
// size, and leaves the file ready to deliver the top row.
void read_header_data(RunState& r, uint16_t* width, uint16_t* height);
// Reads a colour map of `bytes` bytes from `f` into `map`, one byte at a time, as both readers
// store theirs; ends the run when it cannot be allocated or the file ends inside it.
void read_color_map(RunState& r, std::FILE* f, std::vector<uint8_t>& map, size_t bytes);
// The GIF block loop of both readers up to the first image: extensions are skipped; true at
// the image separator, false at the trailer. The file ending inside an extension ends the run
// with `cut` (a format with one %s, given `name`), any other byte with the unknown-byte message.
bool find_gif_image(RunState& r, std::FILE* f, const char* cut, const char* name);
// One sample in file order (GIF: the end code with igifend set when the image ends).
uint16_t get_value(RunState& r);
// Fills r.depths[0..n-1] with the next row, top row first.
void read_data_line(RunState& r, int16_t n);
// Takes n samples into the depth range r.zmin/r.zmax, leaving out the adaptive background's.
void scan_samples(RunState& r, const uint16_t* s, size_t n);
// The adaptive background substitution on n samples of a row.
void adapt_samples(const RunState& r, uint16_t* s, size_t n);

}  // namespace mav

namespace mav {

// The sample that the adaptive background replaces: 65535 when exactly one of tag_match and
// direction is set (a tagged or a negative image has its background at the top), else 0.
// Known before the depth range scan, so the scan can leave it out.
inline int32_t adaptive_oldval(int16_t tag_match, int16_t direction) {
  return ((tag_match != 0) != (direction != 0)) ? 65535 : 0;
}

}  // namespace mav
