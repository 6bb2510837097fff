// Placeholder machine platform until the terminal keyboard and the preview window exist:
// no keyboard, no screen, no speaker.
#include "platform/platform.h"

namespace mav {

Platform* platform_open() { return nullptr; }
void platform_close(Platform*) {}

}  // namespace mav
