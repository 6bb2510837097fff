// Fuzz target: the depth map reader on any bytes read as a depth map (TGA unless it starts
// with "GIF"): header, depth range scan, then the rows, as a run reads them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "common/run_state.h"
#include "input/depth_reader.h"

namespace {

// Reads the bytes as the depth map; the first byte also picks the negative image and the
// adaptive background so that both paths of the sample code run.
void read_depth_map(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::vector<uint8_t> copy(data, data + size);
  std::FILE* in = size ? fmemopen(copy.data(), size, "rb") : std::fopen("/dev/null", "rb");
  if (!in) return;
  mav::RunState r;
  r.out = sink;
  r.opt.iname = "fuzz";
  r.opt.direction = size > 0 && (data[0] & 1) ? 1 : 0;
  r.opt.adapt = size > 0 && (data[0] & 2) ? 3 : 0;
  r.in.ifile = in;
  try {
    mav::read_header_data(r, &r.xres, &r.yres);
    if (r.opt.adapt != 0) {
      r.oldval = mav::adaptive_oldval(r.tag_match, r.opt.direction);
      r.newval = r.zmin - (r.zmax - r.zmin) / r.opt.adapt;
    }
    r.depths.assign(r.xres, 0);
    r.in.igifend = 0;
    // Rows as the run reads them, at most about 4 million samples.
    size_t budget = size_t{1} << 22;
    for (uint16_t y = 0; y < r.yres && budget >= r.xres; ++y, budget -= r.xres)
      mav::read_data_line(r, static_cast<int16_t>(r.xres));
  } catch (const mav::ExitRequest&) {
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_depth_map(data, size);
  return 0;
}
