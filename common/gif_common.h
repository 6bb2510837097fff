// Constants shared by the GIF readers and the GIF writer.
#pragma once
#include <array>
#include <cstdint>

namespace mav {

// Signature written by the GIF writer; the readers compare its first three characters.
inline constexpr char GIFstr[] = "GIF87a";

// code_mask[n] = 2^n - 1 for n = 0 to 16.
inline constexpr std::array<uint32_t, 17> code_mask = [] {
  std::array<uint32_t, 17> m{};
  for (int n = 0; n <= 16; ++n) m[static_cast<size_t>(n)] = (1u << n) - 1u;
  return m;
}();

static_assert(code_mask[0] == 0 && code_mask[9] == 511 && code_mask[16] == 65535);

}  // namespace mav
