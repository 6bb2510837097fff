// Animated GIF89a and APNG files put together from the files of single runs: each frame keeps
// the image data its own run wrote (a GIF's LZW data, a PNG's compressed rows), with the
// animation's framing around it. Both write as they go and close a valid file at `finish`.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frames/frame_input.h"

namespace mav {

// The delay before frame k+1, in hundredths of a second, so that frames keep to `rate` on
// average; at least 2, the shortest delay viewers keep.
int gif_delay(Rate rate, long k);

// An animated GIF89a that loops forever (the NETSCAPE2.0 extension), the screen and colour
// map of its first frame, and each frame's image behind a graphic control extension with its
// delay (and a local colour map when its colours differ from the first frame's).
class GifAnimation {
 public:
  // Creates `name`; refused with the GIF writer's message when it cannot.
  explicit GifAnimation(const std::string& name);
  ~GifAnimation();
  GifAnimation(const GifAnimation&) = delete;
  GifAnimation& operator=(const GifAnimation&) = delete;
  // Adds the picture of a GIF87a file written by a single run, shown for `delay` hundredths.
  void add(const std::vector<uint8_t>& gif, int delay);
  // The trailer, then the file closed and checked.
  void finish();

 private:
  std::string name_;
  std::FILE* fp_ = nullptr;
  std::vector<uint8_t> palette_;  // the first frame's colour map
  bool started_ = false;
};

// An APNG that loops forever: the first frame's header and palette, each frame's rows as IDAT
// (the first) or fdAT chunks after its fcTL; its frame count is written in at `finish`.
class ApngAnimation {
 public:
  ApngAnimation(const std::string& name, Rate rate);
  ~ApngAnimation();
  ApngAnimation(const ApngAnimation&) = delete;
  ApngAnimation& operator=(const ApngAnimation&) = delete;
  // Adds the picture of a PNG file written by a single run (frame `k`, counted from 0 for
  // its messages); refused when its header or palette differ from the first frame's.
  void add(const std::vector<uint8_t>& png, long k);
  void finish();

 private:
  void chunk(const char* type, const uint8_t* data, size_t n);
  std::string name_;
  Rate rate_;
  std::FILE* fp_ = nullptr;
  std::vector<uint8_t> header_, palette_;
  long actl_at_ = 0;  // where acTL's data starts
  uint32_t sequence_ = 0, frames_ = 0;
};

}  // namespace mav
