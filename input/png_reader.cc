// PNG depth map reader: libspng decodes each row in the file's own format, and the reader turns
// it into 16-bit samples (grey in the high byte or all 16 bits, red and green of true colour,
// palette red, transparent pixels 0). Owns the decoder context and one decoded row; an
// interlaced image keeps its samples, pass after pass.
#include "input/png_reader.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/png_file.h"
#include "run_state.h"

namespace mav {

struct PngInput {
  PngStream stream;
  spng_ctx* ctx = nullptr;
  spng_ihdr ihdr{};
  size_t row_bytes = 0;           // one decoded row in the file's format
  std::vector<uint8_t> raw;       // that row
  std::vector<uint16_t> samples;  // the scan's row of samples
  uint16_t flip = 0;              // 0xFFFF for a negative image
  uint16_t table[256] = {};       // one-channel images of 8 bits or fewer: the sample of each value
  bool trns = false;              // grey or true colour: pixels of the tRNS colour are transparent
  spng_trns trns_colour{};
  bool interlaced = false;
  std::vector<uint16_t> image;  // interlaced: every pass's samples, in the order delivered
  uint32_t pass_width[7] = {}, pass_height[7] = {};
  size_t pass_start[7] = {};

  ~PngInput() { spng_ctx_free(ctx); }
};

void PngInputFree::operator()(PngInput* p) const { delete p; }

namespace {

// The Adam7 passes: first column and row, and the steps between them.
constexpr uint32_t adam7_x0[7] = {0, 4, 0, 2, 0, 1, 0}, adam7_dx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t adam7_y0[7] = {0, 0, 4, 0, 2, 0, 1}, adam7_dy[7] = {8, 8, 8, 4, 4, 2, 2};

uint32_t pass_extent(uint32_t size, uint32_t first, uint32_t step) {
  return size > first ? (size - first + step - 1) / step : 0;
}

[[noreturn]] void png_failed(RunState& r, int e) {
  error(r, "Error reading PNG input file %s: %s\n", r.opt.iname, spng_strerror(e));
}

// A fresh decoder reading p.stream.
void open_decoder(RunState& r, PngInput& p) {
  spng_ctx_free(p.ctx);
  p.ctx = spng_ctx_new(png_decoder_flags);
  if (!p.ctx) png_failed(r, SPNG_EMEM);
  const int e = configure_png_decoder(p.ctx, p.stream);
  if (e != 0) png_failed(r, e);
}

void start_image(RunState& r, PngInput& p) {
  int e = spng_decode_image(p.ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
  if (e != 0) png_failed(r, e);
}

uint16_t host16(const uint8_t* b) {
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

// The sample table of one-channel images of 8 bits or fewer (grey or palette index), with
// transparency and the negative image applied.
void make_table(RunState& r, PngInput& p) {
  const spng_ihdr& h = p.ihdr;
  const unsigned values = 1u << h.bit_depth;
  if (h.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    int e = spng_get_plte(p.ctx, &plte);
    if (e != 0) png_failed(r, e);
    spng_trns t{};
    const bool has_alpha = spng_get_trns(p.ctx, &t) == 0;
    for (unsigned k = 0; k < values; ++k) {
      // An index beyond the palette reads as 0.
      uint16_t s = k < plte.n_entries ? static_cast<uint16_t>(plte.entries[k].red * 257u) : 0;
      if (has_alpha && k < t.n_type3_entries && t.type3_alpha[k] == 0) s = 0;
      p.table[k] = static_cast<uint16_t>(s ^ p.flip);
    }
  } else {
    for (unsigned v = 0; v < values; ++v) {
      const unsigned b = v * 255u / (values - 1);  // 1, 2 and 4 bits widened to 8
      uint16_t s = static_cast<uint16_t>(b << 8);
      if (p.trns && v == p.trns_colour.gray) s = 0;
      p.table[v] = static_cast<uint16_t>(s ^ p.flip);
    }
  }
}

// Samples of n pixels of a decoded row.
void row_samples(const PngInput& p, const uint8_t* in, uint32_t n, uint16_t* out) {
  const uint16_t flip = p.flip;
  const unsigned depth = p.ihdr.bit_depth;
  const spng_trns& t = p.trns_colour;
  switch (p.ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      if (depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint16_t v = host16(in + 2 * i);
          out[i] = static_cast<uint16_t>((p.trns && v == t.gray ? 0 : v) ^ flip);
        }
      } else if (depth == 8) {
        for (uint32_t i = 0; i < n; ++i) out[i] = p.table[in[i]];
      } else {
        // Packed pixels, the first in the high bits of each byte.
        const unsigned mask = (1u << depth) - 1;
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t bit = i * depth;
          out[i] = p.table[(in[bit / 8] >> (8 - depth - bit % 8)) & mask];
        }
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (depth == 16) {
        for (uint32_t i = 0; i < n; ++i, in += 6) {
          const uint16_t red = host16(in);
          const bool clear = p.trns && red == t.red && host16(in + 2) == t.green && host16(in + 4) == t.blue;
          out[i] = static_cast<uint16_t>((clear ? 0 : red) ^ flip);
        }
      } else {
        for (uint32_t i = 0; i < n; ++i, in += 3) {
          const bool clear = p.trns && in[0] == t.red && in[1] == t.green && in[2] == t.blue;
          out[i] = static_cast<uint16_t>((clear ? 0 : in[0] << 8 | in[1]) ^ flip);
        }
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      if (depth == 16) {
        for (uint32_t i = 0; i < n; ++i, in += 4)
          out[i] = static_cast<uint16_t>((host16(in + 2) == 0 ? 0 : host16(in)) ^ flip);
      } else {
        for (uint32_t i = 0; i < n; ++i, in += 2) out[i] = static_cast<uint16_t>((in[1] == 0 ? 0 : in[0] << 8) ^ flip);
      }
      break;
    default:  // true colour with alpha
      if (depth == 16) {
        for (uint32_t i = 0; i < n; ++i, in += 8)
          out[i] = static_cast<uint16_t>((host16(in + 6) == 0 ? 0 : host16(in)) ^ flip);
      } else {
        for (uint32_t i = 0; i < n; ++i, in += 4)
          out[i] = static_cast<uint16_t>((in[3] == 0 ? 0 : in[0] << 8 | in[1]) ^ flip);
      }
      break;
  }
}

// Decodes the next row (interlaced: the next scanline of a pass) into p.raw; true after the
// last one.
bool decode_next(RunState& r, PngInput& p) {
  int e = p.interlaced ? spng_decode_scanline(p.ctx, p.raw.data(), p.raw.size())
                       : spng_decode_row(p.ctx, p.raw.data(), p.raw.size());
  if (e == SPNG_EOI) return true;
  if (e != 0) png_failed(r, e);
  return false;
}

void keep_samples(RunState& r, PngInput& p, const uint16_t* s, size_t n) {
  try {
    p.image.insert(p.image.end(), s, s + n);
  } catch (const std::bad_alloc&) {
    interlaced_too_large(r);
  }
}

void scan_png(RunState& r, PngInput& p) {
  start_image(r, p);
  if (p.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || p.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR)
    p.trns = spng_get_trns(p.ctx, &p.trns_colour) == 0;
  if (p.ihdr.bit_depth <= 8 &&
      (p.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || p.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED))
    make_table(r, p);

  std::vector<uint16_t>& row = p.samples;
  bool last = false;
  while (!last) {
    uint32_t n = p.ihdr.width;
    if (p.interlaced) {
      spng_row_info info{};
      int e = spng_get_row_info(p.ctx, &info);
      if (e != 0) png_failed(r, e);
      n = p.pass_width[info.pass];
    }
    last = decode_next(r, p);
    row_samples(p, p.raw.data(), n, row.data());
    scan_samples(r, row.data(), n);
    if (p.interlaced) keep_samples(r, p, row.data(), n);
  }
  // The rest of the file: one cut short or damaged after the image is refused now, before
  // any output exists.
  const int e = finish_png(p.ctx, p.stream);
  if (e != 0) png_failed(r, e);
}

}  // namespace

void read_png_header(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  m.png.reset(new PngInput);
  PngInput& p = *m.png;
  p.stream.start(m.ifile, png_start, sizeof png_start);
  open_decoder(r, p);
  const int e = read_png_ihdr(p.ctx, p.stream, &p.ihdr);
  // A valid header whose rows are too long for the decoder's arithmetic is refused by its size.
  if (e == SPNG_EOVERFLOW) check_depth_size(r, be32(p.stream.head + 16), be32(p.stream.head + 20));
  if (e != 0) png_failed(r, e);
  const spng_ihdr& h = p.ihdr;
  check_depth_size(r, h.width, h.height);
  m.width = static_cast<uint16_t>(h.width);
  m.height = static_cast<uint16_t>(h.height);
  // The rows are a second pass from the start: a file that cannot seek (a pipe) is refused.
  if (std::fseek(m.ifile, 0, SEEK_CUR) != 0) depth_read_failed(r);

  say(r, "scanning PNG input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  p.flip = r.opt.direction != 0 ? 0xFFFF : 0;
  p.interlaced = h.interlace_method == SPNG_INTERLACE_ADAM7;
  unsigned channels = 1;
  if (h.color_type == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
  if (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) channels = 2;
  if (h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
  p.row_bytes = (size_t{h.width} * channels * h.bit_depth + 7) / 8;
  try {
    p.raw.assign(p.row_bytes, 0);
    p.samples.assign(h.width, 0);
  } catch (const std::bad_alloc&) {
    png_failed(r, SPNG_EMEM);
  }
  if (p.interlaced) {
    size_t start = 0;
    for (int k = 0; k < 7; ++k) {
      p.pass_width[k] = pass_extent(h.width, adam7_x0[k], adam7_dx[k]);
      p.pass_height[k] = p.pass_width[k] == 0 ? 0 : pass_extent(h.height, adam7_y0[k], adam7_dy[k]);
      p.pass_start[k] = start;
      start += size_t{p.pass_width[k]} * p.pass_height[k];
    }
  }
  scan_png(r, p);

  if (!p.interlaced) {
    if (std::fseek(m.ifile, 0, SEEK_SET) != 0) depth_read_failed(r);
    p.stream.restart();
    open_decoder(r, p);
    start_image(r, p);
  }
  *width = m.width;
  *height = m.height;
}

void read_png_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  PngInput& p = *m.png;
  uint16_t* out = r.depths.data();
  const uint32_t y = static_cast<uint32_t>(m.row);
  if (!p.interlaced) {
    if (y >= p.ihdr.height) png_failed(r, SPNG_EOI);
    decode_next(r, p);
    row_samples(p, p.raw.data(), static_cast<uint32_t>(n), out);
  } else {
    // Each pass that holds pixels of row y gives its columns.
    for (int k = 0; k < 7; ++k) {
      if (y < adam7_y0[k] || (y - adam7_y0[k]) % adam7_dy[k] != 0 || p.pass_width[k] == 0) continue;
      const size_t base = p.pass_start[k] + size_t{(y - adam7_y0[k]) / adam7_dy[k]} * p.pass_width[k];
      if (base + p.pass_width[k] > p.image.size()) png_failed(r, SPNG_EOI);
      const uint16_t* s = p.image.data() + base;
      for (uint32_t x = adam7_x0[k]; x < static_cast<uint32_t>(n); x += adam7_dx[k]) out[x] = *s++;
    }
  }
  adapt_samples(r, out, static_cast<size_t>(n));
}

}  // namespace mav
