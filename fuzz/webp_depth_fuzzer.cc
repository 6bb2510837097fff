// Fuzz target: WebP depth maps and patterns (libwebp); the target supplies "RIFF".
// The input's first byte picks the depth map's options; the rest follows the signature.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mav::fuzz::read_codec_file({'R', 'I', 'F', 'F'}, data, size);
  return 0;
}
