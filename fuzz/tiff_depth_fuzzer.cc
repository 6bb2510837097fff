// Fuzz target: TIFF depth maps and patterns (libtiff). The input's first byte picks the depth
// map's options and (bit 7) the byte order, whose signature the target supplies.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool big = (data[0] & 0x80) != 0;
  mav::fuzz::read_codec_file(big ? std::vector<uint8_t>{'M', 'M', 0, '*'} : std::vector<uint8_t>{'I', 'I', '*', 0},
                             data, size);
  return 0;
}
