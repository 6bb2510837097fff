// A program built without FFmpeg's libraries: video files are neither read nor written, and
// saying so is the one thing these do.
#include "common/fatal.h"
#include "frames/frame_input.h"
#include "frames/video_output.h"

namespace mav {

bool video_built() { return false; }

bool is_video(const std::string&) { return false; }

std::unique_ptr<FrameInput> open_video(const std::string& name, FrameUse) {
  throw Failure{ErrorCode::input,
                is_sequence_name(name) || looks_like_video(name)
                    ? "Video input is not built into this mav\n"
                    : "Animated GIF and APNG input is not built into this mav\n",
                true};
}

std::unique_ptr<VideoWriter> open_video_output(const std::string&, int, int, Rate, bool) {
  throw Failure{ErrorCode::file, "Video output is not built into this mav\n", true};
}

}  // namespace mav
