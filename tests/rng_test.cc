// The generator's first values, worked out by hand from state*22695477+1 and bits 16 to 30.
#include "common/rng.h"

#include <gtest/gtest.h>

namespace mav {
namespace {

struct RngCase {
  uint32_t seed;
  int16_t first[3];
};

TEST(Rng, FirstValues) {
  const RngCase cases[] = {
      // 1*22695477+1 = 0x015A4E36 -> 0x015A = 346; then 0x8082A52F -> 0x0082 = 130;
      // then 0xAAE684BC -> 0x2AE6 = 10982 (bit 31 dropped).
      {1, {346, 130, 10982}},
      // 12345*22695477+1 = 280175663566 = 65*2^32 + 0x3BC559CE -> 0x3BC5 = 15301;
      // then 0xE1A45BA7 -> 0x61A4 = 24996; then 0xAAA9DB94 -> 0x2AA9 = 10921.
      {12345, {15301, 24996, 10921}},
  };
  for (const auto& c : cases) {
    Rng g;
    srand(g, c.seed);
    for (int16_t want : c.first) EXPECT_EQ(rand(g), want) << "seed " << c.seed;
  }
}

}  // namespace
}  // namespace mav
