// A turntable: a 3-D model read once and drawn frame by frame as it turns once round its
// vertical axis, every frame at the one scale and centre that hold it in all of them. Frames
// are drawn on the workers' threads (convert); the first one's depth map is saved when asked.
#include <memory>

#include "common/fatal.h"
#include "frames/frame_input.h"
#include "model/model.h"

namespace mav {

namespace {

class Turntable : public FrameInput {
 public:
  Turntable(Mesh mesh, const ModelView& view, int frames, std::string save)
      : mesh_(std::move(mesh)), view_(view), frames_(frames), save_(std::move(save)) {
    std::vector<double> yaws;
    for (int k = 0; k < frames; ++k) yaws.push_back(turn(k));
    camera_ = fit_camera(mesh_, view_, yaws);
  }
  long count() const override { return frames_; }
  bool next(Frame& f) override {
    if (next_ >= frames_) return false;
    f = Frame{};
    f.width = view_.width;
    f.height = view_.height;
    f.raw = std::make_shared<const int>(next_++);
    return true;
  }
  void convert(Frame& f) const override {
    if (!f.raw) return;
    const int k = *static_cast<const int*>(f.raw.get());
    f.raw.reset();
    f.grey.assign(size_t(view_.width) * size_t(view_.height), 0);
    render_mesh(mesh_, turned_camera(camera_, view_, turn(k)), f.grey.data());
    if (k == 0 && !save_.empty() && !write_depth_png(save_.c_str(), f.grey.data(), view_.width, view_.height))
      throw Failure{ErrorCode::file, "Cannot write depth map file \"" + save_ + "\"\n", false};
  }
  void restart() override { next_ = 0; }

 private:
  // Frame k's turn beyond the first, in degrees.
  double turn(int k) const { return 360.0 * double(k) / double(frames_); }
  Mesh mesh_;
  ModelView view_;
  int frames_;
  std::string save_;
  Camera camera_;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<FrameInput> open_turntable(const std::string& name, const mav_model_options& options, int frames) {
  const ModelView view = model_view(options);
  const std::string problem = view_problem(view);
  if (!problem.empty()) throw Failure{ErrorCode::options, problem, false};
  if (is_still_picture(name))
    throw Failure{ErrorCode::input, "A turntable (--turntable) needs a 3-D model, and " + name + " is a picture\n",
                  false};
  Mesh mesh;
  std::string why;
  const ModelLoad got = load_model(name.c_str(), nullptr, 0, mesh, why);
  if (got == ModelLoad::not_built)
    throw Failure{ErrorCode::input, "3-D model input is not built into this mav\n", true};
  if (got == ModelLoad::not_model)
    throw Failure{ErrorCode::input, "A turntable (--turntable) needs a 3-D model, and " + name + " is none\n", false};
  if (got != ModelLoad::ok) throw Failure{ErrorCode::input, load_problem(got, name.c_str(), why), false};
  return std::make_unique<Turntable>(std::move(mesh), view, frames, options.save_depth ? options.save_depth : "");
}

}  // namespace mav
