// The depth map reader's PNG part: the rows that the PNG container decodes (input/png_file.h),
// made samples by the one rule and decoded once, by the depth range scan, which keeps what each
// row gives: a plain image's rows go to a scratch file (input/kept_rows.h) that the rows are
// read back from, one row per call, and an interlaced image's passes are held in memory in the
// order they come. Either keeps a pixel's value (one byte, or a plain row's own bytes) when the
// image has one sample of 8 bits or fewer, else its 16-bit sample.
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/depth_reader.h"
#include "input/held_bytes.h"
#include "input/kept_rows.h"
#include "input/png_file.h"
#include "output/row_ahead.h"
#include "run_state.h"

namespace mav {

struct PngInput {
  PngFile file;
  bool values = false;            // one sample of 8 bits or fewer: kept as the pixel's value
  std::vector<uint16_t> samples;  // one row's samples
  // A plain image: the rows as the scan decoded them (the file's own bytes, or the samples),
  // or, when they could not be kept, decoded a second time from the start of the file.
  KeptRows kept;
  // Interlaced: every pass's values or samples in the order delivered; a scanline's values and
  // a display row's.
  HeldBytes image;
  std::vector<uint8_t> scanline, display;
};

void PngInputFree::operator()(PngInput* p) const { delete p; }

namespace {

[[noreturn]] void png_failed(RunState& r, int e) {
  error(r, "Error reading PNG input file %s: %s\n", r.opt.iname, spng_strerror(e));
}

// The file decoded again from its start, up to row y, for the rows that the scan could not
// keep. The scan read the whole file and checked it, so the same rows come again.
void decode_again(RunState& r, PngInput& p, uint32_t y) {
  PngFile& png = p.file;
  if (std::fseek(r.in.ifile, 0, SEEK_SET) != 0) depth_read_failed(r);
  int e = restart_png_rows(png);
  if (e != 0) png_failed(r, e);
  for (uint32_t k = 0; k < y; ++k) {
    uint32_t pixels = 0;
    bool last = false;
    if ((e = next_png_row(png, &pixels, &last)) != 0) png_failed(r, e);
  }
}

// The values of n packed samples of `bits` bits, one a byte.
void unpack(const uint8_t* in, unsigned bits, size_t n, uint8_t* out) {
  if (bits == 8) {
    std::copy(in, in + n, out);
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (size_t i = 0; i < n; ++i) {
    const size_t bit = i * bits;
    out[i] = static_cast<uint8_t>((in[bit / 8] >> (8 - bits - bit % 8)) & mask);
  }
}

// The same values packed again as a row of the file holds them.
void pack(const uint8_t* in, unsigned bits, size_t n, uint8_t* out) {
  std::fill(out, out + (n * bits + 7) / 8, uint8_t{0});
  for (size_t i = 0; i < n; ++i) {
    const size_t bit = i * bits;
    out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | in[i] << (8 - bits - bit % 8));
  }
}

void hold(RunState& r, PngInput& p, const void* s, size_t bytes) {
  if (!p.image.append(s, bytes)) interlaced_too_large(r);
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
  p.values = rule.kernel == SampleRule::Kernel::table;
  const size_t unit = p.values ? 1 : 2;
  if (png.interlaced) {
    p.image.start(size_t{png.ihdr.width} * png.ihdr.height * unit);
  } else {
    const size_t row_bytes = p.values ? png_row_bytes(png.ihdr) : 2 * size_t{png.ihdr.width};
    p.kept.start(r.in.ifile, row_bytes, png.ihdr.height, [&r, &p](uint32_t y) { decode_again(r, p, y); });
  }

  DepthScan scan;
  start_scan(r, rule, scan, p.samples.data());
  bool last = false;
  while (!last) {
    uint32_t n = 0;
    e = next_png_row(png, &n, &last);
    if (e != 0) png_failed(r, e);
    if (p.values) {
      scan_pixels(r, rule, scan, png.row.data(), n);
    } else {
      widen(rule, png.row.data(), n, p.samples.data());
      scan_samples(r, p.samples.data(), n);
    }
    if (!png.interlaced) {
      p.kept.write(p.values ? static_cast<const void*>(png.row.data()) : p.samples.data());
    } else if (p.values) {
      unpack(png.row.data(), form.bits, n, p.scanline.data());
      hold(r, p, p.scanline.data(), n);
    } else {
      hold(r, p, p.samples.data(), 2 * size_t{n});
    }
  }
  end_scan(r, rule, scan);
  // The rest of the file: one cut short or damaged after the image is refused now, before
  // any output exists.
  e = finish_png(png.ctx, png.stream);
  if (e != 0) png_failed(r, e);
}

// Row y of an interlaced image, n pixels of it, into out: each pass that holds pixels of the
// row gives its columns.
void interlaced_row(RunState& r, PngInput& p, uint32_t y, size_t n, uint16_t* out) {
  PngFile& png = p.file;
  const size_t unit = p.values ? 1 : 2;
  for (int k = 0; k < 7; ++k) {
    if (y < adam7_y0[k] || (y - adam7_y0[k]) % adam7_dy[k] != 0 || png.pass_width[k] == 0) continue;
    const size_t width = png.pass_width[k];
    const size_t base = png.pass_start[k] + size_t{(y - adam7_y0[k]) / adam7_dy[k]} * width;
    if ((base + width) * unit > p.image.size()) png_failed(r, SPNG_EOI);
    if (p.values) {
      p.image.copy(base, width, p.scanline.data());
      const uint8_t* s = p.scanline.data();
      for (size_t x = adam7_x0[k]; x < n; x += adam7_dx[k]) p.display[x] = *s++;
    } else {
      p.image.copy(2 * base, 2 * width, p.samples.data());
      const uint16_t* s = p.samples.data();
      for (size_t x = adam7_x0[k]; x < n; x += adam7_dx[k]) out[x] = *s++;
    }
  }
  if (!p.values) return adapt_samples(r, out, n);
  const unsigned bits = r.in.rule.form.bits;
  if (bits == 8) return row_samples(r, r.in.rule, p.display.data(), n, out);
  pack(p.display.data(), bits, n, png.row.data());
  row_samples(r, r.in.rule, png.row.data(), n, out);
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
  // The rows may be a second pass from the start: a file that cannot seek (a pipe) is refused.
  if (std::fseek(m.ifile, 0, SEEK_CUR) != 0) depth_read_failed(r);

  say(r, "scanning PNG input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  if ((e = prepare_png_rows(png)) != 0) png_failed(r, e);
  try {
    p.samples.assign(m.width, 0);
    if (png.interlaced) {
      p.scanline.assign(m.width, 0);
      p.display.assign(m.width, 0);
    }
  } catch (const std::bad_alloc&) {
    png_failed(r, SPNG_EMEM);
  }
  // With a processor to spare, the zlib stream is followed to its end beside the decoder.
  const unsigned cores = r.threads > 0 ? std::min(r.threads, usable_cores()) : usable_cores();
  if (cores > 1) png.stream.inflate_beside();
  scan_png(r, p);

  if (!png.interlaced) p.kept.rewind();
  *width = m.width;
  *height = m.height;
}

void png_depth_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  PngInput& p = *m.png;
  PngFile& png = p.file;
  uint16_t* out = r.depths.data();
  const size_t want = static_cast<size_t>(n);
  const uint32_t y = static_cast<uint32_t>(m.row);
  if (png.interlaced) return interlaced_row(r, p, y, want, out);
  if (y >= png.ihdr.height) png_failed(r, SPNG_EOI);
  void* kept_row = p.values ? static_cast<void*>(png.row.data()) : p.samples.data();
  const bool from_kept = p.kept.read(kept_row);
  // The scratch file is let go of with the last row.
  if (y + 1 == png.ihdr.height) p.kept.drop();
  if (!from_kept) {
    uint32_t pixels = 0;
    bool last = false;
    const int e = next_png_row(png, &pixels, &last);
    if (e != 0) png_failed(r, e);
  }
  if (p.values || !from_kept) return row_samples(r, m.rule, png.row.data(), want, out);
  std::copy_n(p.samples.begin(), want, out);
  adapt_samples(r, out, want);
}

}  // namespace mav
