// Fuzz target: the depth map reader on GIF depth maps: "GIF" and then any bytes, so every
// input exercises the GIF header, block loop, LZW decoder, scan and rows (interlaced too).
#include "fuzz/depth_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes{'G', 'I', 'F'};
  bytes.insert(bytes.end(), data, data + size);
  mav::fuzz::read_depth_map(std::move(bytes), size > 0 ? data[0] : 0);
  return 0;
}
