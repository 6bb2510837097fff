// Video files written through FFmpeg's libraries: H.264 (libx264) in MP4, Matroska or
// QuickTime, VP9 (libvpx) in WebM, from frames of full-range planes made by the caller.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/frame_input.h"

namespace mav {

// One picture as the encoder takes it: full-range luma, and for colour pictures the two
// chroma planes at full size (4:4:4), each width * height bytes.
struct VideoFrame {
  std::vector<uint8_t> y, u, v;
};

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  // Encodes the next frame; failures are thrown as Failure.
  virtual void write(const VideoFrame& f) = 0;
  // Drains the encoder and closes the container properly, whatever was written before.
  virtual void finish() = 0;
};

// True for a name ending in .mp4, .mkv, .mov or .webm (any case).
bool is_video_output_name(const std::string& name);
// True for .webm (VP9); the other video names get H.264.
bool is_webm_name(const std::string& name);

// The file `name` created for frames of width x height at `rate`, grey (luma alone) or colour;
// refused with a one-line message when it cannot be, or when video is not built in.
std::unique_ptr<VideoWriter> open_video_output(const std::string& name, int width, int height, Rate rate, bool colour);

}  // namespace mav
