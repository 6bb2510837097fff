// Fuzz target: OpenEXR depth maps and patterns (OpenEXR's core library); the target supplies 76 2F 31 01.
// The input's first byte picks the depth map's options; the rest follows the signature.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mav::fuzz::read_codec_file({0x76, 0x2F, 0x31, 0x01}, data, size);
  return 0;
}
