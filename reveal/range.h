// The separations a stereogram holds: its repeat distance (the period), found from the picture
// or given, and the range of separations around it, for the whole picture and for each band of
// rows (the range follows a period that drifts down the picture).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "reveal/match.h"

namespace mav {

struct Ranges {
  int16_t period = 0;           // the repeat distance met most, in pixels; 0 when none was found
  SepRange all;                 // every separation of the picture
  std::vector<SepRange> bands;  // per band of band_rows rows, from the top; within `all`
};

// The shortest repeat distance looked for, in pixels.
inline constexpr int shortest_period = 4;

// What one thread looks for the ranges in.
struct RangeScratch {
  std::vector<uint16_t> e, best;  // a row's pixel costs; each column's best window cost
  std::vector<uint32_t> total;    // its window costs summed
  std::vector<uint16_t> tried;    // and counted
  std::vector<int32_t> at;        // its pick
};
// Runs work(k, scratch) for k = 0 .. n - 1, each once, on any threads, each with a scratch of its
// thread's; returns when all have run.
using ForRows = std::function<void(int n, const std::function<void(int k, RangeScratch& s)>& work)>;

// The ranges of `pic`. `period` is the nominal repeat distance (0: none given); `known`, when
// not empty, the range the separation formula allows, looked in instead. Without either, a
// picture whose matches do not repeat (no stereogram, or no texture) gives period 0.
Ranges find_ranges(const StereoPicture& pic, const PixelCosts& costs, int period, SepRange known, const ForRows& each);

}  // namespace mav
