// TGA output: an uncompressed 24-bit file (type 2) with an 18-byte header, rows from the top
// (descriptor 0x20) in the order the row source hands them out, pixels blue, green, red from
// the palette tables or the background map's colour map, or from true-colour rows.
#include "output/tga_writer.h"

#include <algorithm>
#include <array>

#include "common/fatal.h"
#include "common/wrap.h"
#include "output/gif_writer.h"
#include "run_state.h"

namespace mav {

namespace {

// Writes `width` pixels through a small buffer, a block at a time; bgr(i, out) puts pixel i's
// blue, green and red bytes at out.
template <class PixelBgr>
void write_blocks(std::FILE* ofile, size_t width, PixelBgr&& bgr) {
  constexpr size_t block_pixels = 1024;
  uint8_t block[3 * block_pixels];
  for (size_t start = 0; start < width; start += block_pixels) {
    const size_t n = std::min<size_t>(block_pixels, width - start);
    for (size_t i = 0; i < n; ++i) bgr(start + i, block + 3 * i);
    std::fwrite(block, 1, 3 * n, ofile);
  }
}

}  // namespace

std::FILE* open_output_or_fail(RunState& r, const char* oname) {
  std::FILE* ofile = open_output(r, oname);
  if (!ofile) error(r, "Failed to open output file %s\n", oname);
  return ofile;
}

std::FILE* open_targa_file(RunState& r, const char* oname, uint16_t width, uint16_t height) {
  std::array<uint8_t, 18> tgaheader{};
  const uint16_t tcmlen = r.opt.color_back != 0 ? 16 : 256;
  std::FILE* ofile = open_output_or_fail(r, oname);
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

void write_targa_line(RunState& r, std::FILE* ofile, const uint8_t* row, uint16_t width) {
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
  write_blocks(ofile, width, [&bgr, row](size_t i, uint8_t* out) {
    const uint8_t* c = bgr[row[i]];
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
  });
}

void write_targa_line(RunState& r, std::FILE* ofile, uint16_t width) {
  write_targa_line(r, ofile, r.odata.data(), width);
}

void TGAEncode(RunState& r, const char* oname, RowSource& rows) {
  OutputFile out(open_targa_file(r, oname, u16(rows.width), u16(rows.height)));
  Row row;
  while (next_row(r, rows, row)) {
    if (rows.bytes_per_pixel == 3) {
      const uint8_t* rgb = row.bytes.data();
      write_blocks(out.fp, row.bytes.size() / 3, [rgb](size_t i, uint8_t* o) {
        o[0] = rgb[3 * i + 2];
        o[1] = rgb[3 * i + 1];
        o[2] = rgb[3 * i];
      });
    } else {
      write_targa_line(r, out.fp, row.bytes.data(), static_cast<uint16_t>(row.bytes.size()));
    }
  }
  if (!close_output(out)) writeerr(r);
}

void TGAEncode(RunState& r, const char* oname, int16_t width, int16_t height) {
  RowSource rows = line_source(width, height, RowPreview::dots);
  TGAEncode(r, oname, rows);
}

}  // namespace mav
