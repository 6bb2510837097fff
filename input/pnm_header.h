// Netpbm headers (PBM, PGM, PPM and PAM) read from a stream, and the samples that follow them.
// Shared by every reader of Netpbm files; it prints nothing and ends nothing: the callers
// turn its results into their own messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace mav {

enum class PnmResult {
  ok,
  invalid,      // a header without a size, a maxval out of 1..65535, an unknown or mismatched tuple type
  unsupported,  // a bitmap: PBM (P1, P4) or a PAM of tuple type BLACKANDWHITE
  cut,          // the file ends inside the samples
  bad_sample,   // plain format: a sample that is not a decimal number
};

struct PnmHeader {
  int format = 0;      // the digit after "P": 1 to 7
  bool plain = false;  // samples written as decimal text (P1, P2, P3)
  uint32_t width = 0, height = 0;
  uint32_t channels = 0;  // samples per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  uint32_t maxval = 0;    // the largest sample value, 1 to 65535
  bool alpha = false;     // the last sample of each pixel is its opacity (0: transparent)
};

// True when the three bytes open a Netpbm file: "P", a digit 1 to 7, then white space or "#".
bool is_pnm_signature(const uint8_t* bytes);

// Reads a whole header from the stream's position at the "P"; leaves the stream at the first
// sample. Results: ok, invalid or unsupported (PBM is refused from its signature alone).
PnmResult read_pnm_header(std::FILE* f, PnmHeader& h);

// As read_pnm_header, for a stream whose "P" and digit (`format`, '1' to '7') are already read.
PnmResult read_pnm_header_rest(std::FILE* f, int format, PnmHeader& h);

// Bytes of one raw sample: 1 when maxval is below 256, else 2 (big-endian).
size_t pnm_sample_bytes(const PnmHeader& h);

// Reads the next `count` samples after the header into out[0..count-1]; a value above maxval
// is taken as maxval. Results: ok, cut (the file ended first) or bad_sample (plain format).
PnmResult read_pnm_samples(std::FILE* f, const PnmHeader& h, uint16_t* out, size_t count);

}  // namespace mav
