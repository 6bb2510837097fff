// Fuzz target: the pattern reader on any bytes (GIF, PNG, TGA, PNM or nothing known), and a
// check that what it keeps is whole: one index per pixel, each within the palette.
#include <cstdint>
#include <cstdlib>

#include "common/fatal.h"
#include "fuzz/memory_file.h"
#include "input/pattern_reader.h"
#include "run_state.h"

namespace {

void read_pattern_bytes(const uint8_t* data, size_t size) {
  mav::fuzz::MemoryFile in(data, size);
  if (!in.f) return;
  mav::RunState r;
  r.out = mav::fuzz::null_console();
  r.opt.pname = "fuzz";
  r.opt.pattern_file = 1;
  r.pat.pfile = in.f;
  try {
    mav::read_pattern(r);
    const mav::Pattern& p = r.pat;
    if (p.width == 0 || p.height == 0 || p.indices.size() != size_t{p.width} * p.height) std::abort();
    if (p.palette.empty() || p.palette.size() > 3 * 256 || p.palette.size() % 3 != 0) std::abort();
    for (uint8_t k : p.indices)
      if (3 * size_t{k} >= p.palette.size()) std::abort();
  } catch (const mav::Failure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_pattern_bytes(data, size);
  return 0;
}
