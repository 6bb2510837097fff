// TGA output: an uncompressed 24-bit file (type 2) with an 18-byte header, rows from the top
// (descriptor 0x20) in the order they are made, pixels blue, green, red from the palette
// tables or the background map's colour map. The line step runs once per row here.
#include <algorithm>
#include <array>

#include "common/fatal.h"
#include "common/run_state.h"
#include "common/wrap.h"
#include "output/gif_writer.h"
#include "output/line_pipeline.h"
#include "platform/platform.h"

namespace mav {

std::FILE* open_targa_file(RunState& r, const char* oname, uint16_t width, uint16_t height) {
  std::array<uint8_t, 18> tgaheader{};
  const uint16_t tcmlen = r.opt.color_back != 0 ? 16 : 256;
  check_output_not_input(r, oname);
  std::FILE* ofile = std::fopen(oname, "wb");
  if (!ofile) error(r, "Failed to open output file %s\n", oname);
  tgaheader[2] = 2;  // uncompressed true colour
  tgaheader[5] = static_cast<uint8_t>(tcmlen & 0xFF);
  tgaheader[6] = static_cast<uint8_t>(tcmlen >> 8);
  tgaheader[12] = static_cast<uint8_t>(width & 0xFF);
  tgaheader[13] = static_cast<uint8_t>(width >> 8);
  tgaheader[14] = static_cast<uint8_t>(height & 0xFF);
  tgaheader[15] = static_cast<uint8_t>(height >> 8);
  tgaheader[16] = 24;
  // Rows are made in display order, top row first, whatever the depth map's own order.
  tgaheader[17] = 0x20;
  std::fwrite(tgaheader.data(), 1, tgaheader.size(), ofile);
  return ofile;
}

void write_targa_line(RunState& r, std::FILE* ofile, uint16_t width) {
  const uint8_t* row = r.odata.data();
  if (r.opt.map_file != 0) {
    // An index the background map's colour map does not have is black.
    const uint8_t* map = r.bg.bcmap.data();
    const size_t entries = std::min<size_t>(r.bg.bcmlen, r.bg.bcmap.size() / r.bg.bcmsize);
    for (uint16_t i = 0; i < width; ++i) {
      const size_t k = row[i];
      if (k < entries) {
        const uint8_t* e = map + k * r.bg.bcmsize;
        putc_unlocked(e[2], ofile);
        putc_unlocked(e[1], ofile);
        putc_unlocked(e[0], ofile);
      } else {
        putc_unlocked(0, ofile);
        putc_unlocked(0, ofile);
        putc_unlocked(0, ofile);
      }
    }
  } else {
    for (uint16_t i = 0; i < width; ++i) {
      const size_t k = row[i];
      putc_unlocked(r.blue[k] & 0xFF, ofile);
      putc_unlocked(r.green[k] & 0xFF, ofile);
      putc_unlocked(r.red[k] & 0xFF, ofile);
    }
  }
}

void TGAEncode(RunState& r, const char* oname, int16_t width, int16_t height) {
  std::FILE* ofile = open_targa_file(r, oname, u16(width), u16(height));
  try {
    for (int16_t row = 0; row < height; ++row) {
      show_progress(r, row);
      make_row(r, row, width);
      if (r.opt.display != 0) {
        for (int16_t j = 0; j < width; ++j) {
          const uint8_t k = r.odata[static_cast<size_t>(j)];
          if (r.opt.color_back != 0)
            putpixel(r.plat, j, row, k);
          else if (k == 255)
            putpixel(r.plat, j, row, 15);
        }
      }
      abort_test(r);
      write_targa_line(r, ofile, u16(width));
    }
  } catch (...) {
    // An abort or a failure in a later row keeps what was written so far.
    std::fclose(ofile);
    throw;
  }
  // A failed write is never reported as success.
  const bool failed = std::fflush(ofile) != 0 || std::ferror(ofile) != 0;
  if (std::fclose(ofile) != 0 || failed) writeerr(r);
}

}  // namespace mav
