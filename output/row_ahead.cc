// The threads that make rows ahead of the writer (the reader, which reads the batches in order
// and finishes rows besides, and the helpers, which only finish rows), and the writer's side,
// which takes the batches in order, reads or finishes rows while its batch is not ready, and
// replays how making each row went.
#include "output/row_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>
#include <system_error>

#include "common/fatal.h"
#include "common/wrap.h"
#include "output/line_pipeline.h"
#include "run_state.h"

#ifdef __linux__
#include <sched.h>

#include <cstdlib>
#endif

namespace mav {

namespace {

// Pixels in a batch of rows: enough that a hand-over costs little beside the rows' work, few
// enough that the ring stays small (for 4000-pixel rows, 8 rows a batch, 32 in the ring).
constexpr int batch_pixels = 32768;
constexpr int most_batch_rows = 16;
constexpr int ring_batches = 4;
// Workers that may run beside the writer (each with its own scratch, to keep memory down).
constexpr int most_workers = 3;
// Pictures smaller than this are made in line: a thread costs more than it saves.
constexpr long least_pixels = 65536;
// The reader counts as crowded when, over stretches of work of at least this long, the clock
// runs on more than half as long again as its processor time; a crowded reader leaves the
// reading to the writer, and tries again after this many batches.
constexpr double share_stretch = 0.002;
constexpr double crowded_ratio = 1.5;
constexpr int crowded_batches = 256;
constexpr std::chrono::milliseconds reader_stall{1};

int ring_rows(const RowsAhead& a) { return a.batch * a.slots; }
AheadRow& slot(RowsAhead& a, int y) { return a.ring[static_cast<size_t>(y % ring_rows(a))]; }
AheadBatch& batch_of(RowsAhead& a, int k) { return a.batches[static_cast<size_t>(k % a.slots)]; }
int batch_rows(const RowsAhead& a, int k) { return std::min(a.batch, a.height - k * a.batch); }

// A console that gathers what is printed into the string at user.
void gather(void* user, const char* text, size_t n) { static_cast<std::string*>(user)->append(text, n); }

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

// The processor the calling thread runs on, or -1 where that is not known.
int current_cpu() {
#ifdef __linux__
  return sched_getcpu();
#else
  return -1;
#endif
}

// The calling thread's processor time in seconds; -1 where it cannot be told.
double thread_seconds() {
#ifdef CLOCK_THREAD_CPUTIME_ID
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0)
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#endif
  return -1;
}

// How much of its processor the reader gets while it works: its processor time against the
// clock, over its stretches of work (its sleeps left out).
struct Share {
  using Clock = std::chrono::steady_clock;
  Clock::time_point since;
  double cpu_since = 0, wall = 0, cpu = 0;
  void start() {
    since = Clock::now();
    cpu_since = thread_seconds();
  }
  // Counts the time since start (and starts again); once the stretches reach share_stretch,
  // tells a whether its reader is crowded.
  void count(RowsAhead& a) {
    const Clock::time_point now = Clock::now();
    const double c = thread_seconds();
    if (c < 0 || cpu_since < 0) return;
    wall += std::chrono::duration<double>(now - since).count();
    cpu += c - cpu_since;
    since = now;
    cpu_since = c;
    if (wall < share_stretch) return;
    a.reader_crowded.store(wall > crowded_ratio * cpu, std::memory_order_relaxed);
    wall = cpu = 0;
  }
};

// The processors a worker may run on: those it was started with, less the writer's (and, for
// a helper, the reader's), so long as one is left. A system may put a thread that sleeps often
// on the processor of the thread that woke it, where the two would only take turns; on a
// processor of its own a worker gets what that processor has to spare.
struct KeptOff {
#ifdef __linux__
  cpu_set_t allowed;
  bool known = false;
  KeptOff() { known = sched_getaffinity(0, sizeof allowed, &allowed) == 0; }
#endif
  int writer = -1, reader = -1;  // the processors kept off
  void keep_off(int writer_cpu, int reader_cpu) {
    if (writer_cpu == writer && reader_cpu == reader) return;
    writer = writer_cpu;
    reader = reader_cpu;
#ifdef __linux__
    if (!known) return;
    cpu_set_t set = allowed;
    for (int cpu : {writer_cpu, reader_cpu})
      if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set) && CPU_COUNT(&set) > 1) CPU_CLR(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
#endif
  }
};

void work_rows(RowsAhead& a, AheadWorker& w);

// Starts one more worker (the reader first) when the limit allows; false when none could be.
bool start_worker(RowsAhead& a) {
  std::lock_guard lock(a.workers_m);
  if (a.no_more_workers || static_cast<int>(a.workers.size()) >= a.most_workers) return false;
  try {
    auto w = std::make_unique<AheadWorker>();
    w->reader = a.workers.empty();
    w->scratch = std::make_unique<Scratch>();
    size_scratch(*a.params, *w->scratch, a.width);
    w->thread = std::thread(work_rows, std::ref(a), std::ref(*w));
    a.workers.push_back(std::move(w));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
  a.worker_count.fetch_add(1);
  return true;
}

// Wakes the reader if it sleeps: the ring has room.
void wake_reader(RowsAhead& a) {
  a.reader_wake.fetch_add(1);
  if (a.reader_sleeps.load()) a.reader_wake.notify_one();
}

// Wakes one idle helper (unless one is woken and not yet up), or, with none idle, starts
// another when the limit allows.
void wake_helper(RowsAhead& a) {
  a.helper_wake.fetch_add(1);
  if (a.helpers_asleep.load() > 0) {
    if (!a.helper_pending.exchange(true)) a.helper_wake.notify_one();
  } else if (a.worker_count.load() < a.most_workers) {
    start_worker(a);
  }
}

// Wakes the writer if it sleeps for batch k (any batch when k is -1: there are rows to help with).
void wake_writer(RowsAhead& a, int k) {
  const int waits = a.writer_waits.load();
  if (waits < 0 || (k >= 0 && waits != k)) return;
  std::lock_guard lock(a.writer_m);
  a.writer_cv.notify_one();
}

// Fewer than half the ring's rows are read ahead of the writer, and more rows wait than one
// thread takes: another hand pays.
bool short_ahead(const RowsAhead& a) {
  const int read = a.rows_read.load();
  return read - a.freed.load() < ring_rows(a) / 2 && read - a.finish_next.load() >= 2;
}

// Counts n more finished rows of batch k; the last marks the batch done and wakes the writer.
void count_finished(RowsAhead& a, int k, int n) {
  AheadBatch& b = batch_of(a, k);
  if (b.finished.fetch_add(n) + n == batch_rows(a, k)) {
    b.done.store(k);
    wake_writer(a, k);
  }
}

// A row is there to read: nobody reads, rows are left and the ring has room.
bool can_read(const RowsAhead& a) {
  if (a.reading.load() || a.read_end.load()) return false;
  const int next = a.rows_read.load();
  return next < a.height && next < a.freed.load() + ring_rows(a);
}

// A row is read that nobody has taken to finish.
bool can_finish(const RowsAhead& a) { return a.finish_next.load() < a.rows_read.load(); }

// Reads the rest of the next batch the ring has room for, in the reading turn; false when
// nothing could be read.
bool read_batch(RowsAhead& a) {
  if (!can_read(a) || a.reading.exchange(true)) return false;
  RunState& r = *a.run;
  int y = a.read_next;
  const int end = std::min({static_cast<int>(a.height), a.freed.load() + ring_rows(a), (y / a.batch + 1) * a.batch});
  const int first = y;
  for (; y < end && !a.read_end.load() && !a.stop.load(); ++y) {
    if (y % a.batch == 0) batch_of(a, y / a.batch).finished.store(0);
    AheadRow& row = slot(a, y);
    row.text.clear();
    row.ended.reset();
    row.failure = nullptr;
    // The row's buffers change places with the run's, which the next row is read into.
    const bool ok = kept(row, [&] {
      read_row(r, a.width);
      row.depths.swap(r.depths);
      row.bytes.swap(r.odata);
    });
    row.text.swap(a.held);
    a.held.clear();
    if (!ok) {
      // The run ends in this row: it and the rows of its batch after it count as finished,
      // and the writer ends the run when it reaches it.
      a.read_end.store(true);
      const int k = y / a.batch;
      count_finished(a, k, k * a.batch + batch_rows(a, k) - y);
      break;
    }
    a.rows_read.store(y + 1);
  }
  a.read_next = y;
  if (y >= a.height) a.read_end.store(true);
  a.reading.store(false);
  // The new rows are work for the writer while it waits, and for a helper when the rows run
  // short ahead of the writer.
  wake_writer(a, -1);
  if (y == first) return false;
  if (short_ahead(a)) wake_helper(a);
  return true;
}

// finish_row on the row in the slot, in scratch s; the colour indices stay in the slot, and
// true colours are copied beside them.
void finish_slot(const Params& p, Scratch& s, AheadRow& row, int16_t y) {
  finish_row(p, s, RowData{row.depths.data(), row.bytes.data()}, y);
  if (p.colour_rows)
    row.rgb.assign(s.smooth.rgb.begin(), s.smooth.rgb.begin() + 3 * static_cast<std::ptrdiff_t>(p.xres));
}

// Finishes the lowest row read that nobody has taken, in scratch s; false when none waits.
bool finish_one(RowsAhead& a, Scratch& s) {
  int y = a.finish_next.load();
  do {
    if (y >= a.rows_read.load()) return false;
  } while (!a.finish_next.compare_exchange_weak(y, y + 1));
  AheadRow& row = slot(a, y);
  kept(row, [&] { finish_slot(*a.params, s, row, static_cast<int16_t>(y)); });
  count_finished(a, y / a.batch, 1);
  return true;
}

// A worker. The reader reads the next batch whenever the ring has room (the one step that
// must go in order) unless it is crowded, and finishes rows besides; a helper only finishes
// rows. Each sleeps on its own word when it has nothing to do.
void work_rows(RowsAhead& a, AheadWorker& w) {
  KeptOff place;
  Share share;
  share.start();
  if (w.reader) a.reader_cpu.store(current_cpu(), std::memory_order_relaxed);
  int steps = 0;
  while (!a.stop.load()) {
    place.keep_off(a.writer_cpu.load(std::memory_order_relaxed),
                   w.reader ? -1 : a.reader_cpu.load(std::memory_order_relaxed));
    const bool reads = w.reader && !a.reader_crowded.load(std::memory_order_relaxed);
    if ((reads && read_batch(a)) || finish_one(a, *w.scratch)) {
      if (w.reader && ++steps % 8 == 0) {
        share.count(a);
        a.reader_cpu.store(current_cpu(), std::memory_order_relaxed);
      }
      continue;
    }
    if (a.read_end.load() && !can_finish(a)) break;
    if (w.reader) {
      share.count(a);
      a.reader_sleeps.store(true);
      const uint32_t seen = a.reader_wake.load();
      if (!a.stop.load() && !(!a.reader_crowded.load(std::memory_order_relaxed) && can_read(a)) && !can_finish(a))
        a.reader_wake.wait(seen);
      a.reader_sleeps.store(false);
      share.start();
    } else {
      a.helpers_asleep.fetch_add(1);
      const uint32_t seen = a.helper_wake.load();
      if (!a.stop.load() && !can_finish(a)) {
        a.helper_wake.wait(seen);
        a.helper_pending.store(false);
      }
      a.helpers_asleep.fetch_sub(1);
    }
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
  const uint8_t* pixels = a.params->colour_rows ? row.rgb.data() : row.bytes.data();
  show_row(r, y, s.width, pixels, s.bytes_per_pixel);
  return pixels;
}

#ifdef __linux__
// The first line of a small file, or "" when it cannot be read.
std::string first_line(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return "";
  char text[256] = {};
  const bool got = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  return got ? std::string(text) : "";
}

// Whole processors in a quota of `quota` per `period` microseconds (0 without a quota).
unsigned quota_share(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::max(1LL, quota / period));
}

// The least of a and b, where 0 is no limit.
unsigned least(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// Whole processors that the quotas of this process's control groups give it (version 2:
// cpu.max of its group and each group above; version 1: cpu.cfs_quota_us over
// cpu.cfs_period_us), at least 1; 0 without a quota.
unsigned quota_cores() {
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return 0;
  unsigned cores = 0;
  char text[512];
  while (std::fgets(text, sizeof text, f)) {
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      // Version 2: the group and every group above it.
      for (;;) {
        long long quota = 0, period = 0;
        const std::string max = first_line("/sys/fs/cgroup" + path + "/cpu.max");
        if (std::sscanf(max.c_str(), "%lld %lld", &quota, &period) == 2)
          cores = least(cores, quota_share(quota, period));
        if (path.empty() || path == "/") break;
        path.erase(path.rfind('/'));
      }
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      // Version 1, at the group's path or (in a container) at the mount's root.
      for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
        for (const std::string& at : {std::string(mount) + path, std::string(mount)}) {
          const std::string quota = first_line(at + "/cpu.cfs_quota_us"),
                            period = first_line(at + "/cpu.cfs_period_us");
          if (quota.empty() || period.empty()) continue;
          cores = least(cores, quota_share(std::atoll(quota.c_str()), std::atoll(period.c_str())));
        }
    }
  }
  std::fclose(f);
  return cores;
}
#endif

}  // namespace

RowSource ahead_source(RowsAhead& a, int16_t width, int16_t height) {
  RowSource s = line_source(width, height);
  s.make = ahead_row;
  s.context = &a;
  return s;
}

unsigned usable_cores() {
#ifdef __linux__
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  const unsigned quota = quota_cores();
  return quota > 0 ? std::min(cores, quota) : cores;
#else
  return std::max(1u, std::thread::hardware_concurrency());
#endif
}

bool start_rows_ahead(RowsAhead& a, RunState& r, int16_t width, int16_t height) {
  const int forced = r.ahead_workers;
  if (forced == 0 || width < 1 || height < 1 || static_cast<size_t>(width) > r.odata.size() ||
      static_cast<size_t>(width) > r.depths.size() || !r.synth.params || width != s16(r.xres))
    return false;
  const unsigned cores = forced > 0 ? 2 : usable_cores();
  if (cores < 2 || (forced < 0 && long{width} * height < least_pixels)) return false;
  a.run = &r;
  a.params = r.synth.params.get();
  a.width = width;
  a.height = height;
  a.batch = std::clamp(batch_pixels / width, 1, most_batch_rows);
  a.slots = ring_batches;
  a.most_workers = forced > 0 ? forced : std::min(static_cast<int>(cores) - 1, most_workers);
  try {
    a.ring = std::make_unique<AheadRow[]>(static_cast<size_t>(ring_rows(a)));
    a.batches = std::make_unique<AheadBatch[]>(static_cast<size_t>(a.slots));
    // Buffers the size of the run's own, as the reader swaps them.
    for (int i = 0; i < ring_rows(a); ++i) {
      AheadRow& row = a.ring[static_cast<size_t>(i)];
      row.bytes.resize(r.odata.size());
      row.depths.resize(r.depths.size());
      if (a.params->colour_rows) row.rgb.reserve(3 * static_cast<size_t>(width));
    }
  } catch (const std::bad_alloc&) {
    a.ring.reset();
    a.batches.reset();
    return false;
  }
  // While the workers run, what the run prints (the readers' and decoders' messages) is
  // gathered with the row being made, and the writer's thread hands it on in row order.
  a.run_console = r.out;
  r.out = Console{gather, &a.held};
  a.writer_cpu.store(current_cpu(), std::memory_order_relaxed);
  // The reader to start with (every worker at once when the number is forced); the helpers
  // start when the rows run short. Until one starts nothing is read, so the rows can still be
  // made in line.
  for (int i = 0; i < (forced > 0 ? forced : 1); ++i) start_worker(a);
  if (a.worker_count.load() == 0) {
    stop_rows_ahead(a);
    return false;
  }
  return true;
}

const AheadRow& take_row(RowsAhead& a, int16_t y) {
  const int k = y / a.batch;
  if (y % a.batch == 0) {
    const int cpu = current_cpu();
    if (cpu != a.writer_cpu.load(std::memory_order_relaxed)) a.writer_cpu.store(cpu, std::memory_order_relaxed);
    // A crowded reader tries again now and then.
    if (k % crowded_batches == 0) a.reader_crowded.store(false, std::memory_order_relaxed);
    if (y > 0) {
      // The batch before is written: its slot takes a new batch. A reader that sleeps on a full
      // ring is woken once half of it is free, to read two batches in a row.
      a.freed.store(y);
      if (a.rows_read.load() - y <= ring_rows(a) / 2 && !a.reader_crowded.load(std::memory_order_relaxed))
        wake_reader(a);
    }
    // While its batch is not ready the writer finishes rows, in the run's own scratch, and it
    // reads the batch itself when the reader is crowded; behind on any batch but the first, it
    // wants another hand. A reader that reads nothing for reader_stall while the writer waits
    // for its rows counts as crowded.
    AheadBatch& b = batch_of(a, k);
    Scratch& s = a.run->synth.scratch;
    const auto unread = [&] { return a.rows_read.load() < k * a.batch + batch_rows(a, k); };
    const auto crowded = [&] { return a.reader_crowded.load(std::memory_order_relaxed); };
    const auto ready = [&] { return b.done.load() == k || can_finish(a) || (unread() && crowded() && can_read(a)); };
    if (k > 0 && b.done.load() != k) wake_helper(a);
    while (b.done.load() != k) {
      if (finish_one(a, s) || (unread() && crowded() && read_batch(a))) continue;
      if (unread() && !crowded()) wake_reader(a);
      const int read = a.rows_read.load();
      std::unique_lock lock(a.writer_m);
      a.writer_waits.store(k);
      const bool woken = a.writer_cv.wait_for(lock, reader_stall, ready);
      a.writer_waits.store(-1);
      lock.unlock();
      if (!woken && unread() && a.rows_read.load() == read) a.reader_crowded.store(true, std::memory_order_relaxed);
    }
  }
  AheadRow& row = slot(a, y);
  put(a.run_console, row.text.data(), row.text.size());
  if (row.ended || row.failure) {
    stop_rows_ahead(a);
    if (row.failure) std::rethrow_exception(row.failure);
    throw *row.ended;
  }
  return row;
}

void stop_rows_ahead(RowsAhead& a) {
  a.stop.store(true);
  a.reader_wake.fetch_add(1);
  a.reader_wake.notify_all();
  a.helper_wake.fetch_add(1);
  a.helper_wake.notify_all();
  std::vector<std::unique_ptr<AheadWorker>> workers;
  {
    std::lock_guard lock(a.workers_m);
    a.no_more_workers = true;
    workers.swap(a.workers);
  }
  for (const auto& w : workers)
    if (w->thread.joinable()) w->thread.join();
  if (a.run) {
    a.run->out = a.run_console;
    a.run = nullptr;
  }
}

RowsAhead::~RowsAhead() { stop_rows_ahead(*this); }

}  // namespace mav
