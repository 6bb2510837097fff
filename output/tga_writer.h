// TGA output: an uncompressed 24-bit file (type 2) with an 18-byte header, rows from the top
// (descriptor 0x20) in the order a row source hands them out.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/line_pipeline.h"

namespace mav {

struct RunState;

// Writes the whole TGA file from `rows`: colour indices through the palette or the background
// map's colour map, or red, green, blue bytes as they are. Failures end the run.
void TGAEncode(RunState& r, const char* oname, RowSource& rows);
// The same with the rows of the line step (preview in the TGA order), width x height.
void TGAEncode(RunState& r, const char* oname, int16_t width, int16_t height);

// open_output, ending the run with "Failed to open output file" when the file cannot be
// opened (the message of the TGA and PNG writers).
std::FILE* open_output_or_fail(RunState& r, const char* oname);
// Creates (or truncates) the TGA output file and writes its 18-byte header.
std::FILE* open_targa_file(RunState& r, const char* oname, uint16_t width, uint16_t height);
// Writes the colour indices row[0..width-1] as blue, green, red bytes.
void write_targa_line(RunState& r, std::FILE* ofile, const uint8_t* row, uint16_t width);
// The same for odata.
void write_targa_line(RunState& r, std::FILE* ofile, uint16_t width);

}  // namespace mav
