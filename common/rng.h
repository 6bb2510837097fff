// The program's own pseudo-random generator: a 32-bit linear congruential state, multiplier
// 22695477, increment 1, giving bits 16 to 30 of each new state. No library generator is used.
#pragma once
#include <cstdint>

namespace mav {

struct Rng {
  uint32_t state = 1;
};

// Sets the state to the seed.
void srand(Rng& g, uint32_t seed);
// Advances the state and returns bits 16 to 30 of the new state, 0 to 32767.
inline int16_t rand(Rng& g) {
  g.state = g.state * 22695477u + 1u;
  return static_cast<int16_t>((g.state >> 16) & 0x7FFFu);
}

}  // namespace mav
