// GIF87a file writer: header, colour map, one image taken row by row from a row source, LZW
// data, terminator and trailer. Also owns the pixel traversal (GifWriter: position and pixels
// left) through which a pixel source is read when the image comes pixel by pixel.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/line_pipeline.h"
#include "output/lzw_compress.h"

namespace mav {

struct RunState;

// Pixel source: colour index of column x, row y (both from 0).
using ifunptr = int16_t (*)(RunState& r, int16_t x, int16_t y);

struct GifWriter {
  int16_t Width = 0, Height = 0, curx = 0, cury = 0, Interlace = 0;
  int32_t CountDown = 0;  // pixels still to be read
};

// Writes the whole GIF file, rows.width x rows.height, from the colour indices of `rows`
// (bytes_per_pixel 1); failures end the run. BitsPerPixel is 1 to 8 and the colour tables hold
// at least 2^BitsPerPixel entries.
void GIFEncode(RunState& r, const char* FName, int16_t GInterlace, int16_t Background, int16_t BitsPerPixel,
               const int16_t* Red, const int16_t* Green, const int16_t* Blue, RowSource& rows);
// The same with the pixels of GetPixel, read through the traversal in raster order.
void GIFEncode(RunState& r, const char* FName, int16_t GWidth, int16_t GHeight, int16_t GInterlace, int16_t Background,
               int16_t BitsPerPixel, const int16_t* Red, const int16_t* Green, const int16_t* Blue, ifunptr GetPixel);

// Moves the traversal to the next pixel, row after row from the top.
inline void BumpPixel(GifWriter& g) {
  if (++g.curx < g.Width) return;
  g.curx = 0;
  ++g.cury;
}
// The next pixel of the traversal from getpixel, or -1 once every pixel has been read.
inline int16_t GIFNextPixel(RunState& r, GifWriter& g, ifunptr getpixel) {
  if (g.CountDown == 0) return -1;
  --g.CountDown;
  int16_t v = getpixel(r, g.curx, g.cury);
  BumpPixel(g);
  return v;
}
// Writes w low byte first.
void Putword(int16_t w, std::FILE* fp);
// "error writing output file\n" on the console, then the run ends with exit code 1.
[[noreturn]] void writeerr(RunState& r);

}  // namespace mav
