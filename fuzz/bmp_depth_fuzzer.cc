// Fuzz target: BMP depth maps and patterns (stb_image); the target supplies "BM".
// The input's first byte picks the depth map's options; the rest follows the signature.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mav::fuzz::read_codec_file({'B', 'M'}, data, size);
  return 0;
}
