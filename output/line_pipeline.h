// The line step: read a depth row, make the output row, index triangles, preview, Escape
// test; driven row by row by TGAEncode, or pixel by pixel through get_pix for the GIF writer.
// The row held in odata is r.line (-1 before the first).
#pragma once
#include <cstdint>
#include <cstdio>

namespace mav {

struct RunState;

// Pixel x of row y; makes the next row when y differs from the row held. A row or column
// outside the image ends the run.
int16_t get_pix(RunState& r, int16_t x, int16_t y);
// Writes the whole 24-bit TGA output file, one line step per row.
void TGAEncode(RunState& r, const char* oname, int16_t width, int16_t height);

// Creates (or truncates) the TGA output file and writes its 18-byte header.
std::FILE* open_targa_file(RunState& r, const char* oname, uint16_t width, uint16_t height);
// Writes odata[0..width-1] as blue, green, red bytes.
void write_targa_line(RunState& r, std::FILE* ofile, uint16_t width);

// The parts of the line step shared by both drivers.
// "Line: %d  \r" for row `row` when the preview is off.
void show_progress(RunState& r, int16_t row);
// Reads the next depth row (`width` samples), makes odata, and adds the index triangles.
void make_row(RunState& r, int16_t row, int16_t width);
// Takes a waiting key; Escape ends the run ("Program terminated by user\n", exit code 1).
void abort_test(RunState& r);

// Ends the run through error when `name` is the open depth map or background map itself
// (same device and inode, whatever the spelling or link), or the file, pipe or terminal that the
// console text goes to, before anything is truncated.
void check_output_not_input(RunState& r, const char* name);

}  // namespace mav
