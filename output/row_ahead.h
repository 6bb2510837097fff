// Rows made ahead, an ordered parallel map over the line step: while the writer compresses and
// writes, worker threads take the line step's first half (read_row: the depth rows and their
// seed rows, strictly in order, by whoever holds the reading turn) and its second half
// (finish_row: the shifts, the separation, the index triangles; any row, on any thread, on the
// run's one Params, each thread in its own scratch) into a ring of a few batches of rows, so
// memory stays flat in the height. finish_row uses nothing of the rows before, so rows are
// finished side by side and the bytes are those of rows made in order.
//
// Rows are handed over a batch at a time; each waiting thread sleeps on its own word and is
// woken alone when it can go on (the writer when its batch is ready or has rows it can help
// with, one idle worker when there is a batch to read or rows to share), after a spin of a few
// steps only. One worker starts with the rows; more (as many as the processors allow, at most
// three) start only when the writer or the workers fall behind, so a run bound by its writer
// keeps one. While its next batch is not ready the writer finishes rows itself.
//
// Everything a run shows stays with the writer's thread, in row order: the progress line, the
// preview and the Escape test; what making a row prints (a reader's message, an error) is held
// with the row and handed on when the writer reaches it, and an error in row y ends the run
// there, after rows 0 to y - 1 were written, as it does when the rows are made in line.
#pragma once
#include <atomic>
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

// One row made ahead, and how making it went (a cache line or more of its own).
struct alignas(64) AheadRow {
  std::vector<uint8_t> bytes;    // the row's colour indices (odata as finish_row left it), or its true colours
  std::vector<uint16_t> depths;  // its depth row, from the reader to the thread that finishes it
  std::string text;              // what making it printed
  std::optional<Failure> ended;  // making it ended the run with this failure
  std::exception_ptr failure;    // any other exception from making it
};

// A batch of rows in the ring (batch k: rows k * batch onwards), on a cache line of its own.
struct alignas(64) AheadBatch {
  std::atomic<int> finished{0};  // its rows finished (a row whose reading failed counts, and the rows after it)
  std::atomic<int> done{-1};     // the batch whose rows are all finished
};

// A thread that finishes rows (and reads them in its turn) in its own scratch.
struct AheadWorker {
  std::unique_ptr<Scratch> scratch;
  std::thread thread;
};

struct RowsAhead {
  bool started = false;  // the workers make the rows (else the line step, in line)
  RunState* run = nullptr;
  const Params* params = nullptr;  // the run's, shared by every thread, only read
  int16_t width = 0, height = 0;
  int batch = 1, slots = 0;          // rows in a batch, batches in the ring
  int most_workers = 0;              // workers that may be started
  Console run_console;               // the run's own console, given back at the end
  std::string held;                  // what the reader printed since its last row (the run's console while it runs)
  std::unique_ptr<AheadRow[]> ring;  // batch * slots rows; row y in ring[y % (batch * slots)]
  std::unique_ptr<AheadBatch[]> batches;  // batch k in batches[k % slots]

  // The words each side writes sit on cache lines of their own. The reading turn's:
  alignas(64) std::atomic<bool> reading{false};  // a thread holds the reading turn (read_next, held, the run's input)
  int read_next = 0;                             // the next row to read, with the reading turn
  std::atomic<int> rows_read{0};                 // rows 0 .. rows_read - 1 are read, ready to finish
  std::atomic<bool> read_end{false};             // no more rows will be read (all are, or a reading failed)
  // The finishing threads':
  alignas(64) std::atomic<int> finish_next{0};  // the next row to claim for finishing
  // The writer's:
  alignas(64) std::atomic<int> freed{0};   // the writer is done with the rows before this one (a batch's first row)
  std::atomic<bool> stop{false};           // the writer asks the threads to end
  std::atomic<bool> writer_behind{false};  // the writer waits for its batch, or makes it
  std::atomic<int> writer_waits{-1};       // the batch the writer sleeps for, or -1
  // Idle workers sleep on `work` (bumped whenever there is a batch to read or rows to share);
  // the writer sleeps on `writer_wake`.
  alignas(64) std::atomic<uint32_t> work{0};
  std::atomic<int> sleepers{0};
  std::atomic<bool> wake_pending{false};  // a sleeping worker is woken and not yet up
  alignas(64) std::atomic<uint32_t> writer_wake{0};

  std::mutex workers_m;  // guards workers and no_more_workers
  std::vector<std::unique_ptr<AheadWorker>> workers;
  std::atomic<int> worker_count{0};
  bool no_more_workers = false;

  RowsAhead() = default;
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;
  ~RowsAhead();
};

// The rows of a run as line_source gives them, made ahead by workers in `a` (which must outlive
// the source) when start_rows_ahead starts them at the first row, else by the line step in
// line. The writer's thread calls the run's hooks in row order, as the line step does.
RowSource ahead_source(RowsAhead& a, int16_t width, int16_t height);

// Processors this process may run on (at least 1): its affinity mask, and no more than its
// share of processor time where a control group sets a quota.
unsigned usable_cores();
// Makes rows 0 to height - 1 of r (`width` pixels each) ahead when that pays: another
// processor to run them (or r.ahead_workers set) and a picture big enough to be worth a
// thread; false, with nothing started, otherwise or when a thread cannot be had: the rows are
// then made in line.
bool start_rows_ahead(RowsAhead& a, RunState& r, int16_t width, int16_t height);
// Row y (asked for in order, each once) as the workers made it, waiting for its batch and
// finishing rows meanwhile; the batch before is given back to the workers. What making it
// printed goes to the run's console first; when it ended the run, the workers are stopped and
// the run ends as it would have there.
const AheadRow& take_row(RowsAhead& a, int16_t y);
// Stops the threads, waits for them, and gives the run back its own console.
void stop_rows_ahead(RowsAhead& a);

}  // namespace mav
