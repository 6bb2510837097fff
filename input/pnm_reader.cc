// Netpbm depth map reader: samples as PNG's of the same depth (maxval 255 as 8 bits, 65535 as
// 16 bits, any other maxval widened to 16 bits first), grey or red and green, a pixel whose
// alpha is 0 taken as 0. Owns the header, the row of stored samples and the widening table.
#include "input/pnm_reader.h"

#include <new>

#include "common/fatal.h"
#include "run_state.h"

namespace mav {

namespace {

// Reads the next row of stored samples into p.raw.
void read_row(RunState& r, PnmInput& p) {
  switch (read_pnm_samples(r.in.ifile, p.h, p.raw.data(), p.raw.size())) {
    case PnmResult::ok:
      return;
    case PnmResult::cut:
      depth_cut_short(r);
    default:
      depth_read_failed(r);
  }
}

// Samples of the n pixels in p.raw, the negative image applied (flip 0xFFFF).
void row_samples(const PnmInput& p, uint16_t flip, uint32_t n, uint16_t* out) {
  const uint16_t* in = p.raw.data();
  const size_t channels = p.h.channels;
  const size_t alpha = p.h.alpha ? channels - 1 : 0;
  const bool bytes = p.h.maxval == 255, wide = p.h.maxval == 65535;
  for (uint32_t i = 0; i < n; ++i, in += channels) {
    uint16_t s = 0;
    if (bytes)
      s = static_cast<uint16_t>(channels >= 3 ? in[0] << 8 | in[1] : in[0] << 8);  // red and green, or grey
    else
      s = wide ? in[0] : p.scale[in[0]];  // grey or red
    if (alpha != 0 && in[alpha] == 0) s = 0;
    out[i] = static_cast<uint16_t>(s ^ flip);
  }
}

}  // namespace

void read_pnm_header(RunState& r, const uint8_t* sig, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  PnmInput& p = m.pnm;
  const char* iname = r.opt.iname;
  // The third byte may open a comment: the header parser reads it again.
  if (std::ungetc(sig[2], m.ifile) == EOF) depth_read_failed(r);
  switch (read_pnm_header_rest(m.ifile, sig[1], p.h)) {
    case PnmResult::ok:
      break;
    case PnmResult::unsupported:
      error(r, "Unsupported PNM format in input file %s\n", iname);
    default:
      error(r, "Invalid PNM header in input file %s\n", iname);
  }
  check_depth_size(r, p.h.width, p.h.height);
  m.width = static_cast<uint16_t>(p.h.width);
  m.height = static_cast<uint16_t>(p.h.height);
  if (std::fgetpos(m.ifile, &p.first_sample) != 0) depth_read_failed(r);

  say(r, "scanning PNM input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  std::vector<uint16_t> row;
  try {
    row.resize(m.width);
    p.raw.assign(size_t{m.width} * p.h.channels, 0);
    if (p.h.maxval != 255 && p.h.maxval != 65535) {
      p.scale.resize(size_t{p.h.maxval} + 1);
      for (uint32_t v = 0; v <= p.h.maxval; ++v)
        p.scale[v] = static_cast<uint16_t>((v * 65535u + p.h.maxval / 2) / p.h.maxval);
    }
  } catch (const std::bad_alloc&) {
    error(r, "Failed to allocate memory for the PNM row in input file %s\n", iname);
  }
  const uint16_t flip = r.opt.direction != 0 ? 0xFFFF : 0;
  for (uint32_t y = 0; y < m.height; ++y) {
    read_row(r, p);
    row_samples(p, flip, m.width, row.data());
    scan_samples(r, row.data(), row.size());
  }
  if (std::fsetpos(m.ifile, &p.first_sample) != 0) depth_read_failed(r);
  *width = m.width;
  *height = m.height;
}

void read_pnm_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  PnmInput& p = r.in.pnm;
  read_row(r, p);
  row_samples(p, r.opt.direction != 0 ? 0xFFFF : 0, static_cast<uint32_t>(n), r.depths.data());
  adapt_samples(r, r.depths.data(), static_cast<size_t>(n));
}

}  // namespace mav
