// The depth map reader's 3-D model part: a file that no image reader takes, read as a model
// (model/), drawn whole at the run's model view into 16-bit samples, written as a PNG too when
// asked, then scanned and delivered a row per call like a 16-bit grey picture.
#include <sys/stat.h>

#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/depth_reader.h"
#include "platform/files.h"
#include "run_state.h"

namespace mav {

namespace {

bool is_regular_file(const char* name) {
  struct stat st;
  return name && ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Without model input: a file that looks like a model says so.
void refuse_if_model(RunState& r) {
  DepthMap& m = r.in;
  uint8_t head[4096];
  if (!seek_file(m.ifile, 0)) return;
  const size_t n = std::fread(head, 1, sizeof head, m.ifile);
  const file_offset end = file_length(m.ifile);
  if (looks_like_model(head, n, end < 0 ? UINT64_MAX : static_cast<uint64_t>(end)))
    fail_plain(ErrorCode::input, "3-D model input is not built into this mav\n");
}

}  // namespace

bool model_depth_header(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  const char* iname = r.opt.iname;
  if (!model_input_built()) {
    refuse_if_model(r);
    return false;
  }
  const ModelView& view = r.opt.model;
  const std::string problem = view_problem(view);
  if (!problem.empty()) error(r, ErrorCode::options, "%s", problem.c_str());
  Mesh mesh;
  std::string why;
  const InputSource& src = r.depth_source;
  ModelLoad got = ModelLoad::not_model;
  try {
    if (src.data) {
      got = load_model(nullptr, src.data, src.size, mesh, why);
    } else if (is_regular_file(iname)) {
      // By name, so that a model's other files (a glTF's buffers) are found beside it.
      got = load_model(iname, nullptr, 0, mesh, why);
    } else {
      // The depth map is a stream the caller opened: its bytes.
      std::vector<uint8_t> bytes;
      if (!seek_file(m.ifile, 0)) return false;
      uint8_t block[65536];
      for (size_t n; (n = std::fread(block, 1, sizeof block, m.ifile)) > 0;)
        bytes.insert(bytes.end(), block, block + n);
      got = load_model(nullptr, bytes.data(), bytes.size(), mesh, why);
    }
  } catch (const std::bad_alloc&) {
    error(r, ErrorCode::memory, "Failed to allocate memory for model file %s\n", iname);
  }
  if (got == ModelLoad::not_model || got == ModelLoad::not_built) return false;
  if (got != ModelLoad::ok) error(r, "%s", load_problem(got, iname, why).c_str());
  const size_t w = size_t(view.width), h = size_t(view.height);
  try {
    m.rendered.assign(w * h, 0);
  } catch (const std::bad_alloc&) {
    error(r, ErrorCode::memory, "Failed to allocate memory for the model's depth map\n");
  }
  say(r, "rendering 3-D model input: %llu triangles\n", static_cast<unsigned long long>(mesh.triangle_count()));
  const RenderCount count = render_mesh(mesh, fit_camera(mesh, view, {}), m.rendered.data());
  if (count.skipped > 0) say(r, "%llu degenerate triangles skipped\n", static_cast<unsigned long long>(count.skipped));
  mesh = Mesh{};
  if (r.opt.save_depth && !write_depth_png(r.opt.save_depth, m.rendered.data(), view.width, view.height))
    error(r, ErrorCode::file, "Cannot write depth map file \"%s\"\n", r.opt.save_depth);

  m.model = true;
  m.width = static_cast<uint16_t>(w);
  m.height = static_cast<uint16_t>(h);
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  PixelForm form;
  form.bits = 16;
  make_sample_rule(r, m.rule, form, nullptr);
  std::vector<uint16_t> wide(w);
  DepthScan scan;
  start_scan(r, m.rule, scan, wide.data());
  for (size_t y = 0; y < h; ++y) scan_pixels(r, m.rule, scan, m.rendered.data() + y * w, w);
  end_scan(r, m.rule, scan);
  *width = m.width;
  *height = m.height;
  return true;
}

void model_depth_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  if (n <= 0 || m.row >= m.height) return;
  const uint16_t* row = m.rendered.data() + size_t(m.row) * m.width;
  row_samples(r, m.rule, row, static_cast<size_t>(n), r.depths.data());
}

}  // namespace mav
