// Rows made ahead, an ordered parallel map over the line step: while the writer compresses and
// writes row y, a reader thread takes the line step's first half (read_row: the depth rows
// after it and their seed rows, in order), and the second half (finish_row: the shifts, the
// separation, the index triangles) is done by whoever is free: up to two more threads, the
// reader while the ring is full, and the writer while its next row is not ready, all on the
// run's one Params, each in its own scratch. The ring holds a few rows, so memory stays flat in
// the height. finish_row uses nothing of the rows before, so rows are finished side by side and
// the bytes are those of rows made in order. Everything a run shows stays with the writer's thread, in row order: the
// progress line, the preview and the Escape test; what making a row prints (a reader's
// message, an error) is held with the row and printed when the writer reaches it, and an error
// in row y ends the run there, after rows 0 to y - 1 were written, as it does when the rows are
// made in line.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "output/line_pipeline.h"

namespace mav {

struct RunState;

// One row made ahead, and how making it went.
struct AheadRow {
  std::vector<uint8_t> bytes;    // the row's colour indices (odata as finish_row left it), or its true colours
  std::vector<uint16_t> depths;  // its depth row, from the reader to a separating thread
  std::string text;              // what making it printed
  std::optional<Failure> ended;  // making it ended the run with this failure
  std::exception_ptr failure;    // any other exception from making it
  std::atomic<int> done{-1};     // the row whose making is over in this slot
};

// A thread that finishes rows (finish_row on the run's Params) in its own scratch.
struct Separator {
  std::unique_ptr<Scratch> scratch;
  std::thread thread;
};

struct RowsAhead {
  bool started = false;  // the worker makes the rows (else the line step, in line)
  RunState* run = nullptr;
  const Params* params = nullptr;  // the run's, shared by every thread, only read
  int16_t width = 0, height = 0;
  Console run_console;  // the run's own console, given back at the end
  std::string held;     // what the reader printed since its last row (the run's console while it runs)
  std::array<AheadRow, 8> ring;
  // Each side waits for another by looking at these for a few microseconds, then sleeps on
  // cv; they change with m held, so that a sleeper is always woken.
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> seeded{0};         // rows whose seed rows are made, ready to separate
  std::atomic<int> claimed{0};        // rows a separating thread has taken
  std::atomic<int> current{0};        // the row the writer holds; the rows before it are free
  std::atomic<bool> stop{false};      // the writer asks the threads to end
  std::atomic<bool> read_all{false};  // the reader has made its last seed row
  std::thread worker;                 // the reader (which separates rows while the ring is full)
  std::vector<Separator> separators;
  Separator helper;  // the writer's scratch, to finish rows while it waits
  RowsAhead() = default;
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;
  ~RowsAhead();
};

// The rows of a run as line_source gives them, made ahead by a worker in `a` (which must outlive
// the source) when start_rows_ahead starts one at the first row, else by the line step in
// line. The writer's thread calls the run's hooks in row order, as the line step does.
RowSource ahead_source(RowsAhead& a, int16_t width, int16_t height);

// Processors this process may run on (at least 1).
unsigned usable_cores();
// Starts the threads on rows 0 to height - 1 of r, `width` pixels each, when another processor
// is there to run them (a separating thread for each processor beyond two, at most two);
// false, with nothing started, on one processor or when a thread cannot be had: the rows are
// then made in line.
bool start_rows_ahead(RowsAhead& a, RunState& r, int16_t width, int16_t height);
// Row y (asked for in order, each once) as the worker made it, waiting for it; the row before
// is given back to the worker. What making it printed goes to the run's console first; when
// it ended the run, the worker is stopped and the run ends as it would have there.
const AheadRow& take_row(RowsAhead& a, int16_t y);
// Stops the threads, waits for them, and gives the run back its own console.
void stop_rows_ahead(RowsAhead& a);

}  // namespace mav
