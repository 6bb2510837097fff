// The depth map reader's part for the containers that libraries decode (JPEG, WebP, TIFF,
// OpenEXR, BMP; input/codec_file.h): their rows made samples by the one rule, decoded once, by
// the depth range scan, which keeps each row in a scratch file (input/kept_rows.h) that the
// rows are read back from, one row per call: a pixel's value when the image has one sample of 8
// bits or fewer, else its 16-bit sample. Floating-point values are kept as 32-bit floats where
// that is exact, the first pass taking the range that scales them, and their samples scanned
// from the kept rows under the adaptive background, which leaves one sample out. A picture
// that the decoder holds whole, or whose file stores its rows uncompressed, is read again
// instead: a copy of its rows would cost as much.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/codec_file.h"
#include "input/depth_reader.h"
#include "input/kept_rows.h"
#include "run_state.h"

namespace mav {

struct CodecInput {
  std::unique_ptr<CodecReader> reader;
  std::vector<double> raw;        // one row as decoded (bytes of samples, or values)
  std::vector<uint16_t> samples;  // one row of values made samples, and the scan's widened row
  std::vector<uint16_t> wide;
  FloatRange range;
  bool table = false;         // samples of the table kernel: the row's own bytes are kept
  std::vector<float> floats;  // one row of values as kept
  KeptRows kept;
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

// The decoder back at row y of a pass from the top, for the rows that were not kept. The first
// pass read every row and checked it, so the same rows come again.
void decode_from(RunState& r, CodecInput& c, uint32_t y) {
  restart(r, c);
  for (uint32_t k = 0; k < y; ++k) next_row(r, c);
}

// Keeps a row of values as floats, or lets the scratch file go when they are not all floats.
void keep_values(CodecInput& c, size_t w) {
  if (!c.kept.kept()) return;
  const double* v = values_row(c);
  for (size_t x = 0; x < w; ++x) {
    const float f = static_cast<float>(v[x]);
    // A NaN stays one; its payload does not matter (it gives 0).
    if (static_cast<double>(f) != v[x] && v[x] == v[x]) return c.kept.drop();
    c.floats[x] = f;
  }
  c.kept.write(c.floats.data());
}

// The next row of values of a pass, from the kept rows or the decoder, into values_row(c).
void next_values(RunState& r, CodecInput& c, size_t w) {
  if (!c.kept.read(c.floats.data())) return next_row(r, c);
  std::copy_n(c.floats.begin(), w, c.raw.begin());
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
      if (c.table) {
        scan_pixels(r, rule, scan, raw_row(c), w);
        c.kept.write(raw_row(c));
      } else {
        widen(rule, raw_row(c), w, c.wide.data());
        scan_samples(r, c.wide.data(), w);
        c.kept.write(c.wide.data());
      }
    }
    end_scan(r, rule, scan);
    return;
  }
  for (uint32_t y = 0; y < d.height; ++y) {
    next_row(r, c);
    take_values(c.range, d.values, values_row(c), w);
    keep_values(c, w);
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
    c.kept.rewind();
    for (uint32_t y = 0; y < d.height; ++y) {
      next_values(r, c, w);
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
    if (d.values != CodecValues::samples) c.floats.assign(m.width, 0.0f);
  } catch (const std::bad_alloc&) {
    d.why = "out of memory";
    codec_failed(r, c);
  }
  make_sample_rule(r, m.rule, form, &d.palette);
  c.table = d.values == CodecValues::samples && m.rule.kernel == SampleRule::Kernel::table;
  const size_t kept_row = d.values != CodecValues::samples ? sizeof(float) * m.width
                          : c.table                        ? d.row_bytes()
                                                           : 2 * size_t{m.width};
  c.kept.start(d.rereads_cheaply ? nullptr : m.ifile, kept_row, d.height,
               [&r, &c](uint32_t y) { decode_from(r, c, y); });
  scan_codec(r, c);
  c.kept.rewind();
  *width = m.width;
  *height = m.height;
}

void codec_depth_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  CodecInput& c = *m.codec;
  CodecReader& d = *c.reader;
  const auto y = static_cast<uint32_t>(m.row);
  if (y >= d.height) {
    d.why = "no rows left";
    codec_failed(r, c);
  }
  const size_t want = static_cast<size_t>(n);
  uint16_t* out = r.depths.data();
  const bool last = y + 1 == d.height;  // the scratch file is let go of with the last row
  if (d.values != CodecValues::samples) {
    next_values(r, c, d.width);
    if (last) c.kept.drop();
    float_samples(c.range, d.values, values_row(c), want, c.samples.data());
    return row_samples(r, m.rule, c.samples.data(), want, out);
  }
  const bool from_kept = c.kept.read(c.table ? static_cast<void*>(raw_row(c)) : c.samples.data());
  if (last) c.kept.drop();
  if (!from_kept) next_row(r, c);
  if (c.table || !from_kept) return row_samples(r, m.rule, raw_row(c), want, out);
  std::copy_n(c.samples.begin(), want, out);
  adapt_samples(r, out, want);
}

}  // namespace mav
