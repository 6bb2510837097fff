// Fuzz target: the depth map reader on 3-D model files, small pictures. The first byte picks
// the view (bits 0-2: yaw in steps of 45 degrees; bit 3: pitch 30; bit 4: roll 90), a
// perspective (bit 5), a depth range narrower than the model (bit 6) and a fit of the whole
// picture (bit 7); the rest is the file, read by Assimp and drawn at 64 x 48.
#include <cstdint>
#include <vector>

#include "include/mav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  mav_options o;
  mav_options_init(&o);
  o.strips = 4;
  mav_run* run = mav_run_new(&o);
  if (!run) return 0;
  mav_model_options m;
  mav_model_options_init(&m);
  m.width = 64;
  m.height = 48;
  m.yaw = 45.0 * (flags & 7);
  m.pitch = (flags & 8) ? 30 : 0;
  m.roll = (flags & 16) ? 90 : 0;
  m.perspective = (flags & 32) ? 50 : 0;
  if (flags & 64) {
    m.depth_range = 1;
    m.near_depth = 0.25;
    m.far_depth = -0.25;
  }
  if (flags & 128) m.fit = 100;
  mav_set_model_options(run, &m);
  mav_set_depth_memory(run, bytes.data(), bytes.size(), "fuzz");
  mav_make(run);
  mav_run_free(run);
  return 0;
}
