// GIF87a file writer: signature, screen descriptor, global colour map, image descriptor, the
// compressed image data pulled from the pixel source, terminator and trailer.
#include "output/gif_writer.h"

#include <algorithm>

#include "common/fatal.h"
#include "common/run_state.h"
#include "common/wrap.h"
#include "output/line_pipeline.h"
#include "output/row_ahead.h"
#include "platform/platform.h"

namespace mav {

void Putword(int16_t w, std::FILE* fp) {
  const uint16_t u = u16(w);
  std::fputc(u & 0xFF, fp);
  std::fputc((u >> 8) & 0xFF, fp);
}

void writeerr(RunState& r) {
  say(r, "error writing output file\n");
  throw ExitRequest{1};
}

void GIFEncode(RunState& r, const char* FName, int16_t GWidth, int16_t GHeight, int16_t GInterlace,
               int16_t Background, int16_t BitsPerPixel, const int16_t* Red, const int16_t* Green,
               const int16_t* Blue, ifunptr GetPixel) {
  GifWriter& g = r.gif;
  g.Interlace = GInterlace;
  const int32_t ColorMapSize = int32_t{1} << BitsPerPixel;
  const int16_t RWidth = GWidth, RHeight = GHeight;
  g.Width = GWidth;
  g.Height = GHeight;
  const int16_t LeftOfs = 0, TopOfs = 0;
  const int16_t Resolution = BitsPerPixel;
  g.CountDown = mul32(g.Width, g.Height);
  const int16_t InitCodeSize = BitsPerPixel > 1 ? BitsPerPixel : int16_t{2};
  g.curx = g.cury = 0;

  check_output_not_input(r, FName);
  std::FILE* fp = std::fopen(FName, "wb");
  if (!fp) {
    say(r, "error: could not open output file\n");
    throw ExitRequest{1};
  }

  int status = compress_ok;
  try {
    std::fwrite(GIFstr, 1, 6, fp);
    Putword(RWidth, fp);
    Putword(RHeight, fp);
    int B = 0x80;                          // a global colour map follows
    B |= ((Resolution - 1) & 7) << 4;      // colour resolution
    B |= (BitsPerPixel - 1) & 7;           // bits per pixel
    std::fputc(B, fp);
    std::fputc(Background & 0xFF, fp);
    std::fputc(0, fp);
    for (int32_t i = 0; i < ColorMapSize; ++i) {
      std::fputc(Red[i] & 0xFF, fp);
      std::fputc(Green[i] & 0xFF, fp);
      std::fputc(Blue[i] & 0xFF, fp);
    }
    std::fputc(',', fp);
    Putword(LeftOfs, fp);
    Putword(TopOfs, fp);
    Putword(g.Width, fp);
    Putword(g.Height, fp);
    std::fputc(0, fp);  // no local colour map, not interlaced
    std::fputc(InitCodeSize, fp);

    RowsAhead ahead;
    if (GetPixel == &get_pix && start_rows_ahead(ahead, r, g.Width, g.Height)) {
      int16_t y = 0;
      status = compress_spans(r.lzw, static_cast<int16_t>(InitCodeSize + 1), fp, [&](const uint8_t*& p) -> size_t {
        if (y >= g.Height) return 0;
        show_progress(r, y);
        const AheadRow& row = take_row(ahead, y);
        abort_test(r);
        if (r.opt.display != 0)
          for (uint16_t i = 0; i < r.xres; ++i) putpixel(r.plat, s16(i), y, row.bytes[i]);
        ++y;
        p = row.bytes.data();
        return row.bytes.size();
      });
    } else if (GetPixel == &get_pix && static_cast<size_t>(u16(g.Width)) <= r.odata.size()) {
      // The first pixel of each row comes from get_pix, which makes the row; the rest of
      // the row is read straight from odata, exactly what get_pix would answer for it. The
      // traversal is moved past those pixels at once.
      uint8_t single = 0;
      status = compress_spans(r.lzw, static_cast<int16_t>(InitCodeSize + 1), fp, [&r, &g, &single](const uint8_t*& p) -> size_t {
        const int16_t x = g.curx;
        const int v = GIFNextPixel(r, g, get_pix);
        if (v < 0) return 0;
        if (g.curx > 0 && g.cury == r.line) {
          const int32_t n = std::min<int32_t>(g.Width - g.curx, g.CountDown);
          g.CountDown -= n;
          g.curx = static_cast<int16_t>(g.curx + n);
          if (g.curx >= g.Width) {
            g.curx = 0;
            ++g.cury;
          }
          p = r.odata.data() + x;
          return static_cast<size_t>(n) + 1;
        }
        single = static_cast<uint8_t>(v);
        p = &single;
        return 1;
      });
    } else {
      status = compress(r.lzw, static_cast<int16_t>(InitCodeSize + 1), fp,
                        [&r, &g, GetPixel]() -> int { return GIFNextPixel(r, g, GetPixel); });
    }
  } catch (...) {
    // An abort while the image is made keeps what was written so far.
    std::fclose(fp);
    throw;
  }
  if (status != compress_ok) {
    std::fclose(fp);
    writeerr(r);
  }
  std::fputc(0, fp);
  std::fputc(';', fp);
  // A failed write is never reported as success: the terminator, the trailer and the close
  // are tested too.
  const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
  if (std::fclose(fp) != 0 || failed) writeerr(r);
}

}  // namespace mav
