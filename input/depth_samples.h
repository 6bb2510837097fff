// Depth samples: the one rule by which a pixel of any container becomes a 16-bit depth sample
// (larger is nearer), with the negative image; the depth range scan; and the adaptive
// background on the rows. The depth map reader's parts (TGA, GIF, PNG, Netpbm) describe how
// their rows hold the pixels and hand the rows over as the file stores them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/container.h"

namespace mav {

struct RunState;

// The rule made for one depth map's form, once its header is read.
struct SampleRule {
  enum class Kernel : uint8_t {
    table,   // one sample of 8 bits or fewer a pixel (an index or a grey level): looked up
    narrow,  // samples of 8 bits: grey, or red and green
    wide,    // samples of 16 bits (or a Netpbm maxval widened to them): grey or red
  };
  PixelForm form;
  Kernel kernel = Kernel::table;
  uint16_t flip = 0;             // the negative image: every sample XOR 0xFFFF
  uint16_t table[256] = {};      // the sample of each value of the table kernel
  bool monotone = false;         // the table rises or falls strictly with the value
  bool grey_bytes = false;       // the table is the rule for grey bytes, which the kernel applies itself
  std::vector<uint16_t> scale;   // a Netpbm maxval other than 255 and 65535: each value at 16 bits
  uint16_t row_table[256] = {};  // the table with the adaptive background, for the rows
  int changed = -1;              // the one value whose row sample differs from its sample (-1: none)
  bool rows_ready = false;       // row_table is made
};

// Makes s for pixels of the form f (with `palette` for indices) and r's negative image.
// Throws std::bad_alloc when the Netpbm widening table cannot be had.
void make_sample_rule(const RunState& r, SampleRule& s, const PixelForm& f, const Palette* palette);

// The samples of n pixels as the file stores them: bytes (TGA, GIF, PNG) or Netpbm values.
void widen(const SampleRule& s, const uint8_t* in, size_t n, uint16_t* out);
void widen(const SampleRule& s, const uint16_t* in, size_t n, uint16_t* out);

// The same for a row, the adaptive background applied (r.oldval and r.newval settled).
void row_samples(const RunState& r, SampleRule& s, const uint8_t* in, size_t n, uint16_t* out);
void row_samples(const RunState& r, SampleRule& s, const uint16_t* in, size_t n, uint16_t* out);

// The depth range scan over pixels in any order, into r.zmin and r.zmax: pixels of the table
// kernel are gathered here until end_scan; the others are widened into `wide` and taken at once.
struct DepthScan {
  bool seen[256] = {};       // table values met
  uint8_t lo = 255, hi = 0;  // a monotone table: the smallest and largest value met
  int skip = -1;             // a monotone table: the value the adaptive background leaves out
  uint16_t* wide = nullptr;  // room for the samples of the most pixels one call takes
};
// Starts a scan, r.oldval settled, widening into `wide`.
void start_scan(const RunState& r, const SampleRule& s, DepthScan& scan, uint16_t* wide);
// Takes n pixels into the scan.
void scan_pixels(RunState& r, const SampleRule& s, DepthScan& scan, const uint8_t* in, size_t n);
void scan_pixels(RunState& r, const SampleRule& s, DepthScan& scan, const uint16_t* in, size_t n);
// Takes the gathered values into r.zmin and r.zmax.
void end_scan(RunState& r, const SampleRule& s, const DepthScan& scan);

}  // namespace mav
