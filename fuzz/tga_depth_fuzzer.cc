// Fuzz target: the depth map reader on any bytes read as a depth map (TGA unless it starts
// with "GIF"): header, depth range scan, then the rows, as a run reads them.
#include "fuzz/depth_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mav::fuzz::read_depth_map(std::vector<uint8_t>(data, data + size), size > 0 ? data[0] : 0);
  return 0;
}
