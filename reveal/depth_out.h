// The revealed depth map as samples and as a file: separations turned into depths through the
// inverse of the program's separation formula, or scaled onto the samples' range, nearer
// brighter; then written as a 16-bit grey PNG, an 8-bit grey TGA or a GIF of 256 greys (or
// handed to the caller's row hook alone). Owns nothing of the run.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace mav {

struct RunState;
struct Params;

// How separations become the output's samples (codes: 0 to 65535 in a PNG, 0 to 255 in a TGA or
// a GIF), for pictures of width columns.
struct SampleCodes {
  int max_code = 255;
  bool flip = false;  // -n: near and far swapped
  int shift = 0;      // -y: each row turned back left by this many columns
  // Through the formula: the code of separation t (in sub-pixels, 1 / smooth of a pixel) at
  // t_lo + k, per column for the perspective algorithm (its separation depends on the column).
  bool formula = false;
  int smooth = 1, t_lo = 0, t_hi = -1;
  bool per_column = false;
  std::vector<uint16_t> code_of;  // (t_hi - t_lo + 1), times the width per column
  // Scaled: the farthest and nearest separations of the picture.
  float far = 0, near = 0;
};

// The separations a picture made with r's options (-a, -w, -f, -s, -q) of width x height can
// hold, in whole pixels, at depths 0 to the largest sample the output's codes give: *lo to *hi.
// Sets `codes` up for the formula.
void formula_codes(RunState& r, int width, int height, SampleCodes& codes, int* lo, int* hi);

// Sets `codes` up to scale separations from far (code 0) to near (the largest code).
void scaled_codes(SampleCodes& codes, float far, float near);

// Row `sep` (width separations in pixels) as codes.
void codes_of_row(const SampleCodes& codes, const float* sep, int width, uint16_t* out);

// The largest code of r's output format: 65535 for PNG, else 255.
int max_code_of(const RunState& r);

// Writes the picture in r's output format (or, without an output, hands its rows to the row hook
// alone), asking row(y, out) for the codes of each row in turn; every row goes to the row hook as
// 8-bit greys first. Failures end the run.
using CodeRow = void (*)(void* user, int y, uint16_t* out);
void write_depth_map(RunState& r, int width, int height, CodeRow row, void* user);

}  // namespace mav
