// The one rule from a stored pixel to its depth sample, the negative image, the depth range
// scan and the adaptive background. Each rule is written once here; the kernels below only
// walk the ways a row can be stored.
#include "input/depth_samples.h"

#include <algorithm>
#include <cstring>

#include "common/wrap.h"
#include "input/depth_reader.h"
#include "run_state.h"

namespace mav {

namespace {

// The rule, before transparency and the negative image. A palette index takes its entry's red
// in both bytes (0 for an index the palette holds no entry for). Samples of fewer than 8 bits
// are first widened to 8 (v x 255 / (2^bits - 1), rounding down), and a Netpbm maxval other
// than 255 and 65535 to 16 bits, rounded; then samples of 8 bits give grey x 256, or red x 256
// + green, and samples of 16 bits give grey or red as they are.
uint16_t entry_sample(const Palette& p, uint32_t k) {
  return p.held[k] && !p.clear[k] ? static_cast<uint16_t>(p.rgb[3 * k] * 257u) : uint16_t{0};
}
uint32_t to_8_bits(uint32_t v, unsigned bits) { return bits >= 8 ? v : v * 255u / ((1u << bits) - 1); }
uint16_t to_16_bits(uint32_t v, uint32_t maxval) { return static_cast<uint16_t>((v * 65535u + maxval / 2) / maxval); }
inline uint16_t narrow_sample(uint32_t first, uint32_t green, bool colour) {
  return static_cast<uint16_t>(colour ? first << 8 | green : first << 8);
}

// Sample k of a pixel: one byte, two bytes in the file's order, or a Netpbm value.
inline uint32_t byte_at(const uint8_t* p, size_t k) { return p[k]; }
inline uint32_t byte_at(const uint16_t* p, size_t k) { return p[k]; }
inline uint32_t wide_at(const uint8_t* p, size_t k, bool little) {
  if (little) return le16(p + 2 * k);
  uint16_t v;
  std::memcpy(&v, p + 2 * k, 2);
  return v;
}
inline uint32_t wide_at(const uint16_t* p, size_t k, bool) { return p[k]; }

template <class In>
bool keyed_colour(const SampleRule& s, const In* p, bool wide) {
  const PixelForm& f = s.form;
  for (size_t c = 0; c < (f.kind == PixelForm::Kind::colour ? 3u : 1u); ++c)
    if ((wide ? wide_at(p, c, f.little_endian) : byte_at(p, c)) != f.key[c]) return false;
  return true;
}

// One sample of 8 bits or fewer a pixel, through the table; packed samples come from the high
// bits of each byte first. Grey bytes are widened by the rule itself, as the table holds it,
// with `changed` the one value whose sample differs from the rule's (-1: none).
template <class In>
void table_kernel(const SampleRule& s, const uint16_t* table, int changed, const In* in, size_t n, uint16_t* out) {
  const unsigned bits = s.form.bits;
  if (s.grey_bytes) {
    const uint16_t flip = s.flip;
    if (changed < 0) {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(narrow_sample(in[i], 0, false) ^ flip);
      return;
    }
    const uint32_t value = static_cast<uint32_t>(changed);
    const uint16_t replacement = table[value];
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(narrow_sample(in[i], 0, false) ^ flip);
      out[i] = in[i] == value ? replacement : v;
    }
    return;
  }
  if (bits >= 8) {
    for (size_t i = 0; i < n; ++i) out[i] = table[in[i]];
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (size_t i = 0; i < n; ++i) {
    const size_t bit = i * bits;
    out[i] = table[(byte_at(in, bit / 8) >> (8 - bits - bit % 8)) & mask];
  }
}

// Red and green of 8-bit colours of three samples, without a transparent colour: red stored
// first (PNG, Netpbm) or last (TGA).
template <size_t Red, class In>
void colour_kernel(const In* in, size_t n, uint16_t flip, uint16_t* out) {
  for (size_t i = 0; i < n; ++i, in += 3)
    out[i] = static_cast<uint16_t>(narrow_sample(byte_at(in, Red), byte_at(in, 1), true) ^ flip);
}

template <class In>
void narrow_kernel(const SampleRule& s, const In* in, size_t n, uint16_t* out) {
  const PixelForm& f = s.form;
  const size_t c = f.channels, red = f.red, green = f.green, alpha = c - 1;
  const bool colour = f.kind == PixelForm::Kind::colour;
  const uint16_t flip = s.flip;
  if (colour && !f.alpha && !f.keyed && green == 1 && (red == 0 || red == 2))
    return red == 0 ? colour_kernel<0>(in, n, flip, out) : colour_kernel<2>(in, n, flip, out);
  for (size_t i = 0; i < n; ++i, in += c) {
    uint16_t v = narrow_sample(byte_at(in, colour ? red : 0), colour ? byte_at(in, green) : 0, colour);
    if ((f.alpha && byte_at(in, alpha) == 0) || (f.keyed && keyed_colour(s, in, false))) v = 0;
    out[i] = static_cast<uint16_t>(v ^ flip);
  }
}

template <class In>
void wide_kernel(const SampleRule& s, const In* in, size_t n, uint16_t* out) {
  const PixelForm& f = s.form;
  const size_t c = f.channels, first = f.kind == PixelForm::Kind::colour ? f.red : 0, alpha = c - 1;
  const size_t step = c * (sizeof(In) == 1 ? 2 : 1);
  const bool little = f.little_endian;
  const uint16_t flip = s.flip;
  const uint16_t* scale = s.scale.empty() ? nullptr : s.scale.data();
  if (c == 1 && !f.keyed && scale == nullptr) {
    if (little) {
      for (size_t i = 0; i < n; ++i, in += step) out[i] = static_cast<uint16_t>(wide_at(in, 0, true) ^ flip);
    } else {
      for (size_t i = 0; i < n; ++i, in += step) out[i] = static_cast<uint16_t>(wide_at(in, 0, false) ^ flip);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i, in += step) {
    const uint32_t v = wide_at(in, first, little);
    uint16_t sample = static_cast<uint16_t>(scale != nullptr ? scale[v] : v);
    if ((f.alpha && wide_at(in, alpha, little) == 0) || (f.keyed && keyed_colour(s, in, true))) sample = 0;
    out[i] = static_cast<uint16_t>(sample ^ flip);
  }
}

template <class In>
void widen_with(const SampleRule& s, const uint16_t* table, const In* in, size_t n, uint16_t* out) {
  switch (s.kernel) {
    case SampleRule::Kernel::table:
      return table_kernel(s, table, -1, in, n, out);
    case SampleRule::Kernel::narrow:
      return narrow_kernel(s, in, n, out);
    case SampleRule::Kernel::wide:
      return wide_kernel(s, in, n, out);
  }
}

// One step of the depth range scan.
void scan_sample(RunState& r, uint16_t v) {
  int32_t s = v;
  if (r.opt.adapt != 0 && s == r.oldval) return;
  if (s > r.zmax) r.zmax = s;
  if (s < r.zmin) r.zmin = s;
}

// Adaptive background substitution of a row sample.
uint16_t adapt_sample(const RunState& r, uint16_t s) {
  if (r.opt.adapt != 0 && int32_t{s} == r.oldval) return u16(r.newval);
  return s;
}

void make_row_table(const RunState& r, SampleRule& s) {
  s.changed = -1;
  for (size_t k = 0; k < 256; ++k) {
    s.row_table[k] = adapt_sample(r, s.table[k]);
    if (s.row_table[k] != s.table[k]) s.changed = static_cast<int>(k);
  }
  s.rows_ready = true;
}

template <class In>
void row_samples_with(const RunState& r, SampleRule& s, const In* in, size_t n, uint16_t* out) {
  if (s.kernel == SampleRule::Kernel::table) {
    if (!s.rows_ready) make_row_table(r, s);
    return table_kernel(s, s.row_table, s.changed, in, n, out);
  }
  widen_with(s, s.table, in, n, out);
  adapt_samples(r, out, n);
}

template <class In>
void scan_with(RunState& r, const SampleRule& s, DepthScan& scan, const In* in, size_t n) {
  if (s.kernel == SampleRule::Kernel::table && s.form.bits == 8) {
    // The range depends only on which values occur; with a monotone table, only on the
    // smallest and largest of them, leaving out the one the adaptive background replaces.
    if (!s.monotone) {
      for (size_t i = 0; i < n; ++i) scan.seen[in[i]] = true;
      return;
    }
    In lo = scan.lo, hi = scan.hi;
    if (scan.skip < 0) {
      for (size_t i = 0; i < n; ++i) lo = std::min(lo, in[i]), hi = std::max(hi, in[i]);
    } else {
      const In skip = static_cast<In>(scan.skip), none = 0, all = 255;
      for (size_t i = 0; i < n; ++i) {
        const bool left_out = in[i] == skip;
        lo = std::min(lo, left_out ? all : in[i]);
        hi = std::max(hi, left_out ? none : in[i]);
      }
    }
    scan.lo = static_cast<uint8_t>(lo);
    scan.hi = static_cast<uint8_t>(hi);
    return;
  }
  widen_with(s, s.table, in, n, scan.wide);
  scan_samples(r, scan.wide, n);
}

}  // namespace

void make_sample_rule(const RunState& r, SampleRule& s, const PixelForm& f, const Palette* palette) {
  s = SampleRule{};
  s.form = f;
  s.flip = r.opt.direction != 0 ? uint16_t{0xFFFF} : uint16_t{0};
  const bool one = f.channels == 1 && !f.alpha && f.kind != PixelForm::Kind::colour;
  if (one && (f.maxval == 0 ? f.bits <= 8 : f.maxval == 255)) {
    s.kernel = SampleRule::Kernel::table;
    const uint32_t values = f.bits >= 8 ? 256 : 1u << f.bits;
    for (uint32_t v = 0; v < values; ++v) {
      uint16_t sample = 0;
      if (f.kind == PixelForm::Kind::index)
        sample = entry_sample(*palette, v);
      else if (!(f.keyed && v == f.key[0]))
        sample = narrow_sample(to_8_bits(v, f.bits), 0, false);
      s.table[v] = static_cast<uint16_t>(sample ^ s.flip);
    }
    bool rising = true, falling = true;
    for (uint32_t v = 1; v < values; ++v) {
      rising = rising && s.table[v] > s.table[v - 1];
      falling = falling && s.table[v] < s.table[v - 1];
    }
    s.monotone = values == 256 && (rising || falling);
    s.grey_bytes = f.kind == PixelForm::Kind::grey && f.bits == 8 && !f.keyed;
    return;
  }
  const bool eight = f.maxval == 0 ? f.bits == 8 : f.maxval == 255;
  s.kernel = eight ? SampleRule::Kernel::narrow : SampleRule::Kernel::wide;
  if (f.maxval != 0 && f.maxval != 255 && f.maxval != 65535) {
    s.scale.resize(size_t{f.maxval} + 1);
    for (uint32_t v = 0; v <= f.maxval; ++v) s.scale[v] = to_16_bits(v, f.maxval);
  }
}

void widen(const SampleRule& s, const uint8_t* in, size_t n, uint16_t* out) { widen_with(s, s.table, in, n, out); }

void widen(const SampleRule& s, const uint16_t* in, size_t n, uint16_t* out) { widen_with(s, s.table, in, n, out); }

void row_samples(const RunState& r, SampleRule& s, const uint8_t* in, size_t n, uint16_t* out) {
  row_samples_with(r, s, in, n, out);
}

void row_samples(const RunState& r, SampleRule& s, const uint16_t* in, size_t n, uint16_t* out) {
  row_samples_with(r, s, in, n, out);
}

void start_scan(const RunState& r, const SampleRule& s, DepthScan& scan, uint16_t* wide) {
  scan = DepthScan{};
  scan.wide = wide;
  if (r.opt.adapt != 0 && s.monotone)
    for (int k = 0; k < 256; ++k)
      if (int32_t{s.table[k]} == r.oldval) scan.skip = k;
}

void scan_pixels(RunState& r, const SampleRule& s, DepthScan& scan, const uint8_t* in, size_t n) {
  scan_with(r, s, scan, in, n);
}

void scan_pixels(RunState& r, const SampleRule& s, DepthScan& scan, const uint16_t* in, size_t n) {
  scan_with(r, s, scan, in, n);
}

void end_scan(RunState& r, const SampleRule& s, const DepthScan& scan) {
  if (s.kernel != SampleRule::Kernel::table || s.form.bits != 8) return;
  if (s.monotone) {
    // lo > hi: every value was left out, or none was met.
    if (scan.lo <= scan.hi) {
      scan_sample(r, s.table[scan.lo]);
      scan_sample(r, s.table[scan.hi]);
    }
    return;
  }
  for (size_t v = 0; v < 256; ++v)
    if (scan.seen[v]) scan_sample(r, s.table[v]);
}

void scan_samples(RunState& r, const uint16_t* s, size_t n) {
  uint16_t lo = 65535, hi = 0;
  if (r.opt.adapt == 0) {
    for (size_t i = 0; i < n; ++i) lo = std::min(lo, s[i]), hi = std::max(hi, s[i]);
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (int32_t{s[i]} == r.oldval) continue;
      lo = std::min(lo, s[i]);
      hi = std::max(hi, s[i]);
    }
  }
  // lo > hi: no sample was taken.
  if (lo <= hi) {
    scan_sample(r, lo);
    scan_sample(r, hi);
  }
}

void adapt_samples(const RunState& r, uint16_t* s, size_t n) {
  if (r.opt.adapt == 0) return;
  for (size_t i = 0; i < n; ++i) s[i] = adapt_sample(r, s[i]);
}

}  // namespace mav
