// Fuzz target: the depth map reader on Netpbm depth maps. The first byte picks the negative
// image (bit 0) and the adaptive background (bit 1); the rest is the file.
#include "fuzz/depth_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  mav::fuzz::read_depth_map(std::vector<uint8_t>(data + 1, data + size), data[0]);
  return 0;
}
