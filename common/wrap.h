// Exact-width arithmetic: every intended 16- and 32-bit wrap goes through these helpers,
// which compute in unsigned types and convert (conversion to a signed type wraps in C++20).
#pragma once
#include <cstdint>

namespace mav {

constexpr int16_t s16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
constexpr uint16_t u16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v)); }
constexpr int32_t s32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
constexpr uint32_t u32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

constexpr int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

static_assert(s16(40000) == -25536);
static_assert(s16(65538) == 2);
static_assert(u16(-1) == 65535);
static_assert(add32(INT32_MAX, 1) == INT32_MIN);
static_assert(mul32(65536, 65536) == 0);
static_assert(sub32(INT32_MIN, 1) == INT32_MAX);

}  // namespace mav
