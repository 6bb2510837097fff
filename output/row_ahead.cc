// The threads that make rows ahead of the writer (the reader and the separating threads), and
// the writer's side, which takes the rows in order, helps separate them while it waits, and
// replays how making each one went.
#include "output/row_ahead.h"

#include <algorithm>
#include <new>

#include "common/fatal.h"
#include "common/wrap.h"
#include "input/depth_reader.h"
#include "output/line_pipeline.h"
#include "run_state.h"
#include "synth/line_synth.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace mav {

namespace {

constexpr int ring_rows = static_cast<int>(std::tuple_size_v<decltype(RowsAhead::ring)>);

AheadRow& slot(RowsAhead& a, int y) { return a.ring[static_cast<size_t>(y % ring_rows)]; }

// Makes the thread's exception state now, while there is memory for it: a thread whose first
// exception is an allocation failure could otherwise find no room for that state, and the C
// library ends the process (seen where the C++ library was loaded late, as in Python).
void take_exception_state() { (void)std::uncaught_exceptions(); }

// A console that gathers what is printed into the string at user.
void gather(void* user, const char* text, size_t n) { static_cast<std::string*>(user)->append(text, n); }

// Waits until ready() holds: a short spin, as the other side is usually about to get there,
// then a sleep on the condition variable.
template <class Ready>
void wait_for(RowsAhead& a, Ready ready) {
  for (int i = 0; i < 4000; ++i) {
    if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::unique_lock lock(a.m);
  a.cv.wait(lock, ready);
}

// Sets `value` to v with the lock held (a side about to sleep sees it), and wakes the others.
template <class T>
void publish(RowsAhead& a, std::atomic<T>& value, T v) {
  {
    std::lock_guard lock(a.m);
    value.store(v);
  }
  a.cv.notify_all();
}

// Runs a step of making a row; an ending or exception is kept with the row. False when so.
template <class Step>
bool kept(AheadRow& row, Step step) {
  try {
    step();
    return true;
  } catch (Failure& f) {
    row.ended = std::move(f);
  } catch (...) {
    row.failure = std::current_exception();
  }
  return false;
}

// finish_row on the row in the slot, in scratch s; the colour indices stay in the slot, or the
// averaged true colours take their place.
void finish_slot(const Params& p, Scratch& s, AheadRow& row, int16_t y) {
  finish_row(p, s, RowData{row.depths.data(), row.bytes.data()}, y);
  if (p.colour_rows)
    row.bytes.assign(s.smooth.rgb.begin(), s.smooth.rgb.begin() + 3 * static_cast<std::ptrdiff_t>(p.xres));
}

// Finishes the lowest seeded row nobody has taken, in scratch s; false when no row waits.
bool separate_one(RowsAhead& a, Scratch& s) {
  int y = 0;
  {
    std::lock_guard lock(a.m);
    y = a.claimed.load();
    if (y >= a.seeded.load()) return false;
    a.claimed.store(y + 1);
  }
  AheadRow& row = slot(a, y);
  kept(row, [&] { finish_slot(*a.params, s, row, static_cast<int16_t>(y)); });
  publish(a, row.done, y);
  return true;
}

// The reader: depth rows and seed rows in order; while the ring is full it separates rows.
void read_rows(RowsAhead& a) {
  take_exception_state();
  RunState& r = *a.run;
  const size_t n = static_cast<size_t>(a.width);
  for (int16_t y = 0; y < a.height; ++y) {
    const auto free_slot = [&] { return a.stop.load() || y - a.current.load() < ring_rows; };
    while (!free_slot())
      if (!separate_one(a, r.synth.scratch))
        wait_for(a, [&] { return free_slot() || a.claimed.load() < a.seeded.load(); });
    if (a.stop.load()) break;
    AheadRow& row = slot(a, y);
    row.text.clear();
    row.ended.reset();
    row.failure = nullptr;
    const bool ok = kept(row, [&] {
      read_row(r, a.width);
      row.depths.assign(r.depths.begin(), r.depths.begin() + static_cast<std::ptrdiff_t>(n));
      row.bytes.assign(r.odata.begin(), r.odata.begin() + static_cast<std::ptrdiff_t>(n));
    });
    row.text.swap(a.held);
    a.held.clear();
    if (!ok) {
      publish(a, row.done, int{y});
      break;
    }
    publish(a, a.seeded, y + 1);
  }
  publish(a, a.read_all, true);
  // The rows still waiting are separated by whoever is free, this thread too.
  while (!a.stop.load() && separate_one(a, r.synth.scratch)) {
  }
}

// A separating thread: takes the seeded rows in turn.
void separate_rows(RowsAhead& a, Separator& sep) {
  take_exception_state();
  for (;;) {
    wait_for(a, [&] { return a.stop.load() || a.claimed.load() < a.seeded.load() || a.read_all.load(); });
    if (a.stop.load()) break;
    if (!separate_one(a, *sep.scratch) && a.read_all.load()) break;
  }
}

const uint8_t* ahead_row(RunState& r, RowSource& s, int16_t y) {
  RowsAhead& a = *static_cast<RowsAhead*>(s.context);
  if (y == 0) a.started = start_rows_ahead(a, r, s.width, s.height);
  show_progress(r, y);
  if (!a.started) {
    line_step(r, y, s.width);
    return finished_row(r, s);
  }
  const AheadRow& row = take_row(a, y);
  show_row(r, y, s.width, row.bytes.data(), s.bytes_per_pixel);
  return row.bytes.data();
}

// Gives sep a scratch for the run's rows; false (and sep empty) when it cannot be had.
bool make_separator(Separator& sep, const Params& p, int16_t width) {
  try {
    sep.scratch = std::make_unique<Scratch>();
    size_scratch(p, *sep.scratch, width);
  } catch (const std::bad_alloc&) {
    sep.scratch.reset();
    return false;
  }
  return true;
}

}  // namespace

RowSource ahead_source(RowsAhead& a, int16_t width, int16_t height) {
  RowSource s = line_source(width, height);
  s.make = ahead_row;
  s.context = &a;
  return s;
}

unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

bool start_rows_ahead(RowsAhead& a, RunState& r, int16_t width, int16_t height) {
  const unsigned cores = r.threads > 0 ? std::min(r.threads, usable_cores()) : usable_cores();
  if (cores < 2 || width < 1 || height < 1 || static_cast<size_t>(width) > r.odata.size() ||
      static_cast<size_t>(width) > r.depths.size() || !r.synth.params || width != s16(r.xres))
    return false;
  a.run = &r;
  a.params = r.synth.params.get();
  a.width = width;
  a.height = height;
  // While the reader runs, what the run prints (the readers' and decoders' messages) is
  // gathered with the row being made, and the writer's thread hands it on in row order.
  a.run_console = r.out;
  r.out = Console{gather, &a.held};
  // The separating threads (fewer, or none, when their scratch cannot be had), and, unless
  // there are two of them, the writer's own scratch for finishing rows while it waits: at most
  // two more scratches, to keep memory down.
  a.separators.reserve(2);
  for (unsigned k = 2; k < std::min(cores, 4u); ++k) {
    Separator sep;
    if (!make_separator(sep, *a.params, width)) break;
    a.separators.push_back(std::move(sep));
  }
  if (a.separators.size() < 2) make_separator(a.helper, *a.params, width);
  for (AheadRow& row : a.ring) row.bytes.reserve(static_cast<size_t>(width));
  // The reader starts last: until then nothing is read, so the rows can still be made in line.
  try {
    for (Separator& sep : a.separators) sep.thread = std::thread(separate_rows, std::ref(a), std::ref(sep));
    a.worker = std::thread(read_rows, std::ref(a));
  } catch (const std::system_error&) {
    stop_rows_ahead(a);
    return false;
  }
  return true;
}

const AheadRow& take_row(RowsAhead& a, int16_t y) {
  publish(a, a.current, int{y});
  AheadRow& row = slot(a, y);
  // While its row is not ready, the writer separates rows too, on its own row state and console.
  while (row.done.load() != y) {
    bool helped = false;
    if (a.helper.scratch) helped = separate_one(a, *a.helper.scratch);
    if (!helped)
      wait_for(a, [&] { return row.done.load() == y || (a.helper.scratch && a.claimed.load() < a.seeded.load()); });
  }
  put(a.run_console, row.text.data(), row.text.size());
  if (row.ended || row.failure) {
    stop_rows_ahead(a);
    if (row.failure) std::rethrow_exception(row.failure);
    throw *row.ended;
  }
  return row;
}

void stop_rows_ahead(RowsAhead& a) {
  publish(a, a.stop, true);
  if (a.worker.joinable()) a.worker.join();
  for (Separator& sep : a.separators)
    if (sep.thread.joinable()) sep.thread.join();
  a.separators.clear();
  a.helper.scratch.reset();
  if (a.run) {
    a.run->out = a.run_console;
    a.run = nullptr;
  }
}

RowsAhead::~RowsAhead() { stop_rows_ahead(*this); }

}  // namespace mav
