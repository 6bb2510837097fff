// What every writer stands on: the row source, which hands a writer the finished rows of the
// picture one at a time, top row first (from the line step in a run: depth row, seed row,
// separation, index triangles, and the caller's hooks); and the output file a writer owns.
//
// How a writer uses it: open the file with open_output and hold it in an OutputFile, which
// closes it on every ending (so an Escape or a failure keeps what was written); write the
// header; then
//   Row row;
//   while (next_row(r, rows, row)) { ... row.bytes: rows.width pixels of rows.bytes_per_pixel ... }
// and end with close_output, reporting a false result as a write failure. A writer never
// makes rows itself and never looks at odata: whoever built the RowSource decides where the
// rows come from (the line step, memory in tests, a producer working ahead of the writer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "synth/internal.h"

namespace mav {

struct RunState;

// One finished row as a writer receives it.
struct Row {
  std::span<const uint8_t> bytes;  // width * bytes_per_pixel bytes, valid until the next row
  int16_t y = 0;                   // 0 for the top row
};

struct RowSource;
// Makes row y of s (asked for in order, each once) and returns its first byte; the bytes stay
// valid until the next call. Failures and Escape end the run by throwing.
using RowMaker = const uint8_t* (*)(RunState& r, RowSource& s, int16_t y);

// Where a writer's rows come from: a plain value, built by line_source or memory_source (or by
// any producer that sets `make` and `context`), handed to a writer, used once.
struct RowSource {
  int16_t width = 0, height = 0;  // pixels per row, rows
  uint8_t bytes_per_pixel = 1;    // 1: colour indices; 3: red, green, blue
  int16_t next = 0;               // the row the next call of next_row hands out
  RowMaker make = nullptr;
  void* context = nullptr;      // the maker's own state (the pixels of a memory source)
  std::vector<uint8_t> buffer;  // a row buffer for makers that have none of their own
};

// The rows of a run, made by the line step into odata: width pixels (the depth map's width),
// height rows, one colour index a pixel. With bytes_per_pixel set to 3 the rows are the
// averaged true-colour rows of smoothness with colours.
RowSource line_source(int16_t width, int16_t height);
// The row the line step just made for s: odata, or the averaged true-colour row of
// smoothness with colours when s has 3 bytes a pixel.
const uint8_t* finished_row(const RunState& r, const RowSource& s);
// Rows read from `pixels` (width * height * bytes_per_pixel bytes, top row first), which must
// outlive the source; no line step, no progress, no preview.
RowSource memory_source(const uint8_t* pixels, int16_t width, int16_t height, uint8_t bytes_per_pixel = 1);
// Bytes in each row of s (0 for a width below 1).
size_t row_bytes(const RowSource& s);
// Makes the next row of s into `row`; false, with nothing made, once all rows were handed out.
bool next_row(RunState& r, RowSource& s, Row& row);

// The line step for row y of a picture `width` pixels wide: reads the depth row, makes odata,
// adds the index triangles, then hands the finished row to the run's caller (show_row). The
// progress report is the caller's.
void line_step(RunState& r, int16_t y, int16_t width);
// The line step's making of row y, in two halves written once for the rows made in line and
// the rows made ahead alike: read_row takes what must come in row order (the next depth row
// into r.depths, the seed row into r.odata); finish_row does the rest, which uses nothing of
// the rows before (the shifts, the separation, the index triangles), on any thread.
void read_row(RunState& r, int16_t width);
void finish_row(const Params& p, Scratch& s, RowData row, int16_t y);
// Both halves on r (its Params and its own scratch): odata made, or, for rows of true colour,
// the averaged row in r's scratch.
void make_row(RunState& r, int16_t row, int16_t width);
// Tells the run's caller that row `row` is about to be made (or, with row == yres, that the
// picture is written); the run stops when the caller asks.
void show_progress(RunState& r, int16_t row);
// Hands made row y (`width` colour indices, or red, green, blue bytes when bytes_per_pixel is
// 3) to the run's caller before it is written; the run stops when the caller asks, or when
// its cancel flag is set.
void show_row(RunState& r, int16_t y, int16_t width, const uint8_t* row, uint8_t bytes_per_pixel);
// Ends the run as the program's Escape does: "Program terminated by user\n", ErrorCode::cancelled.
[[noreturn]] void stop_by_user();

// The writer of a run without an output file: it takes every row, and the caller sees them
// through the row hook alone.
void write_rows(RunState& r, RowSource& rows);

// The output file a writer owns. Going out of scope closes it without a check, so the part
// written before an Escape or a failure stays on disk; close_output is the checked close.
struct OutputFile {
  std::FILE* fp = nullptr;
  OutputFile() = default;
  explicit OutputFile(std::FILE* f) : fp(f) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fp) std::fclose(fp);
  }
};
// Refuses an input file as output (check_output_not_input), then creates or truncates `name`
// for writing; null when it cannot be opened (each writer says so in its own words). A run
// whose picture goes to memory gets its memory file instead.
std::FILE* open_output(RunState& r, const char* name);
// Flushes and closes the file; false when a write, the flush or the close failed. The file is
// closed either way.
bool close_output(OutputFile& o);

// Ends the run through error when `name` is the open depth map, background map or pattern itself
// (same device and inode, whatever the spelling or link), or the file, pipe or terminal of the
// run's guard (the program's console), before anything is truncated.
void check_output_not_input(RunState& r, const char* name);

}  // namespace mav
