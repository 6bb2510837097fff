// PNG depth maps through libspng's progressive decoder: the header, one decoding pass for the
// depth range, then a second pass from the start of the file, one row per call. An interlaced
// image is held as 16-bit samples, in the order the passes deliver them.
#pragma once
#include <cstdint>

namespace mav {

struct RunState;

// The decoder state of a PNG depth map; libspng's types stay inside the reader.
struct PngInput;
struct PngInputFree {
  void operator()(PngInput* p) const;
};

// The four bytes that open every PNG file: 0x89 and "PNG".
inline constexpr uint8_t png_start[4] = {0x89, 'P', 'N', 'G'};

// Reads a PNG depth map whose first four bytes (png_start) are already read from r.in.ifile:
// checks the header, scans the depth range into r.zmin/r.zmax, writes the size, and makes
// the rows ready from the top. A damaged file ends the run with the decoder's reason.
void read_png_header(RunState& r, uint16_t* width, uint16_t* height);

// Fills r.depths[0..n-1] with the next row of the PNG depth map (negative image and adaptive
// background applied).
void read_png_line(RunState& r, int16_t n);

}  // namespace mav
