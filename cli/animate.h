// The program's side of a moving picture: the command line handed to the frames driver, the
// "Frame: n of m" progress line, Escape after each frame, and the failure printed.
#pragma once
#include <cstdio>

namespace mav {

struct Platform;
struct CommandLine;

// True when the command line makes a moving picture: --animate, or a depth map or pattern
// that is a video.
bool wants_animation(const CommandLine& c);
// Makes it, printing on `console` and taking Escape through `plat`; returns the exit code.
int run_animation(const CommandLine& c, std::FILE* console, Platform* plat);

}  // namespace mav
