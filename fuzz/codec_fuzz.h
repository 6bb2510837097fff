// Shared body of the fuzz targets of the containers that libraries decode (JPEG, WebP, TIFF,
// OpenEXR, BMP): the input's first byte picks the depth map's options, the rest follows the
// signature that the target supplies; the file is made into a picture through the library as
// a depth map, then read as a pattern, whose indices are checked to be whole.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/fatal.h"
#include "fuzz/depth_fuzz.h"
#include "fuzz/memory_file.h"
#include "input/pattern_reader.h"
#include "run_state.h"

namespace mav::fuzz {

inline void read_codec_file(const std::vector<uint8_t>& signature, const uint8_t* data, size_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes(signature);
  bytes.insert(bytes.end(), data + 1, data + size);
  read_depth_map(bytes, data[0]);

  MemoryFile in(bytes.data(), bytes.size());
  if (!in.f) return;
  RunState r;
  r.out = null_console();
  r.opt.pname = "fuzz";
  r.opt.pattern_file = 1;
  r.pat.pfile = in.f;
  try {
    read_pattern(r);
    const Pattern& p = r.pat;
    if (p.width == 0 || p.height == 0 || p.indices.size() != size_t{p.width} * p.height) std::abort();
    if (p.palette.empty() || p.palette.size() > 3 * 256 || p.palette.size() % 3 != 0) std::abort();
    for (uint8_t k : p.indices)
      if (3 * size_t{k} >= p.palette.size()) std::abort();
  } catch (const Failure&) {
  }
}

}  // namespace mav::fuzz
