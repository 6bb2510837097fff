// The threads that make rows ahead of the writer (each claims the next batch, reads it in its
// turn and finishes its rows), and the writer's side, which takes the batches in order,
// finishes rows of its batch while it is not ready (or makes it, when nobody has claimed it),
// and replays how making each row went.
#include "output/row_ahead.h"

#include <algorithm>
#include <bit>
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
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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
constexpr int most_workers = most_ahead_workers;
// Another worker starts (or an idle one is woken) when the writer finds this many of the last
// eight batches not ready: the workers fall behind it, not only now and then.
constexpr int behind_batches = 4;
// Pictures smaller than this are made in line: a thread costs more than it saves.
constexpr long least_pixels = 65536;
// A worker counts as crowded when, over stretches of work of at least this long, the clock runs
// on more than half as long again as its processor time, or when its batch does not move for
// stall_time while the writer waits for it; crowded workers claim no batches until they try
// again, first_retry batches later, then twice as many batches each time they are still
// crowded.
constexpr double share_stretch = 0.001;
constexpr double crowded_ratio = 1.5;
constexpr int first_retry = 64;
constexpr std::chrono::milliseconds stall_time{1};
// A worker that comes up this long after it was woken (or started, or handed its turn) waited
// for its processor; twice in a row, it is crowded too.
constexpr std::chrono::microseconds wake_limit{1500};
constexpr int late_strikes = 2;
// A worker that finds the ring full waits, while the writer's pace is known, for as long as
// the writer takes over a batch (within these bounds), so that the writer need not wake it and
// the ring is never less than three quarters full when it comes back; after this many waits in
// a row that found no room it sleeps until it is woken.
constexpr std::chrono::microseconds least_nap{20}, most_nap{2000};
constexpr int most_naps = 4;
// The turn of a batch whose reading will not come (a reading failed or the run stops).
constexpr int ended_turn = -2;

int ring_rows(const RowsAhead& a) { return a.batch * a.slots; }
AheadRow& slot(RowsAhead& a, int y) { return a.ring[static_cast<size_t>(y % ring_rows(a))]; }
AheadBatch& batch_of(RowsAhead& a, int k) { return a.batches[static_cast<size_t>(k % a.slots)]; }
int batch_rows(const RowsAhead& a, int k) { return std::min(a.batch, a.height - k * a.batch); }

// Makes the thread's exception state now, while there is memory for it: a thread whose first
// exception is an allocation failure could otherwise find no room for that state, and the C
// library ends the process (seen where the C++ library was loaded late, as in Python).
void take_exception_state() { (void)std::uncaught_exceptions(); }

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

using Clock = std::chrono::steady_clock;

// The clock as a count, for the atomics that hold a time.
int64_t clock_now() { return Clock::now().time_since_epoch().count(); }

// How a thread came up that was woken at `woken` (a clock_now count) after it began to wait at
// `waited`: 1 late, 0 in time, -1 not woken while it waited.
int lateness(int64_t woken, int64_t waited) {
  if (woken <= waited) return -1;
  return clock_now() - woken > std::chrono::duration_cast<Clock::duration>(wake_limit).count() ? 1 : 0;
}

// How much of its processor a worker gets while it makes batches: its processor time against
// the clock, over its stretches of work (its sleeps left out).
struct Share {
  Clock::time_point since;
  double cpu_since = 0, wall = 0, cpu = 0;
  int strikes = 0;  // the worker came up late this many times in a row
  // Counts a wake-up (a lateness); true once the worker came up late late_strikes times in a row.
  bool woke(int late) {
    if (late >= 0) strikes = late > 0 ? strikes + 1 : 0;
    return strikes >= late_strikes;
  }
  void start() {
    since = Clock::now();
    cpu_since = thread_seconds();
  }
  // Counts the time since start; once the stretches reach share_stretch, true when the worker
  // was crowded over them.
  bool crowded() {
    const double c = thread_seconds();
    if (c < 0 || cpu_since < 0) return false;
    wall += std::chrono::duration<double>(Clock::now() - since).count();
    cpu += c - cpu_since;
    if (wall < share_stretch) return false;
    const bool over = wall > crowded_ratio * cpu;
    wall = cpu = 0;
    return over;
  }
};

// The processors a worker may run on: those it was started with, less the writer's, so long
// as one is left. A system may put a thread that sleeps often on the processor of the thread
// that woke it, where the two would only take turns; on a processor of its own a worker gets
// what that processor has to spare.
struct KeptOff {
#ifdef __linux__
  cpu_set_t allowed;
  bool known = false;
  KeptOff() { known = sched_getaffinity(0, sizeof allowed, &allowed) == 0; }
#endif
  int cpu = -1;  // the processor kept off
  void keep_off(int writer_cpu) {
    if (writer_cpu == cpu) return;
    cpu = writer_cpu;
#ifdef __linux__
    if (!known) return;
    cpu_set_t set = allowed;
    if (writer_cpu >= 0 && writer_cpu < CPU_SETSIZE && CPU_ISSET(writer_cpu, &set) && CPU_COUNT(&set) > 1)
      CPU_CLR(writer_cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
#endif
  }
};

void work_rows(RowsAhead& a, AheadWorker& w);

// Starts one more worker when the limit allows; false when none could be started.
bool start_worker(RowsAhead& a) {
  std::lock_guard lock(a.workers_m);
  if (a.no_more_workers || static_cast<int>(a.workers.size()) >= a.most_workers) return false;
  try {
    auto w = std::make_unique<AheadWorker>();
    w->index = static_cast<int>(a.workers.size());
    w->scratch = std::make_unique<Scratch>();
    size_scratch(*a.params, *w->scratch, a.width);
    w->started = clock_now();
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

// Wakes one idle worker (unless one is woken and not yet up); with none idle and `more`,
// starts another when the limit allows.
void wake_worker(RowsAhead& a, bool more) {
  a.work.fetch_add(1);
  if (a.idle.load() > 0) {
    if (!a.wake_pending.exchange(true)) {
      a.woken.store(clock_now(), std::memory_order_relaxed);
      a.work.notify_one();
    }
  } else if (more && a.worker_count.load() < a.most_workers) {
    start_worker(a);
  }
}

// Wakes the writer if it sleeps for batch k.
void wake_writer(RowsAhead& a, int k) {
  if (a.writer_waits.load() != k) return;
  std::lock_guard lock(a.writer_m);
  a.writer_cv.notify_one();
}

// Ends every turn to read: the threads waiting for one give up.
void end_turns(RowsAhead& a) {
  a.read_end.store(true);
  for (int i = 0; i < a.slots; ++i) {
    AheadBatch& b = a.batches[static_cast<size_t>(i)];
    b.turn.store(ended_turn);
    b.turn.notify_all();
  }
}

// Counts n more finished rows of batch k; the last marks the batch done and wakes the writer.
void count_finished(RowsAhead& a, int k, int n) {
  AheadBatch& b = batch_of(a, k);
  if (b.finished.fetch_add(n) + n == batch_rows(a, k)) {
    b.done.store(k);
    wake_writer(a, k);
  }
}

// A worker is crowded.
bool any_crowded(const RowsAhead& a) {
  for (const std::atomic<bool>& c : a.crowded)
    if (c.load(std::memory_order_relaxed)) return true;
  return false;
}

// Every worker started is crowded.
bool all_crowded(const RowsAhead& a) {
  const int n = a.worker_count.load();
  for (int i = 0; i < n; ++i)
    if (!a.crowded[static_cast<size_t>(i)].load(std::memory_order_relaxed)) return false;
  return true;
}

// The next batch, when the ring has room for it and rows are left to read; -1 otherwise.
int claim_batch(RowsAhead& a) {
  int k = a.next_claim.load();
  do {
    if (k >= a.batch_count || a.read_end.load() || k >= a.freed.load() / a.batch + a.slots) return -1;
  } while (!a.next_claim.compare_exchange_weak(k, k + 1));
  return k;
}

bool can_claim(const RowsAhead& a) {
  const int k = a.next_claim.load();
  return k < a.batch_count && !a.read_end.load() && k < a.freed.load() / a.batch + a.slots;
}

// finish_row on the row in the slot, in scratch s; the colour indices stay in the slot, and
// true colours are copied beside them.
void finish_slot(const Params& p, Scratch& s, AheadRow& row, int16_t y) {
  finish_row(p, s, RowData{row.depths.data(), row.bytes.data()}, y);
  if (p.colour_rows)
    row.rgb.assign(s.smooth.rgb.begin(), s.smooth.rgb.begin() + 3 * static_cast<std::ptrdiff_t>(p.xres));
}

// Finishes the next row of batch k that is read and that nobody has taken, in scratch s; false
// when none waits. (Should the slot have passed on to a later batch meanwhile, the row taken
// is that batch's, and counts there.)
bool finish_one(RowsAhead& a, int k, Scratch& s) {
  AheadBatch& b = batch_of(a, k);
  if (b.batch.load() != k) return false;
  int y = b.next_finish.load();
  do {
    if (y >= b.rows_read.load()) return false;
  } while (!b.next_finish.compare_exchange_weak(y, y + 1));
  AheadRow& row = slot(a, y);
  kept(row, [&] { finish_slot(*a.params, s, row, static_cast<int16_t>(y)); });
  count_finished(a, y / a.batch, 1);
  return true;
}

// Makes batch k, claimed by worker `maker` (-1: the writer): reads its rows when its turn
// comes, hands the turn on, and finishes its rows (the writer may finish some of them). The
// worker's share is counted from its turn on.
void make_batch(RowsAhead& a, int k, Scratch& s, int maker, Share* share = nullptr) {
  AheadBatch& b = batch_of(a, k);
  const int first = k * a.batch, end = first + batch_rows(a, k);
  b.rows_read.store(first);
  b.next_finish.store(first);
  b.finished.store(0);
  b.maker.store(maker);
  b.batch.store(k);
  const int64_t waited = clock_now();
  for (int t = b.turn.load(); t != k; t = b.turn.load()) {
    if (t == ended_turn || a.stop.load()) return;
    b.turn.wait(t);
  }
  if (share) {
    share->start();
    if (share->woke(lateness(b.turn_at.load(std::memory_order_relaxed), waited)))
      a.crowded[static_cast<size_t>(maker)].store(true, std::memory_order_relaxed);
  }
  const Clock::time_point began = Clock::now();
  RunState& r = *a.run;
  for (int y = first; y < end && !a.stop.load(); ++y) {
    AheadRow& row = slot(a, y);
    row.text.clear();
    row.ended.reset();
    row.failure = nullptr;
    // The row's buffers change places with the run's, which the next row is read into (so
    // they take the run's sizes first: within what was reserved for them, so nothing is
    // allocated here, and their pages are first touched on this thread, not the writer's).
    row.bytes.resize(r.odata.size());
    row.depths.resize(r.depths.size());
    const bool ok = kept(row, [&] {
      read_row(r, a.width);
      row.depths.swap(r.depths);
      row.bytes.swap(r.odata);
    });
    row.text.swap(a.held);
    a.held.clear();
    if (!ok) {
      // The run ends in this row: it and the rows after it count as finished, and the writer
      // ends the run when it reaches it; the rows before it are still finished.
      count_finished(a, k, end - y);
      end_turns(a);
      break;
    }
    b.rows_read.store(y + 1);
    // Rows enough for the writer to help with, if it waits for them.
    if (y + 1 == end || y + 1 - b.next_finish.load() >= std::max(2, a.batch / 2)) wake_writer(a, k);
  }
  if (!a.read_end.load() && k + 1 < a.batch_count) {
    AheadBatch& next = batch_of(a, k + 1);
    next.turn_at.store(clock_now(), std::memory_order_relaxed);
    next.turn.store(k + 1);
    next.turn.notify_one();
  }
  const Clock::time_point read = Clock::now();
  int finished = 0;
  while (!a.stop.load() && finish_one(a, k, s)) ++finished;
  // Finishing a row takes longer than reading one: more workers, each reading in its turn and
  // finishing beside the others, make more rows.
  if (finished > 0)
    a.finish_heavy.store((Clock::now() - read) / finished > (read - began) / (end - first), std::memory_order_relaxed);
}

// How long a worker that finds the ring full waits by the clock: the writer's time over a
// batch, within least_nap and most_nap; zero while the writer's pace is not known.
Clock::duration nap_time(const RowsAhead& a) {
  const Clock::duration batch{a.pace.load(std::memory_order_relaxed)};
  if (batch.count() <= 0) return Clock::duration::zero();
  return std::clamp<Clock::duration>(batch, least_nap, most_nap);
}

// A worker: claims the next batch and makes it, while the ring has room and it is not
// crowded; when the ring is full, one worker at a time waits by the clock for the writer to
// give batches back; sleeps otherwise, until it is woken.
void work_rows(RowsAhead& a, AheadWorker& w) {
  take_exception_state();
  KeptOff place;
  Share share;
  std::atomic<bool>& crowded = a.crowded[static_cast<size_t>(w.index)];
  share.woke(lateness(w.started, w.started - 1));
  int naps = 0;  // waits by the clock in a row that found no room
  while (!a.stop.load()) {
    place.keep_off(a.writer_cpu.load(std::memory_order_relaxed));
    if (!crowded.load(std::memory_order_relaxed)) {
      const int k = claim_batch(a);
      if (k >= 0) {
        naps = 0;
        make_batch(a, k, *w.scratch, w.index, &share);
        if (share.crowded()) crowded.store(true, std::memory_order_relaxed);
        continue;
      }
    }
    if (a.read_end.load() || a.next_claim.load() >= a.batch_count) break;
    const Clock::duration nap = nap_time(a);
    if (!crowded.load(std::memory_order_relaxed) && naps < most_naps && nap > Clock::duration::zero() &&
        !a.napping.exchange(true)) {
      ++naps;
      std::this_thread::sleep_for(nap);
      a.napping.store(false);
      continue;
    }
    naps = 0;
    a.idle.fetch_add(1);
    const uint32_t seen = a.work.load();
    if (!a.stop.load() && (crowded.load(std::memory_order_relaxed) || !can_claim(a))) {
      const int64_t waited = clock_now();
      a.work.wait(seen);
      a.wake_pending.store(false);
      if (share.woke(lateness(a.woken.load(std::memory_order_relaxed), waited)))
        crowded.store(true, std::memory_order_relaxed);
    }
    a.idle.fetch_sub(1);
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
// The start of a small file (up to 4 KB: the files read here are a line or a few), or ""
// when it cannot be read. Plain reads: the run waits for these before its first row.
std::string file_start(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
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
  const std::string groups = file_start("/proc/self/cgroup");
  unsigned cores = 0;
  for (size_t at = 0, end = 0; at < groups.size(); at = end + 1) {
    end = std::min(groups.find('\n', at), groups.size());
    const std::string line = groups.substr(at, end - at);
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      // Version 2: the group and every group above it.
      for (;;) {
        long long quota = 0, period = 0;
        const std::string max = file_start("/sys/fs/cgroup" + path + "/cpu.max");
        if (std::sscanf(max.c_str(), "%lld %lld", &quota, &period) == 2)
          cores = least(cores, quota_share(quota, period));
        if (path.empty() || path == "/") break;
        path.erase(path.rfind('/'));
      }
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      // Version 1, at the group's path or (in a container) at the mount's root, under the
      // first mount that has the files; the period is read only under a quota.
      if (path == "/") path.clear();
      for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        bool found = false;
        for (const std::string& place : {std::string(mount) + path, std::string(mount)}) {
          const std::string quota = file_start(place + "/cpu.cfs_quota_us");
          found = found || !quota.empty();
          if (std::atoll(quota.c_str()) > 0)
            cores = least(cores, quota_share(std::atoll(quota.c_str()),
                                             std::atoll(file_start(place + "/cpu.cfs_period_us").c_str())));
          if (path.empty()) break;  // the group is the mount's root
        }
        if (found) break;
      }
    }
  }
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
  cpu_set_t set;
  const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                             ? static_cast<unsigned>(std::max(1, CPU_COUNT(&set)))
                             : std::max(1u, std::thread::hardware_concurrency());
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
  if (forced < 0 && long{width} * height < least_pixels) return false;
  // The caller's limit on the threads counts the writer's.
  const unsigned cores = forced > 0 ? 2 : r.threads > 0 ? std::min(r.threads, usable_cores()) : usable_cores();
  if (cores < 2) return false;
  a.run = &r;
  a.params = r.synth.params.get();
  a.width = width;
  a.height = height;
  a.batch = std::clamp(batch_pixels / width, 1, most_batch_rows);
  a.slots = ring_batches;
  a.most_workers = std::min(forced > 0 ? forced : static_cast<int>(cores) - 1, most_workers);
  a.batch_count = (height + a.batch - 1) / a.batch;
  try {
    a.ring = std::make_unique<AheadRow[]>(static_cast<size_t>(ring_rows(a)));
    a.batches = std::make_unique<AheadBatch[]>(static_cast<size_t>(a.slots));
    // Room for buffers the size of the run's own, as the reader swaps them (sized when first
    // read into).
    for (int i = 0; i < ring_rows(a); ++i) {
      AheadRow& row = a.ring[static_cast<size_t>(i)];
      row.bytes.reserve(r.odata.size());
      row.depths.reserve(r.depths.size());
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
  a.batches[0].turn.store(0);
  a.retry_after = first_retry;
  // One worker to start with (every worker at once when the number is forced); the others start
  // when the writer finds its batch not ready. Until one starts nothing is read, so the rows
  // can still be made in line.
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
    // Crowded workers try again now and then, less often each time.
    if (any_crowded(a)) {
      if (a.retry < 0) {
        a.retry = k + a.retry_after;
        a.retry_after *= 2;
      } else if (k >= a.retry) {
        for (std::atomic<bool>& c : a.crowded) c.store(false, std::memory_order_relaxed);
        a.retry = -1;
      }
    }
    if (y > 0) {
      // The batch before is written: its slot takes a new batch. Once half the ring is free,
      // an idle worker is woken to make two batches in a row, unless one waits by the clock
      // and comes by itself.
      a.freed.store(y);
      const int64_t now = clock_now();
      if (a.last_freed > 0) {
        const int64_t took = now - a.last_freed, pace = a.pace.load(std::memory_order_relaxed);
        a.pace.store(pace > 0 ? (3 * pace + took) / 4 : took, std::memory_order_relaxed);
      }
      a.last_freed = now;
      if (a.next_claim.load() - k <= a.slots / 2 && !all_crowded(a) && !a.napping.load()) wake_worker(a, false);
    }
    // While its batch is not ready the writer finishes its rows (or those of the batches after
    // it), in the run's own scratch, and makes it when nobody has claimed it; behind on half
    // the last eight batches, while finishing rows is the larger part of making them, it wants
    // another worker (when reading is, the batches are read one after the other whatever the
    // workers). A worker whose batch does not move for stall_time while the writer waits
    // counts as crowded.
    AheadBatch& b = batch_of(a, k);
    Scratch& s = a.run->synth.scratch;
    const auto ready = [&] {
      return b.done.load() == k || a.next_claim.load() == k ||
             (b.batch.load() == k && b.next_finish.load() < b.rows_read.load());
    };
    if (k > 0) {
      a.behind = (a.behind << 1 | (b.done.load() != k ? 1u : 0u)) & 0xFFu;
      if (std::popcount(a.behind) >= behind_batches && a.finish_heavy.load(std::memory_order_relaxed))
        wake_worker(a, true);
    }
    const auto help = [&] {
      for (int j = k; j < a.next_claim.load() && j < k + a.slots; ++j)
        if (finish_one(a, j, s)) return true;
      return false;
    };
    while (b.done.load() != k) {
      if (help()) continue;
      int mine = k;
      if (a.next_claim.compare_exchange_strong(mine, k + 1)) {
        make_batch(a, k, s, -1);
        continue;
      }
      const int read = b.batch.load() == k ? b.rows_read.load() : -1;
      std::unique_lock lock(a.writer_m);
      a.writer_waits.store(k);
      const bool woken = a.writer_cv.wait_for(lock, stall_time, ready);
      a.writer_waits.store(-1);
      lock.unlock();
      if (!woken && b.done.load() != k && b.batch.load() == k && b.rows_read.load() == read) {
        const int maker = b.maker.load();
        if (maker >= 0) a.crowded[static_cast<size_t>(maker)].store(true, std::memory_order_relaxed);
      }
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
  if (a.batches) end_turns(a);
  a.work.fetch_add(1);
  a.work.notify_all();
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
