// The program's own pseudo-random generator: a 32-bit linear congruential state, multiplier
// 22695477, increment 1, giving bits 16 to 30 of each new state. No library generator is used.
#pragma once
#include <cstdint>

namespace mav {

struct Rng {
  uint32_t state = 1;
};

// The step: state * rng_mul + rng_add, modulo 2^32.
inline constexpr uint32_t rng_mul = 22695477u;
inline constexpr uint32_t rng_add = 1u;

constexpr uint32_t rng_step(uint32_t state) { return state * rng_mul + rng_add; }
// The number a state gives: bits 16 to 30, 0 to 32767.
constexpr int16_t rng_value(uint32_t state) { return static_cast<int16_t>((state >> 16) & 0x7FFFu); }

// The step applied k times in one: state * mul + add. Lets several copies of the generator
// each jump over the draws of the others.
struct RngJump {
  uint32_t mul = 1, add = 0;
};
constexpr RngJump rng_jump(int k) {
  RngJump j;
  for (int i = 0; i < k; ++i) j = {j.mul * rng_mul, rng_step(j.add)};
  return j;
}

static_assert(rng_step(1) == 0x015A4E36u && rng_value(rng_step(1)) == 346);
static_assert(rng_jump(2).mul * 1u + rng_jump(2).add == rng_step(rng_step(1)));

// Sets the state to the seed.
void srand(Rng& g, uint32_t seed);
// Advances the state and returns bits 16 to 30 of the new state, 0 to 32767.
inline int16_t rand(Rng& g) {
  g.state = rng_step(g.state);
  return rng_value(g.state);
}

}  // namespace mav
