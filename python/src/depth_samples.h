// The depth samples of a depth map, read as a run reads them: libmav's C API has no call that
// hands them out, so the module reads them with the engine's own depth reader.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace mav::python {

struct DepthSamples {
  int status = 0;       // a mav_status
  std::string message;  // the failure's text, as mav_error_message gives it
  int width = 0, height = 0;
  std::vector<uint16_t> samples;  // height rows of width samples, top row first
};

// The samples of the file `path`, or of the `size` bytes at `data` when path is null, before
// the negative image and the adaptive background.
DepthSamples read_depth_samples(const char* path, const void* data, size_t size);

}  // namespace mav::python
