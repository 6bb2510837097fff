// The line step and the row sources built on it, the pixel source of the GIF writer (get_pix),
// and the output file shared by the writers. The row held in odata is r.line (-1 before the
// first).
#include "output/line_pipeline.h"

#include "common/fatal.h"
#include "common/wrap.h"
#include "input/depth_reader.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "run_state.h"
#include "synth/line_synth.h"

namespace mav {

void show_progress(RunState& r, int16_t row) {
  if (r.opt.display != 0) return;
  say(r, "Line: %d  \r", row);
  std::fflush(r.out);
}

void make_row(RunState& r, int16_t row, int16_t width) {
  read_data_line(r, width);
  gen_mav_line(r, s16(r.xres));
  if (r.opt.index_points != 0 && row < r.point_max) add_index(r, row);
}

void put_output_row(RunState& r, int16_t y, int16_t width, const uint8_t* row, uint8_t bytes_per_pixel) {
  if (!shows_rows(r.plat) || width < 1) return;
  if (bytes_per_pixel == 3) {  // a true-colour row is already in the output's colours
    putrow(r.plat, y, row, u16(width));
    return;
  }
  const size_t n = static_cast<size_t>(width);
  r.shown.resize(3 * n);
  uint8_t* out = r.shown.data();
  for (size_t i = 0; i < n; ++i, out += 3) {
    const size_t k = row[i];
    out[0] = static_cast<uint8_t>(r.red[k] & 0xFF);
    out[1] = static_cast<uint8_t>(r.green[k] & 0xFF);
    out[2] = static_cast<uint8_t>(r.blue[k] & 0xFF);
  }
  putrow(r.plat, y, r.shown.data(), u16(width));
}

void abort_test(RunState& r) {
  if (!kbhit(r.plat)) return;
  if (getch(r.plat) != 27) return;  // any other key is dropped
  closegraph(r.plat);
  say(r, "Program terminated by user\n");
  throw ExitRequest{1};
}

void check_output_not_input(RunState& r, const char* name) {
  if (same_file(name, r.in.ifile) || (r.opt.map_file != 0 && same_file(name, r.bg.bfile)) ||
      (r.opt.pattern_file != 0 && same_file(name, r.pat.pfile)))
    error(r, "Output file \"%s\" is also an input file\n", name);
  // The console text would land inside the picture (`mav in.tga /dev/stdout > x.gif`, or an
  // output name that is the file standard output was sent to). A sink such as /dev/null takes
  // both without harm.
  if (same_file_keeping_writes(name, r.out)) error(r, "Output file \"%s\" is also the console output\n", name);
}

int16_t get_pix(RunState& r, int16_t x, int16_t y) {
  if (y == r.line) {
    if (u16(x) >= r.xres) error(r, "Request for invalid input location [%i][%i]\n", x, y);
    return r.odata[u16(x)];
  }
  r.line = y;
  show_progress(r, y);
  // A negative row or column fails as a large unsigned value. Reading past the row held
  // would be out of bounds, so the column is tested as well as the row.
  if (u16(y) >= r.yres || u16(x) >= r.xres) error(r, "Request for invalid input location [%i][%i]\n", x, y);
  line_step(r, y, s16(r.xres), RowPreview::indices);
  return r.odata[u16(x)];
}

void line_step(RunState& r, int16_t y, int16_t width, RowPreview preview) {
  r.line = y;
  make_row(r, y, width);
  if (!r.smooth.rgb.empty())
    show_row(r, y, width, preview, r.smooth.rgb.data(), 3);
  else
    show_row(r, y, width, preview, r.odata.data(), 1);
}

void show_row(RunState& r, int16_t y, int16_t width, RowPreview preview, const uint8_t* row, uint8_t bytes_per_pixel) {
  const bool shown = r.opt.display != 0;
  if (preview == RowPreview::indices) {
    abort_test(r);
    if (shown)
      for (int16_t x = 0; x < width; ++x) putpixel(r.plat, x, y, row[x]);
    put_output_row(r, y, width, row, bytes_per_pixel);
    return;
  }
  if (shown) {
    for (int16_t x = 0; x < width; ++x) {
      const uint8_t k = row[x];
      if (r.opt.color_back != 0)
        putpixel(r.plat, x, y, k);
      else if (k == 255)
        putpixel(r.plat, x, y, 15);
    }
  }
  put_output_row(r, y, width, row, bytes_per_pixel);
  abort_test(r);
}

namespace {

const uint8_t* line_row(RunState& r, RowSource& s, int16_t y) {
  show_progress(r, y);
  line_step(r, y, s.width, s.preview);
  return finished_row(r, s);
}

const uint8_t* memory_row(RunState&, RowSource& s, int16_t y) {
  return static_cast<const uint8_t*>(s.context) + static_cast<size_t>(y) * row_bytes(s);
}

}  // namespace

const uint8_t* finished_row(const RunState& r, const RowSource& s) {
  return s.bytes_per_pixel == 3 ? r.smooth.rgb.data() : r.odata.data();
}

RowSource line_source(int16_t width, int16_t height, RowPreview preview) {
  RowSource s;
  s.width = width;
  s.height = height;
  s.preview = preview;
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

std::FILE* open_output(RunState& r, const char* name) {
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
