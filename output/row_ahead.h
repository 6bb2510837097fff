// Rows made ahead, an ordered parallel map over the line step: while the writer compresses and
// writes, worker threads make the rows ahead of it a batch at a time, into a ring of a few
// batches, so memory stays flat in the height. A worker claims the next batch, reads it in its
// turn (read_row: the depth rows and their seed rows, which must come in order, so the batches
// are read one after the other) and finishes its rows (finish_row: the shifts, the separation,
// the index triangles, on the run's one Params, in the worker's own scratch) while the next
// worker reads; the rows stay on the processor that read them until the writer takes them.
// finish_row uses nothing of the rows before, so the bytes are those of rows made in order.
//
// Each waiting thread sleeps on its own word (after a spin of a few steps only) and is woken
// alone when it can go on: the worker whose batch is next to read when the batch before is
// read, the writer when its batch has rows it can finish or is done. A worker that finds the
// ring full waits by the clock for one batch of the writer's pace, so that the writer seldom
// stops to wake anyone; only while none so waits is an idle worker woken, when half the ring is
// free. One worker starts with the rows and another only when the writer keeps
// finding its batch not ready, so a run bound by its writer keeps one thread beside it. While
// its batch is not ready the writer finishes rows too, and a batch nobody has claimed it makes
// itself. Workers keep off the writer's processor; a worker that gets too little of its
// processor (one busy with something else), or whose batch does not move while the writer
// waits for it, claims no more batches for a while, and the writer makes them, as in line.
//
// Everything a run shows stays with the writer's thread, in row order: the progress line, the
// preview and the Escape test; what making a row prints (a reader's message, an error) is held
// with the row and handed on when the writer reaches it, and an error in row y ends the run
// there, after rows 0 to y - 1 were written, as it does when the rows are made in line.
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

// One row made ahead, and how making it went (a cache line or more of its own).
struct alignas(64) AheadRow {
  std::vector<uint8_t> bytes;    // the row's colour indices (odata as finish_row left it)
  std::vector<uint8_t> rgb;      // its true colours, when the rows are true colour
  std::vector<uint16_t> depths;  // its depth row, from the reader to the thread that finishes it
  std::string text;              // what making it printed
  std::optional<Failure> ended;  // making it ended the run with this failure
  std::exception_ptr failure;    // any other exception from making it
};

// A batch of rows in the ring (batch k: rows k * batch onwards), on a cache line of its own.
// Its counters belong to batch `batch` (they are set before it), and count rows from the top
// of the picture.
struct alignas(64) AheadBatch {
  std::atomic<int> batch{-1};       // the batch the slot holds
  std::atomic<int> turn{-1};        // the batch whose turn it is to read (the batch before it is read)
  std::atomic<int> rows_read{0};    // its rows before this one are read
  std::atomic<int> next_finish{0};  // its next row to claim for finishing
  std::atomic<int> finished{0};     // its rows finished (a row whose reading failed counts, and the rows after it)
  std::atomic<int> done{-1};        // the batch whose rows are all finished
  std::atomic<int> maker{-1};       // the worker that claimed it, or -1 for the writer
  std::atomic<int64_t> turn_at{0};  // when its turn was handed to it (a steady clock count)
};

// A worker: a thread that claims batches and makes them in its own scratch.
struct AheadWorker {
  int index = 0;
  int64_t started = 0;  // when it was started (a steady clock count)
  std::unique_ptr<Scratch> scratch;
  std::thread thread;
};

constexpr int most_ahead_workers = 3;

struct RowsAhead {
  bool started = false;  // the workers make the rows (else the line step, in line)
  RunState* run = nullptr;
  const Params* params = nullptr;  // the run's, shared by every thread, only read
  int16_t width = 0, height = 0;
  int batch = 1, slots = 0;               // rows in a batch, batches in the ring
  int most_workers = 0;                   // workers that may be started
  Console run_console;                    // the run's own console, given back at the end
  std::unique_ptr<AheadRow[]> ring;       // batch * slots rows; row y in ring[y % (batch * slots)]
  std::unique_ptr<AheadBatch[]> batches;  // batch k in batches[k % slots]

  int batch_count = 0;  // batches in the picture
  std::string held;     // what the batch being read printed since its last row (the run's console while it runs)
  std::atomic<bool> read_end{false};           // no more rows will be read (a reading failed, or the run stops)
  alignas(64) std::atomic<int> next_claim{0};  // the next batch to claim
  // The writer's words:
  alignas(64) std::atomic<int> freed{0};  // the writer is done with the rows before this one (a batch's first row)
  std::atomic<bool> stop{false};          // the writer asks the threads to end
  std::atomic<int> writer_waits{-1};      // the batch the writer sleeps for, or -1
  std::atomic<int> writer_cpu{-1};        // the processor the writer ran on at its last batch (-1: not known)
  unsigned behind = 0;                    // the writer's: bit i, the batch i batches back was not ready
  int retry = -1, retry_after = 0;  // the writer's: the batch at which crowded workers try again, and the wait after
  int64_t last_freed = 0;           // the writer's: when it last gave a batch back (a steady clock count)
  std::atomic<int64_t> pace{0};     // how long the writer takes over a batch, lately (steady clock ticks; 0: not known)
  std::atomic<bool> finish_heavy{false};  // finishing a row took a worker longer than reading one, at its last batch
  std::mutex writer_m;                    // with writer_cv, the writer's sleep (and its time limit)
  std::condition_variable writer_cv;
  // Idle workers sleep on `work`, bumped when half the ring is free.
  alignas(64) std::atomic<uint32_t> work{0};
  std::atomic<int> idle{0};
  std::atomic<bool> wake_pending{false};  // an idle worker is woken and not yet up
  std::atomic<bool> napping{false};       // a worker waits for room in the ring by the clock
  std::atomic<int64_t> woken{0};          // when an idle worker was last woken (a steady clock count)
  std::array<std::atomic<bool>, most_ahead_workers> crowded{};  // worker i claims no batches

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
