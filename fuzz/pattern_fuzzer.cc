// Fuzz target: the pattern reader on any bytes (GIF, PNG, TGA, PNM or nothing known), and a
// check that what it keeps is whole: one index per pixel, each within the palette.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/fatal.h"
#include "input/pattern_reader.h"
#include "run_state.h"

namespace {

void read_pattern_bytes(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::vector<uint8_t> copy(data, data + size);
  std::FILE* in = size ? fmemopen(copy.data(), size, "rb") : std::fopen("/dev/null", "rb");
  if (!in) return;
  mav::RunState r;
  r.out = sink;
  r.opt.pname = "fuzz";
  r.opt.pattern_file = 1;
  r.pat.pfile = in;
  try {
    mav::read_pattern(r);
    const mav::Pattern& p = r.pat;
    if (p.width == 0 || p.height == 0 || p.indices.size() != size_t{p.width} * p.height) std::abort();
    if (p.palette.empty() || p.palette.size() > 3 * 256 || p.palette.size() % 3 != 0) std::abort();
    for (uint8_t k : p.indices)
      if (3 * size_t{k} >= p.palette.size()) std::abort();
  } catch (const mav::ExitRequest&) {
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_pattern_bytes(data, size);
  return 0;
}
