// The depth map reader's PNG part: the rows that the PNG container decodes (input/png_file.h),
// made samples by the one rule, in one pass for the depth range and a second pass from the
// start of the file, one row per call. An interlaced image is held as 16-bit samples, in the
// order its passes deliver them.
#include <spng.h>

#include <cstdio>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/depth_reader.h"
#include "input/png_file.h"
#include "run_state.h"

namespace mav {

struct PngInput {
  PngFile file;
  std::vector<uint16_t> samples;  // one row's samples
  std::vector<uint16_t> image;    // interlaced: every pass's samples, in the order delivered
};

void PngInputFree::operator()(PngInput* p) const { delete p; }

namespace {

[[noreturn]] void png_failed(RunState& r, int e) {
  error(r, "Error reading PNG input file %s: %s\n", r.opt.iname, spng_strerror(e));
}

void keep_samples(RunState& r, PngInput& p, const uint16_t* s, size_t n) {
  try {
    p.image.insert(p.image.end(), s, s + n);
  } catch (const std::bad_alloc&) {
    interlaced_too_large(r);
  }
}

void scan_png(RunState& r, PngInput& p) {
  PngFile& png = p.file;
  SampleRule& rule = r.in.rule;
  int e = start_png_rows(png);
  if (e != 0) png_failed(r, e);
  const PixelForm form = png_form(png);
  Palette palette;
  if (form.kind == PixelForm::Kind::index && (e = png_palette(png, palette)) != 0) png_failed(r, e);
  make_sample_rule(r, rule, form, &palette);

  DepthScan scan;
  start_scan(r, rule, scan, p.samples.data());
  bool last = false;
  while (!last) {
    uint32_t n = 0;
    e = next_png_row(png, &n, &last);
    if (e != 0) png_failed(r, e);
    if (png.interlaced) {
      widen(rule, png.row.data(), n, p.samples.data());
      scan_samples(r, p.samples.data(), n);
      keep_samples(r, p, p.samples.data(), n);
    } else {
      scan_pixels(r, rule, scan, png.row.data(), n);
    }
  }
  end_scan(r, rule, scan);
  // The rest of the file: one cut short or damaged after the image is refused now, before
  // any output exists.
  e = finish_png(png.ctx, png.stream);
  if (e != 0) png_failed(r, e);
}

}  // namespace

void png_depth_header(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  m.png.reset(new PngInput);
  PngInput& p = *m.png;
  PngFile& png = p.file;
  int e = open_png(png, m.ifile, start.bytes, start.have);
  // A valid header whose rows are too long for the decoder's arithmetic is refused by its size.
  if (e == SPNG_EOVERFLOW) check_depth_size(r, be32(png.stream.head + 16), be32(png.stream.head + 20));
  if (e != 0) png_failed(r, e);
  check_depth_size(r, png.ihdr.width, png.ihdr.height);
  m.width = static_cast<uint16_t>(png.ihdr.width);
  m.height = static_cast<uint16_t>(png.ihdr.height);
  // The rows are a second pass from the start: a file that cannot seek (a pipe) is refused.
  if (std::fseek(m.ifile, 0, SEEK_CUR) != 0) depth_read_failed(r);

  say(r, "scanning PNG input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  if ((e = prepare_png_rows(png)) != 0) png_failed(r, e);
  try {
    p.samples.assign(m.width, 0);
  } catch (const std::bad_alloc&) {
    png_failed(r, SPNG_EMEM);
  }
  scan_png(r, p);

  if (!png.interlaced) {
    if (std::fseek(m.ifile, 0, SEEK_SET) != 0) depth_read_failed(r);
    if ((e = restart_png_rows(png)) != 0) png_failed(r, e);
  }
  *width = m.width;
  *height = m.height;
}

void png_depth_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  PngInput& p = *m.png;
  PngFile& png = p.file;
  uint16_t* out = r.depths.data();
  const uint32_t y = static_cast<uint32_t>(m.row);
  if (!png.interlaced) {
    if (y >= png.ihdr.height) png_failed(r, SPNG_EOI);
    uint32_t pixels = 0;
    bool last = false;
    const int e = next_png_row(png, &pixels, &last);
    if (e != 0) png_failed(r, e);
    row_samples(r, m.rule, png.row.data(), static_cast<size_t>(n), out);
    return;
  }
  // Each pass that holds pixels of row y gives its columns.
  for (int k = 0; k < 7; ++k) {
    if (y < adam7_y0[k] || (y - adam7_y0[k]) % adam7_dy[k] != 0 || png.pass_width[k] == 0) continue;
    const size_t base = png.pass_start[k] + size_t{(y - adam7_y0[k]) / adam7_dy[k]} * png.pass_width[k];
    if (base + png.pass_width[k] > p.image.size()) png_failed(r, SPNG_EOI);
    const uint16_t* s = p.image.data() + base;
    for (uint32_t x = adam7_x0[k]; x < static_cast<uint32_t>(n); x += adam7_dx[k]) out[x] = *s++;
  }
  adapt_samples(r, out, static_cast<size_t>(n));
}

}  // namespace mav
