// GIF87a file writer: signature, screen descriptor, global colour map, image descriptor, the
// compressed image data of the rows of a row source, terminator and trailer.
#include "output/gif_writer.h"

#include "common/fatal.h"
#include "common/wrap.h"
#include "output/line_pipeline.h"
#include "run_state.h"

namespace mav {

void Putword(int16_t w, std::FILE* fp) {
  const uint16_t u = u16(w);
  std::fputc(u & 0xFF, fp);
  std::fputc((u >> 8) & 0xFF, fp);
}

void writeerr() { fail_plain(ErrorCode::file, "error writing output file\n"); }

void GIFEncode(RunState& r, const char* FName, int16_t GInterlace, int16_t Background, int16_t BitsPerPixel,
               const uint8_t* Palette, RowSource& rows) {
  (void)GInterlace;  // the image is always written in row order
  const int32_t ColorMapSize = int32_t{1} << BitsPerPixel;
  const int16_t RWidth = rows.width, RHeight = rows.height;
  const int16_t Width = rows.width, Height = rows.height;
  const int16_t LeftOfs = 0, TopOfs = 0;
  const int16_t Resolution = BitsPerPixel;
  const int16_t InitCodeSize = BitsPerPixel > 1 ? BitsPerPixel : int16_t{2};

  // Closed on every ending: an abort while the image is made keeps what was written so far.
  OutputFile out(open_output(r, FName));
  std::FILE* fp = out.fp;
  if (!fp) fail_plain(ErrorCode::file, "error: could not open output file\n");

  std::fwrite(GIFstr, 1, 6, fp);
  Putword(RWidth, fp);
  Putword(RHeight, fp);
  int B = 0x80;                      // a global colour map follows
  B |= ((Resolution - 1) & 7) << 4;  // colour resolution
  B |= (BitsPerPixel - 1) & 7;       // bits per pixel
  std::fputc(B, fp);
  std::fputc(Background & 0xFF, fp);
  std::fputc(0, fp);
  std::fwrite(Palette, 1, 3 * static_cast<size_t>(ColorMapSize), fp);
  std::fputc(',', fp);
  Putword(LeftOfs, fp);
  Putword(TopOfs, fp);
  Putword(Width, fp);
  Putword(Height, fp);
  std::fputc(0, fp);  // no local colour map, not interlaced
  std::fputc(InitCodeSize, fp);

  // Each row is one span; rows without pixels are passed over.
  const auto next_span = [&r, &rows](const uint8_t*& p) -> size_t {
    Row row;
    while (next_row(r, rows, row))
      if (!row.bytes.empty()) {
        p = row.bytes.data();
        return row.bytes.size();
      }
    return 0;
  };
  const int status = compress_spans(r.lzw, static_cast<int16_t>(InitCodeSize + 1), fp, next_span);
  if (status != compress_ok) writeerr();
  std::fputc(0, fp);
  std::fputc(';', fp);
  // A failed write is never reported as success: the terminator, the trailer and the close
  // are tested too.
  if (!close_output(out)) writeerr();
}

}  // namespace mav
