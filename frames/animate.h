// Moving pictures: the frames of a depth map or pattern that moves, each made into the picture
// a single run of the library makes of it, several runs at once on the machine's processors,
// and handed in order to one output: an animated GIF or APNG, a video, or numbered files.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "include/mav.h"

namespace mav {

// What an animation is made of and where it goes.
struct Animation {
  mav_options options{};                    // every frame's; format MAV_TGA asks for numbered TGA files
  bool fresh_dots = false;                  // frame k gets the seed seed + k (wrapping within 1 to 32767)
  int fps = 0;                              // 1 to 240; 0: the input's own rate, else 25
  std::string depth, pattern, map, output;  // pattern and map empty when not given
  std::FILE* console = nullptr;             // an output that is this file is refused
};

// What the caller hears: the lines to print, and each frame once it is written (`total` -1
// when not known ahead); a nonzero return stops after that frame.
struct AnimationHooks {
  void* user = nullptr;
  void (*message)(void* user, const char* text, size_t n) = nullptr;
  int (*frame_done)(void* user, long done, long total) = nullptr;
};

// True when `name` is a file that moves without being asked to: a video (or a file that
// starts as one, whether or not video is built in).
bool is_moving(const std::string& name);
// The output kind's name for the "Generating" line.
const char* animation_kind(const Animation& a);
// Makes the animation; failures (a stop included, as "Program terminated by user") are thrown
// as Failure, after the output written so far has been closed as a valid file.
void animate(const Animation& a, const AnimationHooks& hooks);

}  // namespace mav
