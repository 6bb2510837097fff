// The depth samples of a depth map through the run's own preparation (the same opening,
// header, scan and messages as a run, with any strip count allowed), then its rows one by one.
#include "python/src/depth_samples.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "common/fatal.h"
#include "engine/run.h"
#include "input/depth_reader.h"
#include "run_state.h"

namespace mav::python {

DepthSamples read_depth_samples(const char* path, const void* data, size_t size) {
  DepthSamples s;
  std::unique_ptr<RunState> r;
  try {
    r = std::make_unique<RunState>();
    r->opt.iname = path ? path : "(memory)";
    r->opt.stripc = 1;
    r->depth_source = InputSource{r->opt.iname, path ? nullptr : (data ? data : ""), size};
    prepare_run(*r);
    s.width = r->xres;
    s.height = r->yres;
    s.samples.resize(size_t(r->xres) * r->yres);
    for (size_t y = 0; y < r->yres; ++y) {
      read_data_line(*r, static_cast<int16_t>(r->xres));
      std::copy(r->depths.begin(), r->depths.end(), s.samples.begin() + static_cast<std::ptrdiff_t>(y * r->xres));
    }
  } catch (const Failure& f) {
    s.status = static_cast<int>(f.status);
    s.message = f.text;
  } catch (const std::exception&) {
    s.status = static_cast<int>(ErrorCode::memory);
    s.samples.clear();
  }
  if (r) {
    for (std::FILE** f : {&r->in.ifile, &r->bg.bfile, &r->pat.pfile})
      if (*f) std::fclose(*f);
    r->in.ifile = r->bg.bfile = r->pat.pfile = nullptr;
  }
  if (s.status != 0) s.samples.clear();
  return s;
}

}  // namespace mav::python
