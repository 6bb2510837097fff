// The depth map reader's part for the containers that libraries decode (JPEG, WebP, TIFF,
// OpenEXR, BMP; input/codec_file.h): their rows made samples by the one rule, in one pass for
// the depth range and a second pass from the top, one row per call. Floating-point values take
// a first pass of their own for the range that scales them.
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/codec_file.h"
#include "input/depth_reader.h"
#include "run_state.h"

namespace mav {

struct CodecInput {
  std::unique_ptr<CodecReader> reader;
  std::vector<double> raw;        // one row as decoded (bytes of samples, or values)
  std::vector<uint16_t> samples;  // one row of values made samples, and the scan's widened row
  std::vector<uint16_t> wide;
  FloatRange range;
};

void CodecInputFree::operator()(CodecInput* p) const { delete p; }

namespace {

[[noreturn]] void codec_failed(RunState& r, const CodecInput& c) {
  error(r, "Error reading %s input file %s: %s\n", codec_name(r.in.container), r.opt.iname, c.reader->why.c_str());
}

uint8_t* raw_row(CodecInput& c) { return reinterpret_cast<uint8_t*>(c.raw.data()); }
const double* values_row(const CodecInput& c) { return c.raw.data(); }

void next_row(RunState& r, CodecInput& c) {
  if (!c.reader->row(raw_row(c))) codec_failed(r, c);
}

void restart(RunState& r, CodecInput& c) {
  if (!c.reader->restart()) codec_failed(r, c);
}

void scan_codec(RunState& r, CodecInput& c) {
  CodecReader& d = *c.reader;
  const SampleRule& rule = r.in.rule;
  const size_t w = d.width;
  if (d.values == CodecValues::samples) {
    DepthScan scan;
    start_scan(r, rule, scan, c.wide.data());
    for (uint32_t y = 0; y < d.height; ++y) {
      next_row(r, c);
      scan_pixels(r, rule, scan, raw_row(c), w);
    }
    end_scan(r, rule, scan);
    return;
  }
  for (uint32_t y = 0; y < d.height; ++y) {
    next_row(r, c);
    take_values(c.range, d.values, values_row(c), w);
  }
  if (r.opt.adapt == 0) {
    // The scaling keeps the order of the values, and the negative image reverses it, so the
    // samples' extremes are those of the range's ends and of the values outside it.
    const double ends[3] = {c.range.lo, c.range.hi, std::numeric_limits<double>::quiet_NaN()};
    const size_t k = c.range.any ? (c.range.other ? 3 : 2) : (c.range.other ? 1 : 0);
    const double* from = c.range.any ? ends : ends + 2;
    uint16_t s[3], out[3];
    float_samples(c.range, d.values, from, k, s);
    widen(rule, s, k, out);
    scan_samples(r, out, k);
  } else {
    // The adaptive background leaves one sample out: every sample counts.
    restart(r, c);
    for (uint32_t y = 0; y < d.height; ++y) {
      next_row(r, c);
      float_samples(c.range, d.values, values_row(c), w, c.samples.data());
      widen(rule, c.samples.data(), w, c.wide.data());
      scan_samples(r, c.wide.data(), w);
    }
  }
}

}  // namespace

void codec_depth_header(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  m.codec.reset(new CodecInput);
  CodecInput& c = *m.codec;
  c.reader = make_codec_reader(start.container);
  CodecReader& d = *c.reader;
  // The decoders read the file from its start, and the rows are a second pass from there: a
  // file that cannot seek (a pipe) is refused.
  if (std::fseek(m.ifile, 0, SEEK_SET) != 0) depth_read_failed(r);
  if (!d.open(m.ifile)) codec_failed(r, c);
  check_depth_size(r, d.width, d.height);
  m.width = static_cast<uint16_t>(d.width);
  m.height = static_cast<uint16_t>(d.height);

  say(r, "scanning %s input for depth ranges\n", codec_name(start.container));
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  if (!d.start()) codec_failed(r, c);
  PixelForm form = d.form;
  if (d.values != CodecValues::samples) {
    form = PixelForm{};
    form.bits = 16;
  }
  try {
    c.raw.assign(d.row_bytes() / sizeof(double) + 1, 0.0);
    c.samples.assign(m.width, 0);
    c.wide.assign(m.width, 0);
  } catch (const std::bad_alloc&) {
    d.why = "out of memory";
    codec_failed(r, c);
  }
  make_sample_rule(r, m.rule, form, &d.palette);
  scan_codec(r, c);
  restart(r, c);
  *width = m.width;
  *height = m.height;
}

void codec_depth_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  CodecInput& c = *m.codec;
  CodecReader& d = *c.reader;
  if (static_cast<uint32_t>(m.row) >= d.height) {
    d.why = "no rows left";
    codec_failed(r, c);
  }
  next_row(r, c);
  uint16_t* out = r.depths.data();
  if (d.values == CodecValues::samples) return row_samples(r, m.rule, raw_row(c), static_cast<size_t>(n), out);
  float_samples(c.range, d.values, values_row(c), static_cast<size_t>(n), c.samples.data());
  row_samples(r, m.rule, c.samples.data(), static_cast<size_t>(n), out);
}

}  // namespace mav
