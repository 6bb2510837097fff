// Fuzz target: 3-D models through the loader and the rasteriser, small pictures. The first
// byte picks the view (bits 0-2: yaw in steps of 45 degrees; bit 3: pitch 30; bit 4: roll 90),
// a perspective (bit 5), a depth range narrower than the model (bit 6) and a fit of the whole
// picture (bit 7). The second picks the model's form: even, the rest are the triangles of a
// binary STL, every float as it comes (infinities, NaNs, huge and tiny values); odd, an OBJ
// written from them: a count of vertices and their coordinates, then faces of 1 to 8 corners
// whose indices may point past the vertices. Assimp's text parsers are not what this fuzzes,
// so the OBJ is always well formed.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "include/mav.h"

namespace {

std::vector<uint8_t> binary_stl(const uint8_t* p, size_t n) {
  const size_t count = n / 50;
  std::vector<uint8_t> out(80, ' ');
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(count >> (8 * k)));
  out.insert(out.end(), p, p + count * 50);
  return out;
}

std::vector<uint8_t> obj(const uint8_t* p, size_t n) {
  std::string text;
  size_t at = 0;
  const size_t vertices = n > 0 ? p[at++] % 64 : 0;
  for (size_t v = 0; v < vertices; ++v) {
    text += "v";
    for (int c = 0; c < 3; ++c) {
      text += ' ';
      text += std::to_string(at < n ? int(int8_t(p[at++])) : 0);
    }
    text += "\n";
  }
  while (at < n) {
    const size_t corners = p[at++] % 8 + 1;
    text += corners == 1 ? "p" : corners == 2 ? "l" : "f";
    for (size_t c = 0; c < corners; ++c) {
      text += ' ';
      text += std::to_string(at < n ? p[at++] % (vertices + 2) + 1 : 1);
    }
    text += "\n";
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// Assimp's own parsers may leave some of their memory behind when they give up on a file;
// that is Assimp's to mend, not this loader's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const std::vector<uint8_t> bytes = (data[1] & 1) ? obj(data + 2, size - 2) : binary_stl(data + 2, size - 2);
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
