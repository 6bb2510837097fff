// GIF87a file writer: header, colour map, one image taken row by row from a row source, LZW
// data, terminator and trailer.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/line_pipeline.h"
#include "output/lzw_compress.h"

namespace mav {

struct RunState;

// Writes the whole GIF file, rows.width x rows.height, from the colour indices of `rows`
// (bytes_per_pixel 1); failures end the run. BitsPerPixel is 1 to 8 and Palette holds at least
// 2^BitsPerPixel entries of red, green and blue.
void GIFEncode(RunState& r, const char* FName, int16_t GInterlace, int16_t Background, int16_t BitsPerPixel,
               const uint8_t* Palette, RowSource& rows);
// Writes w low byte first.
void Putword(int16_t w, std::FILE* fp);
// Ends the run with "error writing output file\n" (printed without the "ERROR: " prefix).
[[noreturn]] void writeerr();

}  // namespace mav
