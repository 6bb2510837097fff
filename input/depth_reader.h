// Depth map reader: TGA (types 1, 2, 3), GIF, PNG and Netpbm depth maps turned into 16-bit
// depth samples, one header read with a depth range scan, then one row per call, top row first.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "input/gif_decoder.h"
#include "input/png_reader.h"
#include "input/pnm_reader.h"
#include "input/tga_file.h"
#include "platform/files.h"

namespace mav {

struct RunState;

struct DepthMap {
  std::FILE* ifile = nullptr;
  int16_t intype = 0;  // 1 GIF, 0 TGA, 2 PNG, 3 Netpbm
  uint16_t ftype = 0;  // TGA image type
  uint16_t idlen = 0;
  uint8_t idbuf[256] = {};
  uint16_t icmlen = 0, icmsize = 0;
  uint16_t icmfirst = 0;  // TGA: the index of the colour map's first entry
  std::vector<uint8_t> icmap;
  uint16_t ipsize = 0;
  TgaOrder iorder;  // TGA: the order of the stored rows and of each row's pixels
  uint8_t igifend = 0;
  GifDecoder dec;

  uint16_t width = 0, height = 0;  // the image's size as read from its header
  file_offset first_pixel = 0;     // TGA: file offset of the first stored pixel
  int32_t row = 0;                 // rows delivered so far
  bool interlaced = false;         // GIF image stored in interlace order
  std::vector<uint8_t> indices;    // interlaced GIF: colour indices in stored order
  // The sample of each value of a one-byte pixel (a GIF colour index, a TGA type 1 or 3
  // byte), negative image applied, made with the header; `row_sample` the same after the
  // adaptive background, made once at the first row. `changed` is the one byte value whose
  // row sample differs (-1: none).
  uint16_t sample[256] = {};
  uint16_t row_sample[256] = {};
  int16_t changed = -1;
  bool rows_ready = false;
  // TGA: the block that pixel bytes are read through.
  static constexpr size_t block_size = 12288;  // whole 1-, 2- and 3-byte pixels
  uint8_t block[block_size] = {};
  std::unique_ptr<PngInput, PngInputFree> png;  // PNG: the decoder
  PnmInput pnm;                                 // Netpbm: header and row
};

// Reads the header, scans the depth range into r.zmin/r.zmax, sets r.tag_match, writes the
// size, and leaves the file ready to deliver the top row.
void read_header_data(RunState& r, uint16_t* width, uint16_t* height);
// Fills r.depths[0..n-1] with the next row, top row first.
void read_data_line(RunState& r, int16_t n);
// The endings the depth map readers share, each naming the depth map where the message has a
// name: "Error reading input file %s\n", "Premature EOF reading input file: %s\n", and
// "Failed to allocate memory for interlaced image\n".
[[noreturn]] void depth_read_failed(RunState& r);
[[noreturn]] void depth_cut_short(RunState& r);
[[noreturn]] void interlaced_too_large(RunState& r);
// Ends the run with the size message when the image is wider or taller than 32767 pixels.
void check_depth_size(RunState& r, uint32_t width, uint32_t height);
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
