// Shared body of the depth map fuzz targets: the bytes are read as a depth map (header and
// depth range scan, and the preparation, as a run does them, then the rows), every ending caught.
#pragma once
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli/driver.h"
#include "common/fatal.h"
#include "input/depth_reader.h"
#include "run_state.h"

namespace mav::fuzz {

// `bytes` is the whole file; `flags` (a byte of the input) picks the negative image (bit 0)
// and the adaptive background (bit 1), so both paths of the sample code run.
inline void read_depth_map(std::vector<uint8_t> bytes, uint8_t flags) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::FILE* in = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
  if (!in) return;
  RunState r;
  r.out = sink;
  r.opt.iname = "fuzz";
  r.opt.direction = (flags & 1) ? 1 : 0;
  r.opt.adapt = (flags & 2) ? 3 : 0;
  r.in.ifile = in;
  try {
    measure_depth_map(r);
    prepare_rows(r);
    // Rows as the run reads them, at most about 4 million samples.
    size_t budget = size_t{1} << 22;
    for (uint16_t y = 0; y < r.yres && budget >= r.xres; ++y, budget -= r.xres)
      read_data_line(r, static_cast<int16_t>(r.xres));
  } catch (const ExitRequest&) {
  }
  std::fclose(in);
}

}  // namespace mav::fuzz
