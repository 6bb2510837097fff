// The revealed separations as samples, and the three depth map files. Through the formula,
// each separation takes the depth whose separation it is, as the run's options make it from
// a depth map whose samples span the output's whole range (the samples the written file reads
// back as: a PNG's own, a grey TGA's level times 256, a GIF grey's times 257): the middle one
// of the depths that give it, and the very farthest and nearest samples for the farthest and
// nearest separations, so that a depth map revealed from a picture that holds both spans the
// range its picture was made for.
#include "reveal/depth_out.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/fatal.h"
#include "common/wrap.h"
#include "output/gif_writer.h"
#include "output/line_pipeline.h"
#include "output/tga_writer.h"
#include "run_state.h"
#include "synth/internal.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

// The sample a code of r's output reads back as.
uint16_t sample_of(const RunState& r, int code) {
  if (r.opt.png != 0) return uint16_t(code);
  return uint16_t(r.opt.outfile != 0 ? code * 256 : code * 257);
}

// The codes of separations t_lo .. t_hi for a separation that falls as the code rises,
// sep(c) for codes 0 .. max: the middle code of those whose separation is t (a separation no
// code gives takes the code of the nearest one that some code gives, the farther of two equally
// near), the first and last codes for separations at or beyond the farthest and nearest.
template <class Sep>
void fill_codes(Sep sep, int max, int t_lo, int t_hi, uint16_t* out) {
  const int far = sep(0), near = sep(max);
  // first[t]: the first code whose separation is t or less.
  auto first_at_most = [&](int t) {
    int lo = 0, hi = max + 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (sep(mid) <= t)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  for (int t = t_lo; t <= t_hi; ++t) {
    int code;
    if (t >= far) {
      code = 0;
    } else if (t <= near) {
      code = max;
    } else {
      const int a = first_at_most(t), b = first_at_most(t - 1);  // codes with separation t: a .. b - 1
      if (a < b && sep(a) == t) {
        code = (a + b - 1) / 2;
      } else {
        // No code gives t: a is the first code below it, a - 1 the last above it.
        const int below = sep(a), above = sep(a - 1);
        code = above - t <= t - below ? a - 1 : a;
      }
    }
    out[t - t_lo] = uint16_t(code);
  }
}

}  // namespace

int max_code_of(const RunState& r) { return r.opt.png != 0 ? 65535 : 255; }

void formula_codes(RunState& r, int width, int height, SampleCodes& codes, int* lo, int* hi) {
  codes.formula = true;
  codes.max_code = max_code_of(r);
  codes.smooth = r.opt.smooth;
  // The geometry of a picture made from a depth map of this size spanning every sample.
  r.xres = uint16_t(width);
  r.yres = uint16_t(height);
  r.zmin = 0;
  r.zmax = sample_of(r, codes.max_code);
  set_stripw(r);
  set_point_max(r);
  set_num_den_scale(r);
  if (r.opt.algorithm == 3) r.stripw = s16(r.scale >> 1);
  const std::shared_ptr<const Params> made = make_params(r, int16_t(width));
  const Params& p = made->wide ? *made->wide : *made;
  const int k = codes.smooth, max = codes.max_code;
  if (p.algorithm == 4) {
    // The separation falls towards the sides: the range spans the centre's and the edge's.
    auto at = [&](int i, int c) { return int(perspective_separation_fast(p, int16_t(k * i), sample_of(r, c))); };
    int t_lo = INT32_MAX, t_hi = INT32_MIN;
    for (int i : {0, width / 2, width - 1}) {
      t_lo = std::min(t_lo, at(i, max));
      t_hi = std::max(t_hi, at(i, 0));
    }
    codes.t_lo = t_lo;
    codes.t_hi = t_hi;
    codes.per_column = true;
    const size_t n = size_t(t_hi - t_lo + 1);
    codes.code_of.resize(n * size_t(width));
    for (int i = 0; i < width; ++i)
      fill_codes([&](int c) { return at(i, c); }, max, t_lo, t_hi, codes.code_of.data() + n * size_t(i));
  } else {
    std::vector<int16_t> sep(size_t(max) + 1);
    for (int c = 0; c <= max; ++c) sep[size_t(c)] = p.sep[sample_of(r, c)];
    codes.t_lo = sep[size_t(max)];
    codes.t_hi = sep[0];
    codes.code_of.resize(size_t(codes.t_hi - codes.t_lo + 1));
    fill_codes([&](int c) { return int(sep[size_t(c)]); }, max, codes.t_lo, codes.t_hi, codes.code_of.data());
  }
  // In whole pixels, rounded outward.
  *lo = int(std::floor(double(codes.t_lo) / k));
  *hi = int(std::ceil(double(codes.t_hi) / k));
}

void scaled_codes(SampleCodes& codes, float far, float near) {
  codes.formula = false;
  codes.far = far;
  codes.near = near;
}

void codes_of_row(const SampleCodes& c, const float* sep, int width, uint16_t* out) {
  const size_t n = size_t(c.t_hi - c.t_lo + 1);
  for (int i = 0; i < width; ++i) {
    int code;
    if (c.formula) {
      const int t = std::clamp(int(std::lround(double(sep[i]) * c.smooth)), c.t_lo, c.t_hi);
      code = c.code_of[(c.per_column ? n * size_t(i) : 0) + size_t(t - c.t_lo)];
    } else {
      const float span = c.far - c.near;
      code = span > 0 ? int(std::lround(double(c.far - sep[i]) / span * c.max_code)) : 0;
      code = std::clamp(code, 0, c.max_code);
    }
    out[i] = uint16_t(c.flip ? c.max_code - code : code);
  }
  // -y turned the depth rows right before they were separated.
  if (c.shift % width != 0) std::rotate(out, out + (c.shift % width), out + width);
}

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// The rows a writer is handed: the codes of each, as 8-bit greys (the high byte of 16-bit ones),
// shown to the row hook before they are written.
struct Rows {
  RunState& r;
  int width;
  CodeRow row;
  void* user;
  std::vector<uint16_t> codes;
  std::vector<uint8_t> greys;
  void make(int y) {
    row(user, y, codes.data());
    const int down = r.opt.png != 0 ? 8 : 0;
    for (int x = 0; x < width; ++x) greys[size_t(x)] = uint8_t(codes[size_t(x)] >> down);
    show_row(r, int16_t(y), int16_t(width), greys.data(), 1);
  }
};

const uint8_t* gif_row(RunState&, RowSource& s, int16_t y) {
  Rows& rows = *static_cast<Rows*>(s.context);
  rows.make(y);
  return rows.greys.data();
}

void write_png(RunState& r, Rows& rows, int width, int height) {
  // A PNG image has at least one row and one column.
  if (width <= 0 || height <= 0) error(r, "PNG output cannot hold an image of %d x %d\n", width, height);
  OutputFile out(open_output_or_fail(r, r.opt.oname));
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) writeerr();
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 16;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  if (spng_set_png_file(ctx.get(), out.fp) != 0 || spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
    writeerr();
  for (int y = 0; y < height; ++y) {
    rows.make(y);
    // The encoder takes 16-bit samples in the machine's byte order and stores them high byte first.
    const int e = spng_encode_row(ctx.get(), rows.codes.data(), 2 * size_t(width));
    // The last row finishes the file: the encoder then says the image has ended.
    if (e != 0 && !(e == SPNG_EOI && y == height - 1)) writeerr();
  }
  ctx.reset();
  if (!close_output(out)) writeerr();
}

void write_tga(RunState& r, Rows& rows, int width, int height) {
  OutputFile out(open_output_or_fail(r, r.opt.oname));
  // Type 3 (grey), 8 bits a pixel, stored from the top.
  uint8_t header[18] = {};
  header[2] = 3;
  header[12] = uint8_t(width & 0xFF);
  header[13] = uint8_t(width >> 8);
  header[14] = uint8_t(height & 0xFF);
  header[15] = uint8_t(height >> 8);
  header[16] = 8;
  header[17] = 0x20;
  std::fwrite(header, 1, sizeof header, out.fp);
  for (int y = 0; y < height; ++y) {
    rows.make(y);
    std::fwrite(rows.greys.data(), 1, rows.greys.size(), out.fp);
  }
  if (!close_output(out)) writeerr();
}

}  // namespace

void write_depth_map(RunState& r, int width, int height, CodeRow row, void* user) {
  Rows rows{r,
            width,
            row,
            user,
            std::vector<uint16_t>(size_t(std::max(width, 0))),
            std::vector<uint8_t>(size_t(std::max(width, 0)))};
  if (r.opt.oname == nullptr) {
    for (int y = 0; y < height; ++y) rows.make(y);
  } else if (r.opt.png != 0) {
    write_png(r, rows, width, height);
  } else if (r.opt.outfile != 0) {
    write_tga(r, rows, width, height);
  } else {
    uint8_t greys[768];
    for (int i = 0; i < 768; ++i) greys[i] = uint8_t(i / 3);
    RowSource source;
    source.width = int16_t(width);
    source.height = int16_t(height);
    source.make = gif_row;
    source.context = &rows;
    GIFEncode(r, r.opt.oname, 0, 0, 8, greys, source);
  }
}

}  // namespace mav
