// The frames a moving picture is made from: a depth map or a pattern that changes from frame
// to frame, read in order one frame at a time (a numbered sequence of files that the library
// reads itself, or a video decoded here), and the test that tells a still picture from a video.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mav {

// Frames a second as a fraction; 0/1 where an input has no rate of its own.
struct Rate {
  int num = 0, den = 1;
};

// What the input is for: depth frames become 16-bit grey, pattern frames red, green, blue.
enum class FrameUse { depth, pattern };

// One frame as a run takes it: a file the library reads, or samples already decoded.
struct Frame {
  std::string file;            // a sequence's frame (empty for decoded frames)
  std::vector<uint16_t> grey;  // depth: width * height samples, larger is nearer
  std::vector<uint8_t> rgb;    // pattern: width * height * 3 bytes
  int width = 0, height = 0;
  // A decoded picture that FrameInput::convert has yet to turn into grey or rgb.
  std::shared_ptr<const void> raw;
};

// An input of frames, read in order. Failures are thrown as Failure with the program's text.
class FrameInput {
 public:
  virtual ~FrameInput() = default;
  // Frames in all, or -1 when the input does not say ahead.
  virtual long count() const = 0;
  // The input's own rate (a video's), or 0/1.
  virtual Rate rate() const { return Rate{}; }
  // The next frame into f (its samples perhaps left to convert); false after the last.
  virtual bool next(Frame& f) = 0;
  // The samples of a frame that next left to convert; safe on any thread, for several frames
  // at once, while next goes on.
  virtual void convert(Frame&) const {}
  // Back to the first frame, for a pattern shorter than the picture.
  virtual void restart() = 0;
};

// A numbered sequence (`name` with one %d or %0Nd field) read by the library's own readers;
// refused with a one-line message when no frame is there.
std::unique_ptr<FrameInput> open_sequence(const std::string& name);
// True when `name` holds one %d or %0Nd field.
bool is_sequence_name(const std::string& name);

// True when `name` is a regular file that the program reads as a still picture (a GIF, PNG,
// Netpbm file, or a TGA of a type it reads).
bool is_still_picture(const std::string& name);
// True when `name` is a regular file that opens as a video (never for a still picture).
bool is_video(const std::string& name);
// True when the file starts as a common video container does (MP4, MOV, Matroska, WebM,
// AVI, Ogg), whether or not video input is built in.
bool looks_like_video(const std::string& name);
// True when this program decodes and encodes video (it was built with FFmpeg's libraries).
bool video_built();

// The frames of a video, of an animated GIF or of an APNG, decoded for `use`; refused with a
// one-line message when the file does not open, holds no video, or video is not built in.
// Depth frames of a GIF or PNG get the still reader's samples (the red of a GIF entry times
// 257; PNG grey as stored, 8 bits times 256, red times 256 plus green...); every other video
// is converted to 16-bit grey (its luma).
std::unique_ptr<FrameInput> open_video(const std::string& name, FrameUse use);

}  // namespace mav
