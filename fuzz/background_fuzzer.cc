// Fuzz target: the background map reader on any bytes: header, then every pixel the
// synthesis would take, in display order, until the end marker or a refusal.
#include <algorithm>
#include <cstdint>

#include "common/fatal.h"
#include "common/wrap.h"
#include "fuzz/memory_file.h"
#include "input/background_reader.h"
#include "run_state.h"

namespace {

void read_background(const uint8_t* data, size_t size) {
  mav::fuzz::MemoryFile in(data, size);
  if (!in.f) return;
  mav::RunState r;
  r.out = mav::fuzz::null_console();
  r.opt.bname = "fuzz";
  r.opt.map_file = 1;
  r.bg.bfile = in.f;
  try {
    mav::read_background_header(r, &r.bxres, &r.byres);
    // At most about 4 million pixels.
    size_t pixels = std::min(size_t{r.bxres} * r.byres, size_t{1} << 22);
    for (size_t i = 0; i < pixels; ++i)
      if (mav::bget_map(r) == mav::u16(r.bg.dec.ending)) break;
  } catch (const mav::Failure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_background(data, size);
  return 0;
}
