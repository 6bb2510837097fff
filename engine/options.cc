// The options' ranges and the checks between them, each rule with its message, written once.
#include "engine/options.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

// One option checked as it is read: its field, and its accepted range with the name the
// out-of-range message gives it.
struct Range {
  char letter;
  int mav_options::*field;
  const char* quantity;
  int lo, hi;
};

constexpr Range ranges[] = {
    {'a', &mav_options::algorithm, "Algorithm number", 1, 4},
    {'b', &mav_options::adaptive, "Adaptive background offset", 1, 64},
    {'d', &mav_options::density, "Density value", 0, 100},
    {'f', &mav_options::field, "Depth of field value", 1, 16},
    {'o', &mav_options::origin, "Origin value", 0, INT16_MAX},
    // A display width of 0 would divide by zero in the scale; it is refused here.
    {'w', &mav_options::width, "Display width value", 1, 120},
    {'x', &mav_options::pattern_shift, "Background shift value", 0, INT16_MAX},
    {'y', &mav_options::depth_shift, "Depth map shift value", 0, INT16_MAX},
};

[[noreturn]] void out_of_range(const char* quantity, int value) {
  char text[96];
  std::snprintf(text, sizeof text, "%s, %i, is out of range\n", quantity, value);
  throw Failure{ErrorCode::options, text, false};
}

[[noreturn]] void refuse(const char* text) { throw Failure{ErrorCode::options, text, false}; }

}  // namespace

void check_option(const mav_options& o, char letter) {
  if (letter == 'q') {
    const int k = o.smooth;
    if (k != 1 && k != 2 && k != 4 && k != 8) out_of_range("Smoothness value", k);
    return;
  }
  for (const Range& r : ranges) {
    if (r.letter != letter) continue;
    const int v = o.*r.field;
    if (v < r.lo || v > r.hi) out_of_range(r.quantity, v);
    return;
  }
}

void check_ranges(const mav_options& o) {
  // No adaptive background (0) is the default, not a value given.
  for (char letter : {'a', 'b', 'd', 'f', 'o', 'q', 'w', 'x', 'y'})
    if (letter != 'b' || o.adaptive != 0) check_option(o, letter);
  if (o.seed > INT16_MAX) out_of_range("Random number seed value", o.seed);
  if (o.strips < INT16_MIN || o.strips > INT16_MAX) out_of_range("Strip count value", o.strips);
  if (o.format < MAV_GIF || o.format > MAV_TGA) out_of_range("Output format", o.format);
}

void check_combinations(const mav_options& o, bool preview, bool pattern, bool map) {
  // A tiled pattern is a bit-mapped background too.
  const bool bitmapped = map || pattern;
  const bool true_colour = o.format == MAV_TGA || o.format == MAV_PNG;
  const bool colours = o.colours != 0;
  if (bitmapped && preview) refuse("Video display is not available with bit-mapped background files\n");
  if (bitmapped && colours) refuse("Random color and bit-mapped color are mutually exclusive\n");
  if (o.origin > 0 && o.algorithm == 3) refuse("Origin option cannot be used with algorithm three\n");
  // A 16-bit seed is never above 32767, so only the lower bound can fail here.
  if (o.seed < 1) out_of_range("Random number seed value", o.seed);
  if (map && pattern) refuse("Background map and pattern file are mutually exclusive\n");
  if (o.smooth > 1 && preview) refuse("Video display is not available with smoothness above 1\n");
  if (o.smooth > 1 && (colours || bitmapped) && !true_colour)
    refuse("Smooth colour output needs a TGA or PNG output file\n");
}

void apply_options(RunState& r, const mav_options& o, bool pattern, bool map) {
  Settings& s = r.opt;
  s.algorithm = static_cast<int16_t>(o.algorithm);
  s.adapt = static_cast<int16_t>(o.adaptive);
  s.color_back = o.colours != 0 ? 1 : 0;
  s.density = static_cast<int16_t>(o.density);
  s.expand = o.fill != 0 ? 1 : 0;
  s.field = static_cast<int16_t>(o.field);
  s.index_points = o.index != 0 ? 1 : 0;
  s.map_file = map ? 1 : 0;
  s.pattern_file = pattern ? 1 : 0;
  s.direction = o.negative != 0 ? 1 : 0;
  s.origin = static_cast<int16_t>(o.origin);
  s.seed = static_cast<int16_t>(o.seed);
  s.stripc = static_cast<int16_t>(o.strips);
  s.outfile = o.format == MAV_TGA ? 1 : 0;
  s.png = o.format == MAV_PNG ? 1 : 0;
  s.dispw = static_cast<int16_t>(o.width);
  s.bshift = static_cast<int16_t>(o.pattern_shift);
  s.dshift = static_cast<int16_t>(o.depth_shift);
  s.smooth = static_cast<int16_t>(o.smooth);
  set_limit(r);
  srand(r.rng, static_cast<uint32_t>(s.seed));
}

}  // namespace mav
