// Netpbm depth maps (PGM, PPM and PAM; PBM is refused) read by the program's own reader:
// the header, one pass over the samples for the depth range, then one row per call after
// returning to the first sample.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/pnm_header.h"

namespace mav {

struct RunState;

struct PnmInput {
  PnmHeader h;
  std::fpos_t first_sample{};   // where the samples begin
  std::vector<uint16_t> raw;    // one row of samples as stored, every channel
  std::vector<uint16_t> scale;  // a maxval other than 255 and 65535: each value widened to 16 bits
};

// Reads a Netpbm depth map whose first three bytes `sig` (a Netpbm signature) are already
// read from r.in.ifile: the header, the depth range scan into r.zmin/r.zmax, the size; leaves
// the file at the first sample.
void read_pnm_header(RunState& r, const uint8_t* sig, uint16_t* width, uint16_t* height);

// Fills r.depths[0..n-1] with the next row (negative image and adaptive background applied).
void read_pnm_line(RunState& r, int16_t n);

}  // namespace mav
