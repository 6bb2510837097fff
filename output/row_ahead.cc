// The worker that makes rows ahead of the writer, and the writer's side that takes them in
// order and replays how making each one went.
#include "output/row_ahead.h"

#include <algorithm>

#include "common/fatal.h"
#include "run_state.h"
#include "output/line_pipeline.h"
#include "platform/platform.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace mav {

namespace {

constexpr int16_t ring_rows = static_cast<int16_t>(std::tuple_size_v<decltype(RowsAhead::ring)>);

// What the worker printed since the last row, moved into `text`; the file starts over.
void take_held_text(std::FILE* held, std::string& text) {
  std::fflush(held);
  const long n = std::ftell(held);
  if (n <= 0) return;
  text.resize(static_cast<size_t>(n));
  std::rewind(held);
  text.resize(std::fread(text.data(), 1, text.size(), held));
  std::rewind(held);
}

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

// Sets `value` to v with the lock held (a side about to sleep sees it), and wakes the other.
void publish(RowsAhead& a, std::atomic<int>& value, int v) {
  {
    std::lock_guard lock(a.m);
    value.store(v);
  }
  a.cv.notify_all();
}

void work(RowsAhead& a) {
  RunState& r = *a.run;
  set_thread_console(a.held);
  for (int16_t y = 0; y < a.height; ++y) {
    wait_for(a, [&] { return a.stop.load() || y - a.current.load() < ring_rows; });
    if (a.stop.load()) break;
    AheadRow& row = a.ring[static_cast<size_t>(y % ring_rows)];
    row.text.clear();
    row.ended = false;
    row.failure = nullptr;
    try {
      r.line = y;
      make_row(r, y, a.width);
      row.bytes.assign(r.odata.begin(), r.odata.begin() + a.width);
    } catch (const ExitRequest& e) {
      row.ended = true;
      row.code = e.code;
    } catch (...) {
      row.failure = std::current_exception();
    }
    take_held_text(a.held, row.text);
    const bool last = row.ended || row.failure;
    publish(a, a.made, y + 1);
    if (last) break;
  }
  set_thread_console(nullptr);
}

const uint8_t* ahead_row(RunState& r, RowSource& s, int16_t y) {
  RowsAhead& a = *static_cast<RowsAhead*>(s.context);
  if (y == 0) a.started = start_rows_ahead(a, r, s.width, s.height);
  show_progress(r, y);
  if (!a.started) {
    line_step(r, y, s.width, s.preview);
    return r.odata.data();
  }
  const AheadRow& row = take_row(a, y);
  show_row(r, y, s.width, s.preview, row.bytes.data());
  return row.bytes.data();
}

}  // namespace

RowSource ahead_source(RowsAhead& a, int16_t width, int16_t height, RowPreview preview) {
  RowSource s = line_source(width, height, preview);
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
  if (usable_cores() < 2 || width < 1 || height < 1 || static_cast<size_t>(width) > r.odata.size()) return false;
  a.held = std::tmpfile();
  if (!a.held) return false;
  a.run = &r;
  a.width = width;
  a.height = height;
  for (AheadRow& row : a.ring) row.bytes.reserve(static_cast<size_t>(width));
  // The decoders print on their own console: the worker's while it runs.
  a.depth_console = r.in.dec.console;
  a.map_console = r.bg.dec.console;
  r.in.dec.console = a.held;
  r.bg.dec.console = a.held;
  try {
    a.worker = std::thread(work, std::ref(a));
  } catch (const std::system_error&) {
    stop_rows_ahead(a);
    return false;
  }
  return true;
}

const AheadRow& take_row(RowsAhead& a, int16_t y) {
  RunState& r = *a.run;
  publish(a, a.current, y);
  wait_for(a, [&] { return a.made.load() > y; });
  const AheadRow& row = a.ring[static_cast<size_t>(y % ring_rows)];
  if (!row.text.empty()) std::fwrite(row.text.data(), 1, row.text.size(), r.out);
  if (row.ended || row.failure) {
    stop_rows_ahead(a);
    if (row.failure) std::rethrow_exception(row.failure);
    // What error does after its message, on this side.
    if (r.opt.display == 1) closegraph(r.plat);
    throw ExitRequest{row.code};
  }
  return row;
}

void stop_rows_ahead(RowsAhead& a) {
  if (a.worker.joinable()) {
    {
      std::lock_guard lock(a.m);
      a.stop.store(true);
    }
    a.cv.notify_all();
    a.worker.join();
  }
  if (a.held) {
    a.run->in.dec.console = a.depth_console;
    a.run->bg.dec.console = a.map_console;
    std::fclose(a.held);
    a.held = nullptr;
  }
}

RowsAhead::~RowsAhead() { stop_rows_ahead(*this); }

}  // namespace mav
