// Shared body of the depth map fuzz targets: the bytes are made into a picture through the
// library, as a run makes it (header and depth range scan, the preparation, then the rows),
// every ending caught.
#pragma once
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "include/mav.h"
#include "input/depth_reader.h"

namespace mav::fuzz {

// `bytes` is the whole file; `flags` (a byte of the input) picks the negative image (bit 0)
// and the adaptive background (bit 1), so both paths of the sample code run. One strip, so
// that narrow pictures are made too; at most about 4 million pixels.
inline void read_depth_map(std::vector<uint8_t> bytes, uint8_t flags) {
  // A file that no picture reader takes goes to the 3-D model reader, which has its own target
  // (Assimp's readers take what a file's counts ask for, which the sanitizer ends as a crash).
  if (!picture_depth_map(bytes.data(), bytes.size())) return;
  mav_options o;
  mav_options_init(&o);
  o.negative = flags & 1;
  o.adaptive = (flags & 2) ? 3 : 0;
  o.strips = 1;
  mav_run* run = mav_run_new(&o);
  if (!run) return;
  mav_set_depth_memory(run, bytes.data(), bytes.size(), "fuzz");
  long width = 0;
  mav_callbacks cb{};
  cb.user = &width;
  cb.start = [](void* user, int w, int) {
    *static_cast<long*>(user) = w;
    return 0;
  };
  cb.progress = [](void* user, int row, int rows) {
    return row < rows && row * *static_cast<long*>(user) > (long{1} << 22) ? 1 : 0;
  };
  mav_set_callbacks(run, &cb);
  mav_make(run);
  mav_run_free(run);
}

}  // namespace mav::fuzz
