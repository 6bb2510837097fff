// Depth map reader: a TGA (types 1, 2, 3 and their run-length encoded 9, 10, 11), GIF, PNG,
// Netpbm, JPEG, WebP, TIFF, OpenEXR or BMP depth map, told by its first bytes, read through its
// container's reader and turned into 16-bit depth samples by one rule (input/depth_samples.h),
// or a 3-D model drawn into depth samples: one header read with a depth range scan, then one
// row per call, top row first.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "input/container.h"
#include "input/depth_samples.h"
#include "input/gif_decoder.h"
#include "input/gif_file.h"
#include "input/pnm_header.h"
#include "input/tga_file.h"
#include "platform/files.h"

namespace mav {

struct RunState;

// The depth map reader's PNG part (input/depth_png.cc); libspng's types stay inside it.
struct PngInput;
struct PngInputFree {
  void operator()(PngInput* p) const;
};

// The depth map reader's part for the containers that libraries decode (input/depth_codec.cc).
struct CodecInput;
struct CodecInputFree {
  void operator()(CodecInput* p) const;
};

// The depth map reader's Netpbm part (input/depth_pnm.cc).
struct PnmInput {
  PnmHeader h;
  std::fpos_t first_sample{};     // where the samples begin
  std::vector<uint16_t> raw;      // one row of samples as stored, every channel
  std::vector<uint16_t> samples;  // the scan's row of depth samples
};

struct DepthMap {
  std::FILE* ifile = nullptr;
  Container container = Container::tga;
  uint16_t width = 0, height = 0;  // the image's size as read from its header
  int32_t row = 0;                 // rows delivered so far
  SampleRule rule;                 // how the pixels become samples

  // TGA: the header, the storage order, the pixel data and where it starts.
  TgaHeader tga;
  TgaOrder iorder;
  TgaPixels pixels;
  file_offset first_pixel = 0;
  std::vector<uint64_t> row_marks;            // run-length encoded, from the bottom: each row's place
  uint16_t wide[TgaPixels::block_size] = {};  // the scan's samples of one block
  std::vector<uint8_t> icmap;                 // TGA and GIF: the colour map as stored

  // GIF: the decoder, a run of decoded indices, and an interlaced image's indices.
  GifDecoder dec;
  uint8_t igifend = 0;  // the decoder has delivered its end code
  bool interlaced = false;
  uint8_t indices[4096] = {};
  GifInterlace interlace;
  std::vector<uint8_t> display;  // interlaced: one display row's indices

  std::unique_ptr<PngInput, PngInputFree> png;
  PnmInput pnm;

  // A 3-D model: its depth map, rendered whole.
  bool model = false;
  std::vector<uint16_t> rendered;
  std::unique_ptr<CodecInput, CodecInputFree> codec;
};

// Reads the header, scans the depth range into r.zmin/r.zmax, sets r.tag_match, writes the
// size, and leaves the file ready to deliver the top row.
void read_header_data(RunState& r, uint16_t* width, uint16_t* height);
// Fills r.depths[0..n-1] with the next row, top row first.
void read_data_line(RunState& r, int16_t n);
// The endings the depth map reader's parts share, each naming the depth map where the message
// has a name: "Error reading input file %s\n", "Premature EOF reading input file: %s\n", and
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

// The PNG and Netpbm parts: the header and the depth range scan of a depth map whose first
// bytes are `start`, the size written; then the next row into r.depths[0..n-1].
void png_depth_header(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height);
void png_depth_line(RunState& r, int16_t n);
void pnm_depth_header(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height);
void pnm_depth_line(RunState& r, int16_t n);
// The 3-D model part (input/depth_model.cc), for a file that no image reader takes: false when
// the file is not a model; else the model rendered at the run's model view, the size written
// and the depth range scanned. Then the next row into r.depths[0..n-1].
bool model_depth_header(RunState& r, uint16_t* width, uint16_t* height);
void model_depth_line(RunState& r, int16_t n);
// The same for the containers that libraries decode (JPEG, WebP, TIFF, OpenEXR, BMP).
void codec_depth_header(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height);
void codec_depth_line(RunState& r, int16_t n);

}  // namespace mav

namespace mav {

// The sample that the adaptive background replaces: 65535 when exactly one of tag_match and
// direction is set (a tagged or a negative image has its background at the top), else 0.
// Known before the depth range scan, so the scan can leave it out.
inline int32_t adaptive_oldval(int16_t tag_match, int16_t direction) {
  return ((tag_match != 0) != (direction != 0)) ? 65535 : 0;
}

// True when one of the picture readers takes a depth map whose file is these bytes: a file
// that none of them takes is tried as a 3-D model. (For the fuzz targets of the picture readers,
// which leave the model reader to its own target.)
bool picture_depth_map(const uint8_t* bytes, size_t n);

}  // namespace mav
