// The depth map reader's Netpbm part (PGM, PPM and PAM; PBM is refused): the header and the
// samples of the Netpbm container (input/pnm_header.h), made depth samples by the one rule, in
// one pass for the depth range and then one row per call after returning to the first sample.
#include <new>

#include "common/fatal.h"
#include "input/depth_reader.h"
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

PixelForm pnm_form(const PnmHeader& h) {
  PixelForm f;
  f.kind = h.channels >= 3 ? PixelForm::Kind::colour : PixelForm::Kind::grey;
  f.channels = static_cast<uint8_t>(h.channels);
  f.alpha = h.alpha;
  f.maxval = h.maxval;
  f.bits = h.maxval <= 255 ? 8 : 16;
  return f;
}

}  // namespace

void pnm_depth_header(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  PnmInput& p = m.pnm;
  const char* iname = r.opt.iname;
  // The third byte may open a comment: the header parser reads it again.
  if (std::ungetc(start.bytes[2], m.ifile) == EOF) depth_read_failed(r);
  switch (read_pnm_header_rest(m.ifile, start.bytes[1], p.h)) {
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
  try {
    p.samples.resize(m.width);
    p.raw.assign(size_t{m.width} * p.h.channels, 0);
    make_sample_rule(r, m.rule, pnm_form(p.h), nullptr);
  } catch (const std::bad_alloc&) {
    error(r, "Failed to allocate memory for the PNM row in input file %s\n", iname);
  }
  DepthScan scan;
  start_scan(r, m.rule, scan, p.samples.data());
  for (uint32_t y = 0; y < m.height; ++y) {
    read_row(r, p);
    scan_pixels(r, m.rule, scan, p.raw.data(), m.width);
  }
  end_scan(r, m.rule, scan);
  if (std::fsetpos(m.ifile, &p.first_sample) != 0) depth_read_failed(r);
  *width = m.width;
  *height = m.height;
}

void pnm_depth_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  PnmInput& p = r.in.pnm;
  read_row(r, p);
  row_samples(r, r.in.rule, p.raw.data(), static_cast<size_t>(n), r.depths.data());
}

}  // namespace mav
