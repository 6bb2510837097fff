// The line step and the row sources built on it, the hooks through which the run's caller
// sees the rows, and the output file shared by the writers.
#include "output/line_pipeline.h"

#include "common/fatal.h"
#include "common/wrap.h"
#include "input/depth_reader.h"
#include "platform/files.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

void stop_by_user() { fail_plain(ErrorCode::cancelled, "Program terminated by user\n"); }

void show_progress(RunState& r, int16_t row) {
  if (r.hooks.progress && r.hooks.progress(r.hooks.user, row, r.yres) != 0) stop_by_user();
}

void read_row(RunState& r, int16_t width) {
  read_data_line(r, width);
  seed_mav_line(r, s16(r.xres));
}

void finish_row(const Params& p, Scratch& s, RowData row, int16_t y) {
  separate_row(p, s, row, s16(p.xres));
  if (p.index_points != 0 && y < p.point_max) add_index(p, s, row, y);
}

void make_row(RunState& r, int16_t row, int16_t width) {
  read_row(r, width);
  finish_row(prepare_synth(r, s16(r.xres)), r.synth.scratch, row_of(r), row);
}

void show_row(RunState& r, int16_t y, int16_t width, const uint8_t* row, uint8_t bytes_per_pixel) {
  if (r.cancel && r.cancel->load(std::memory_order_relaxed)) stop_by_user();
  if (!r.hooks.row) return;
  RowView v;
  v.y = y;
  v.width = width;
  v.height = s16(r.yres);
  v.bytes_per_pixel = bytes_per_pixel;
  v.pixels = row;
  v.palette = r.palette.data();
  if (r.hooks.row(r.hooks.user, v) != 0) stop_by_user();
}

void check_output_not_input(RunState& r, const char* name) {
  if (same_file(name, r.in.ifile) || (r.opt.map_file != 0 && same_file(name, r.bg.bfile)) ||
      (r.opt.pattern_file != 0 && same_file(name, r.pat.pfile)))
    error(r, ErrorCode::file, "Output file \"%s\" is also an input file\n", name);
  // The console text would land inside the picture (`mav in.tga /dev/stdout > x.gif`, or an
  // output name that is the file standard output was sent to). A sink such as /dev/null takes
  // both without harm.
  if (same_file_keeping_writes(name, r.guard)) error(r, "Output file \"%s\" is also the console output\n", name);
}

void line_step(RunState& r, int16_t y, int16_t width) {
  make_row(r, y, width);
  if (r.synth.params->colour_rows)
    show_row(r, y, width, r.synth.scratch.smooth.rgb.data(), 3);
  else
    show_row(r, y, width, r.odata.data(), 1);
}

namespace {

const uint8_t* line_row(RunState& r, RowSource& s, int16_t y) {
  show_progress(r, y);
  line_step(r, y, s.width);
  return finished_row(r, s);
}

const uint8_t* memory_row(RunState&, RowSource& s, int16_t y) {
  return static_cast<const uint8_t*>(s.context) + static_cast<size_t>(y) * row_bytes(s);
}

}  // namespace

const uint8_t* finished_row(const RunState& r, const RowSource& s) {
  return s.bytes_per_pixel == 3 ? r.synth.scratch.smooth.rgb.data() : r.odata.data();
}

RowSource line_source(int16_t width, int16_t height) {
  RowSource s;
  s.width = width;
  s.height = height;
  s.make = line_row;
  return s;
}

RowSource memory_source(const uint8_t* pixels, int16_t width, int16_t height, uint8_t bytes_per_pixel) {
  RowSource s;
  s.width = width;
  s.height = height;
  s.bytes_per_pixel = bytes_per_pixel;
  s.make = memory_row;
  s.context = const_cast<uint8_t*>(pixels);  // only read
  return s;
}

size_t row_bytes(const RowSource& s) { return s.width > 0 ? static_cast<size_t>(s.width) * s.bytes_per_pixel : 0; }

bool next_row(RunState& r, RowSource& s, Row& row) {
  if (s.next >= s.height) return false;
  const int16_t y = s.next;
  s.next = static_cast<int16_t>(y + 1);
  row.y = y;
  row.bytes = std::span<const uint8_t>(s.make(r, s, y), row_bytes(s));
  return true;
}

void write_rows(RunState& r, RowSource& rows) {
  Row row;
  while (next_row(r, rows, row)) {
  }
}

std::FILE* open_output(RunState& r, const char* name) {
  if (r.to_memory) return open_memory_output(*r.to_memory);
  check_output_not_input(r, name);
  return std::fopen(name, "wb");
}

bool close_output(OutputFile& o) {
  std::FILE* f = o.fp;
  o.fp = nullptr;
  if (!f) return false;
  // A failed write is never reported as success: what is still buffered, the stream's error
  // flag and the close are all tested.
  const bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
  return std::fclose(f) == 0 && !failed;
}

}  // namespace mav
