// TGA output: an uncompressed 24-bit file (type 2) with an 18-byte header, rows from the top
// (descriptor 0x20) in the order a row source hands them out.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/line_pipeline.h"

namespace mav {

struct RunState;

// Writes the whole TGA file from `rows`: colour indices through the palette, or red, green,
// blue bytes as they are. Failures end the run.
void TGAEncode(RunState& r, const char* oname, RowSource& rows);

// open_output, ending the run with "Failed to open output file" when the file cannot be
// opened (the message of the TGA and PNG writers).
std::FILE* open_output_or_fail(RunState& r, const char* oname);
// Creates (or truncates) the TGA output file and writes its 18-byte header.
std::FILE* open_targa_file(RunState& r, const char* oname, uint16_t width, uint16_t height);

}  // namespace mav
