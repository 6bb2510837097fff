// The containers that a library decodes (JPEG, WebP, TIFF, OpenEXR, BMP), behind one interface
// for both readers (depth map and pattern): the picture's size from its header, then the form
// of its rows with their palette, then the rows top first, from the top again for a second
// pass; and the one rule that scales floating-point samples onto 16 bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "input/container.h"

namespace mav {

// Each library container's name in the messages ("JPEG") and the feature a build may leave out
// ("JPEG input").
const char* codec_name(Container c);
const char* codec_feature(Container c);

// What a row holds: samples of the form (8 bits, or 16 in the machine's order), or one
// floating-point value a pixel (as doubles) that float_sample makes 16-bit samples.
enum class CodecValues : uint8_t {
  samples,
  heights,    // larger is nearer: the smallest finite value gives 0, the largest 65535
  distances,  // smaller is nearer: the nearest finite value gives 65535, the farthest below 10^9 0
};

// A decoder of one library container reading one file.
class CodecReader {
 public:
  virtual ~CodecReader() = default;
  // Reads the header of f, from its start, and sets width and height; false with `why` set when
  // the file is refused. Decodes no pixels.
  virtual bool open(std::FILE* f) = 0;
  // Once the size is accepted: starts the pixels, and sets form, palette and values.
  virtual bool start() = 0;
  // The next row, top row first, into out: row_bytes() bytes; false with `why` set.
  virtual bool row(uint8_t* out) = 0;
  // Back to the top row for another pass; false with `why` set.
  virtual bool restart() = 0;
  // Bytes of one row as row() delivers it.
  size_t row_bytes() const;

  uint32_t width = 0, height = 0;
  PixelForm form;
  Palette palette;
  CodecValues values = CodecValues::samples;
  std::string why;      // the library's reason for the last failure
  bool memory = false;  // that failure was memory that could not be had
  // Another pass costs no more than reading a copy of the rows: the decoder holds the whole
  // picture, or the file stores the rows uncompressed.
  bool rereads_cheaply = false;

 protected:
  // Records a failure (`no_memory`: for want of memory) and gives false, for the readers to return.
  bool fail(const char* reason, bool no_memory = false) {
    why = reason;
    memory = no_memory;
    return false;
  }
};

// A decoder for the container c; ends the run with "<feature> is not built into this mav" when
// this build has no library for it.
std::unique_ptr<CodecReader> make_codec_reader(Container c);

// The ends of the finite values that float_sample maps onto 0 and 65535.
struct FloatRange {
  double lo = 0, hi = 0;
  bool any = false;    // a value in the range was met
  bool other = false;  // a value outside it (non-finite, or a distance at or beyond 10^9) was met
};
// Takes n values into the range.
void take_values(FloatRange& range, CodecValues kind, const double* v, size_t n);
// The 16-bit samples of n values, scaled linearly from the range's ends, rint((v - lo) x
// 65535 / (hi - lo)) for heights and rint((hi - v) x 65535 / (hi - lo)) for distances (a flat
// range gives 65535); values outside it give 0, the farthest.
void float_samples(const FloatRange& range, CodecValues kind, const double* v, size_t n, uint16_t* out);

}  // namespace mav
