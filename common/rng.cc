// Seeding of the generator; the step itself is inline in rng.h for the seed-row loop.
#include "common/rng.h"

namespace mav {

void srand(Rng& g, uint32_t seed) { g.state = seed; }

}  // namespace mav
