// The line step shared by the two writers, and the pixel source of the GIF writer, which makes
// a row when a new row is asked for and answers every other pixel from odata.
#include "output/line_pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/fatal.h"
#include "common/run_state.h"
#include "common/wrap.h"
#include "input/depth_reader.h"
#include "platform/platform.h"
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

void abort_test(RunState& r) {
  if (!kbhit(r.plat)) return;
  if (getch(r.plat) != 27) return;  // any other key is dropped
  closegraph(r.plat);
  say(r, "Program terminated by user\n");
  throw ExitRequest{1};
}

namespace {

bool same_file(const struct stat& a, std::FILE* f) {
  struct stat b {};
  return f && fstat(fileno(f), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void check_output_not_input(RunState& r, const char* name) {
  struct stat st {};
  if (stat(name, &st) != 0) return;  // no such file yet: it cannot be an input
  if (same_file(st, r.in.ifile) || (r.opt.map_file != 0 && same_file(st, r.bg.bfile)))
    error(r, "Output file \"%s\" is also an input file\n", name);
  // The console text would land inside the picture (`mav in.tga /dev/stdout > x.gif`, or an
  // output name that is the file standard output was sent to). A sink such as /dev/null takes
  // both without harm.
  const bool mixes = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                     (r.out && isatty(fileno(r.out)));
  if (mixes && same_file(st, r.out)) error(r, "Output file \"%s\" is also the console output\n", name);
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
  make_row(r, y, s16(r.xres));
  abort_test(r);
  if (r.opt.display != 0)
    for (uint16_t i = 0; i < r.xres; ++i) putpixel(r.plat, s16(i), y, r.odata[i]);
  return r.odata[u16(x)];
}

}  // namespace mav
