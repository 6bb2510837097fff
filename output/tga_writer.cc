// TGA output: an uncompressed 24-bit file (type 2) with an 18-byte header, rows from the top
// (descriptor 0x20) in the order the row source hands them out, pixels blue, green, red from
// the palette tables or from true-colour rows.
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
  if (!ofile) error(r, ErrorCode::file, "Failed to open output file %s\n", oname);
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

void TGAEncode(RunState& r, const char* oname, RowSource& rows) {
  OutputFile out(open_targa_file(r, oname, u16(rows.width), u16(rows.height)));
  const uint8_t* palette = r.palette.data();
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
      const uint8_t* px = row.bytes.data();
      write_blocks(out.fp, row.bytes.size(), [palette, px](size_t i, uint8_t* o) {
        const uint8_t* c = palette + 3 * size_t{px[i]};
        o[0] = c[2];
        o[1] = c[1];
        o[2] = c[0];
      });
    }
  }
  if (!close_output(out)) writeerr();
}

}  // namespace mav
