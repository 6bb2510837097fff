// The run driver: every step from opening the depth map to closing it, in two halves: the
// preparation before any output exists, and the writing of the output.
#include "engine/run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include "common/fatal.h"
#include "common/wrap.h"
#include "input/background_reader.h"
#include "input/depth_reader.h"
#include "input/pattern_reader.h"
#include "output/gif_writer.h"
#include "output/line_pipeline.h"
#include "output/png_writer.h"
#include "output/row_ahead.h"
#include "output/tga_writer.h"
#include "platform/files.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

namespace {

template <class T>
void allocate_row(RunState& r, std::vector<T>& row, size_t n, const char* message) {
  try {
    row.assign(n, T{});
  } catch (const std::bad_alloc&) {
    error(r, ErrorCode::memory, "%s", message);
  }
}

// The seed rows of a background map: its pixels in display order, the run ending where the
// map's data ends inside a row.
void map_seeds(RunState& r, uint8_t* row, int n) {
  for (int i = 0; i < n; ++i) {
    uint16_t k = bget_map(r);
    if (k == u16(r.bg.dec.ending)) error(r, "Premature EOF in map file, %s", r.opt.bname);
    row[i] = static_cast<uint8_t>(k);
  }
}

// The seed rows of a tiled pattern: each row the next pattern row, from the top, repeated
// across.
void pattern_seeds(RunState& r, uint8_t* row, int n) {
  tiled_row(r.pat.indices.data(), r.pat.width, r.pat.height, r.pat.row, row, n);
}

// The file of an input, opened for reading; null when it cannot be.
std::FILE* open_input(const InputSource& in) {
  if (in.data) return open_memory_file(in.data, in.size);
  return in.name ? std::fopen(in.name, "rb") : nullptr;
}

void fill_palette(RunState& r) {
  std::array<uint8_t, 768>& p = r.palette;
  if (r.opt.pattern_file == 1) {
    // Entries beyond the pattern's palette are black.
    const size_t n = std::min(p.size(), r.pat.palette.size());
    std::fill(p.begin(), p.end(), uint8_t{0});
    std::copy_n(r.pat.palette.begin(), n, p.begin());
  } else if (r.opt.map_file == 1) {
    // Entries the background map's colour map does not have are black.
    const size_t n = std::min(p.size(), 3 * size_t{r.bg.bcmlen});
    std::fill(p.begin(), p.end(), uint8_t{0});
    std::copy_n(r.bg.bcmap.begin(), std::min(n, r.bg.bcmap.size()), p.begin());
  } else if (r.opt.color_back == 0) {
    for (size_t i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i / 3);
  }
}

}  // namespace

void choose_seeds(RunState& r) {
  r.seeds.next = r.opt.map_file ? map_seeds : r.opt.pattern_file ? pattern_seeds : nullptr;
}

void run(RunState& r) {
  prepare_run(r);
  write_output(r);
}

void prepare_run(RunState& r) {
  if (!r.in.ifile) r.in.ifile = open_input(r.depth_source);
  if (!r.in.ifile) error(r, ErrorCode::file, "Cannot open input file \"%s\".", r.opt.iname);
  measure_depth_map(r);
  check_geometry(r);
  prepare_rows(r);
}

void measure_depth_map(RunState& r) {
  read_header_data(r, &r.xres, &r.yres);
  say(r, "xres: %d, yres: %d\n", s16(r.xres), s16(r.yres));
  say(r, "zmin: %u, zmax: %u\n", u16(r.zmin), u16(r.zmax));
  // Smoothness makes every row k times as wide, and positions are 16-bit.
  if (size_t(r.opt.smooth) * r.xres > 32767)
    error(r, "Image width %u with smoothness %i exceeds 32767\n", unsigned(r.xres), r.opt.smooth);
}

void check_geometry(RunState& r) {
  const Settings& o = r.opt;
  if (o.stripc < 1 || u16(o.stripc) > r.xres) error(r, "Strip count value, %i, is out of range\n", o.stripc);
  set_stripw(r);
  if (u16(o.origin) > u16(r.xres - 1)) error(r, "Origin value, %i, is out of range\n", o.origin);

  if (o.map_file == 1) {
    if (!r.bg.bfile) r.bg.bfile = open_input(r.map_source);
    if (!r.bg.bfile) error(r, ErrorCode::file, "Cannot open background map file \"%s\".", o.bname);
    read_background_header(r, &r.bxres, &r.byres);
    if (r.bxres != r.xres || r.byres != r.yres)
      error(r, "Background map file resolution (%i x %i) does not match input resolution\n", s16(r.bxres),
            s16(r.byres));
    if (r.byres < u16(r.stripw))
      error(r, "Background map file resolution (%i x %i) is less than strip width, %i\n", s16(r.bxres), s16(r.byres),
            r.stripw);
  }
  if (o.pattern_file == 1) {
    if (!r.pat.pfile) r.pat.pfile = open_input(r.pattern_source);
    if (!r.pat.pfile) error(r, ErrorCode::file, "Cannot open pattern file \"%s\".", o.pname);
    read_pattern(r);
  }
}

namespace {

// The adaptive background's substitution, decided once the depth range is known.
void adapt_background(RunState& r) {
  const Settings& o = r.opt;
  if (o.adapt == 0) return;
  r.oldval = adaptive_oldval(r.tag_match, o.direction);
  r.newval = sub32(r.zmin, sub32(r.zmax, r.zmin) / o.adapt);
  r.zmin = r.newval;
}

}  // namespace

void read_depth_map(RunState& r, std::vector<uint16_t>& samples) {
  if (!r.in.ifile) r.in.ifile = open_input(r.depth_source);
  if (!r.in.ifile) error(r, ErrorCode::file, "Cannot open input file \"%s\".", r.opt.iname);
  measure_depth_map(r);
  adapt_background(r);
  allocate_row(r, r.depths, r.xres, "Failed to allocate data row array\n");
  const size_t n = r.xres;
  samples.clear();
  samples.reserve(n * r.yres);
  for (uint16_t y = 0; y < r.yres; ++y) {
    read_data_line(r, s16(r.xres));
    samples.insert(samples.end(), r.depths.begin(), r.depths.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

void prepare_rows(RunState& r) {
  const Settings& o = r.opt;
  set_point_max(r);
  adapt_background(r);

  allocate_row(r, r.depths, r.xres, "Failed to allocate data row array\n");
  allocate_row(r, r.odata, r.xres, "Failed to allocate the output image buffer\n");
  if (o.bshift != 0) allocate_row(r, r.wdata, r.xres, "Failed to allocate the work array for background shift\n");
  if (o.dshift != 0) allocate_row(r, r.wdepths, r.xres, "Failed to allocate the work array for depth map shift\n");
  const size_t wide = size_t(o.smooth) * r.xres;  // sub-pixels in a row
  Scratch& scratch = r.synth.scratch;
  if (o.smooth > 1) {
    const char* no_room = "Failed to allocate the rows for smoothness\n";
    allocate_row(r, scratch.smooth.depths, wide, no_room);
    allocate_row(r, scratch.smooth.odata, wide, no_room);
    if (colour_output(o)) allocate_row(r, scratch.smooth.rgb, 3 * size_t(r.xres), no_room);
  }
  set_num_den_scale(r);
  r.in.igifend = 0;
  if (o.algorithm == 3) {
    allocate_row(r, scratch.same, wide, "Unable to allocate constraint array\n");
    r.stripw = s16(r.scale >> 1);
  }
  fill_palette(r);
  choose_seeds(r);
  // The Params every row is separated with, made once here.
  prepare_synth(r, s16(r.xres));
}

void write_output(RunState& r) {
  const Settings& o = r.opt;
  say(r, o.outfile == 1 ? "Generating TGA output file\n"
         : o.png != 0   ? "Generating PNG output file\n"
                        : "Generating GIF output file\n");
  if (r.hooks.start && r.hooks.start(r.hooks.user, r.xres, r.yres) != 0) stop_by_user();
  {
    // The rows are made ahead on other threads when there are some to spare.
    RowsAhead ahead;
    RowSource rows = ahead_source(ahead, s16(r.xres), s16(r.yres));
    // Smoothness with colours: the averaged rows are true colour.
    if (r.synth.params->colour_rows) rows.bytes_per_pixel = 3;
    if (o.oname == nullptr)
      write_rows(r, rows);
    else if (o.outfile == 1)
      TGAEncode(r, o.oname, rows);
    else if (o.png != 0)
      PNGEncode(r, o.oname, rows);
    else
      GIFEncode(r, o.oname, 0, 0, 8, r.palette.data(), rows);
  }
  show_progress(r, s16(r.yres));
  if (o.map_file == 1) std::fclose(r.bg.bfile);
  r.bg.bfile = nullptr;
  if (o.pattern_file == 1) std::fclose(r.pat.pfile);
  r.pat.pfile = nullptr;
  const int closed = std::fclose(r.in.ifile);
  r.in.ifile = nullptr;
  // A failure to close the depth map has no words of its own.
  if (closed != 0) fail_plain(ErrorCode::file, "");
}

}  // namespace mav
