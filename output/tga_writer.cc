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

namespace {

// A true-colour row (smoothness with colours): red, green, blue turned to blue, green, red.
void write_targa_colour_line(const uint8_t* rgb, std::FILE* ofile, uint16_t width) {
  constexpr size_t block_pixels = 1024;
  uint8_t block[3 * block_pixels];
  for (size_t start = 0; start < width; start += block_pixels) {
    const size_t n = std::min<size_t>(block_pixels, width - start);
    const uint8_t* in = rgb + 3 * start;
    for (size_t i = 0; i < 3 * n; i += 3) {
      block[i] = in[i + 2];
      block[i + 1] = in[i + 1];
      block[i + 2] = in[i];
    }
    std::fwrite(block, 1, 3 * n, ofile);
  }
}

}  // namespace

void write_targa_line(RunState& r, std::FILE* ofile, uint16_t width) {
  if (!r.smooth.rgb.empty()) {
    write_targa_colour_line(r.smooth.rgb.data(), ofile, width);
    return;
  }
  // Blue, green and red of every colour index; an index the background map's colour map
  // does not have is black.
  uint8_t bgr[256][3];
  if (r.opt.map_file != 0) {
    const uint8_t* map = r.bg.bcmap.data();
    const size_t entries = std::min<size_t>(r.bg.bcmlen, r.bg.bcmap.size() / r.bg.bcmsize);
    for (size_t k = 0; k < 256; ++k) {
      bgr[k][0] = bgr[k][1] = bgr[k][2] = 0;
      if (k >= entries) continue;
      const uint8_t* e = map + k * r.bg.bcmsize;
      bgr[k][0] = e[2];
      bgr[k][1] = e[1];
      bgr[k][2] = e[0];
    }
  } else {
    for (size_t k = 0; k < 256; ++k) {
      bgr[k][0] = static_cast<uint8_t>(r.blue[k] & 0xFF);
      bgr[k][1] = static_cast<uint8_t>(r.green[k] & 0xFF);
      bgr[k][2] = static_cast<uint8_t>(r.red[k] & 0xFF);
    }
  }
  // The row goes out through a small buffer, a block of pixels at a time.
  constexpr size_t block_pixels = 1024;
  uint8_t block[3 * block_pixels];
  const uint8_t* row = r.odata.data();
  for (size_t start = 0; start < width; start += block_pixels) {
    const size_t n = std::min<size_t>(block_pixels, width - start);
    uint8_t* out = block;
    for (size_t i = 0; i < n; ++i, out += 3) {
      const uint8_t* c = bgr[row[start + i]];
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
    }
    std::fwrite(block, 1, 3 * n, ofile);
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
