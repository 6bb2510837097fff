// The preview's start and end: the screen mode chosen from the image size, graphics mode
// entered (its failure ends the run), and at the end the three-tone beep and the wait for a key.
#pragma once
#include <cstdint>

namespace mav {

struct RunState;

// Chooses the screen mode from xres and yres and enters graphics mode; ends the run when the
// size has no mode or the mode cannot be entered.
void start_preview(RunState& r);
// Beep, wait until a key is waiting (not taken), leave graphics mode.
void end_preview(RunState& r);
// The three-tone signal: 1300, 1600 and 1900 Hz for 80 ms each.
void beep(RunState& r);

}  // namespace mav
