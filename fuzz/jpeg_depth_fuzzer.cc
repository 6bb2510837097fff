// Fuzz target: JPEG depth maps and patterns (libjpeg-turbo); the target supplies FF D8 FF.
// The input's first byte picks the depth map's options; the rest follows the signature.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mav::fuzz::read_codec_file({0xFF, 0xD8, 0xFF}, data, size);
  return 0;
}
