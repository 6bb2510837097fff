// The reveal driver: the stereogram read whole through the pattern reader (colour indices and
// a palette), the range of its separations, its bands of rows matched on worker threads while
// the calling thread tells the caller of each finished row in order, the holes filled, and the
// separations written as depths. Owns the picture's separations for the length of the run.
#include "reveal/reveal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "common/fatal.h"
#include "output/line_pipeline.h"
#include "output/row_ahead.h"
#include "platform/files.h"
#include "reveal/depth_out.h"
#include "reveal/match.h"
#include "reveal/range.h"
#include "run_state.h"

namespace mav {

namespace {

// What the workers may take together for their scratch, so that a large picture runs on fewer
// threads rather than taking more memory.
constexpr size_t scratch_budget = size_t(36) << 20;

[[noreturn]] void no_memory(RunState& r) {
  error(r, ErrorCode::memory, "Failed to allocate memory to reveal the depth map\n");
}

// The stereogram, read as a tiled pattern is, into r.pat; the reader's failures in the words of
// an input file.
void read_picture(RunState& r) {
  const char* name = r.opt.iname;
  r.opt.pname = name;
  r.pat.pfile = r.in.ifile;
  try {
    read_pattern(r);
  } catch (const Failure& f) {
    r.pat.pfile = nullptr;
    if (f.status == ErrorCode::memory) error(r, ErrorCode::memory, "Failed to allocate memory for the stereogram\n");
    if (f.text.rfind("Image size", 0) == 0) throw;
    if (f.text.find("not in a known format") != std::string::npos)
      error(r, "Input file, %s, is not in a known format\n", name);
    error(r, "Error reading input file %s\n", name);
  }
  r.pat.pfile = nullptr;
}

// Threads for `tasks` tasks of `bytes` of scratch each: the processors the run may use, fewer when
// their scratch would pass the budget, at least one.
int thread_count(int tasks, size_t bytes) {
  size_t n = usable_cores();
  if (bytes > 0) n = std::min(n, std::max<size_t>(1, scratch_budget / bytes));
  return int(std::clamp<size_t>(n, 1, size_t(std::max(tasks, 1))));
}

// Runs work(k, scratch) for k = 0 .. n - 1 on `threads` threads, each with its own scratch.
// A failure in a task (memory) comes back on the calling thread.
template <class Scratch, class Work>
void parallel(int n, int threads, Work work) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto run = [&] {
    try {
      Scratch s;
      for (int k; !failed && (k = next++) < n;) work(k, s);
    } catch (...) {
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
  if (failed) throw std::bad_alloc();
}

// The bands matched on worker threads while this thread tells the caller of every row, in
// order, as soon as its band is done; the caller's stop (or a failure) stops the workers.
void match_bands(RunState& r, const StereoPicture& pic, const PixelCosts& costs, const MatchSettings& m,
                 const Ranges& ranges, std::vector<float>& sep) {
  const int w = pic.width, h = pic.height, bands = (h + band_rows - 1) / band_rows;
  SepRange widest{0, -1};
  for (const SepRange& b : ranges.bands)
    if (b.count() > widest.count()) widest = b;
  const int threads = thread_count(bands, match_scratch_bytes(w, widest, m));
  // Each worker's scratch made here, once, for the widest band.
  std::vector<MatchScratch> scratch(static_cast<size_t>(threads));
  try {
    for (MatchScratch& s : scratch) size_match_scratch(s, w, widest, m);
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
  auto match = [&](int b, MatchScratch& s) {
    const int first = b * band_rows, rows = std::min(band_rows, h - first);
    match_band(pic, costs, m, ranges.bands[size_t(b)], first, rows, s, sep.data() + size_t(first) * size_t(w));
  };
  auto tell = [&](int b) {
    for (int y = b * band_rows; y < std::min(h, (b + 1) * band_rows); ++y) {
      if (r.cancel && r.cancel->load(std::memory_order_relaxed)) stop_by_user();
      show_progress(r, int16_t(y));
    }
  };
  // One processor: the bands in turn on this thread, with no other thread started.
  if (threads == 1) {
    try {
      for (int b = 0; b < bands; ++b) match(b, scratch[0]), tell(b);
    } catch (const std::bad_alloc&) {
      no_memory(r);
    }
    return;
  }
  std::vector<char> done(size_t(bands), 0);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false}, failed{false};
  auto worker = [&](MatchScratch& s) {
    try {
      for (int b; !stop && (b = next++) < bands;) {
        match(b, s);
        std::lock_guard<std::mutex> g(lock);
        done[size_t(b)] = 1;
        finished.notify_all();
      }
    } catch (...) {
      failed = true;
      std::lock_guard<std::mutex> g(lock);
      finished.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker, std::ref(scratch[size_t(t)]));
  auto halt = [&] {
    stop = true;
    for (std::thread& t : pool) t.join();
  };
  try {
    for (int b = 0; b < bands; ++b) {
      {
        std::unique_lock<std::mutex> g(lock);
        finished.wait(g, [&] { return done[size_t(b)] != 0 || failed; });
      }
      if (failed) break;
      tell(b);
    }
  } catch (...) {
    halt();
    throw;
  }
  halt();
  if (failed) no_memory(r);
}

// Fills the rows that no separation was found in from the nearest row that has some (the one
// above of two as near); false when no row has any.
bool fill_rows(std::vector<float>& sep, int w, int h, const std::vector<char>& known) {
  int last = -1;
  for (int y = 0; y < h; ++y) {
    if (!known[size_t(y)]) continue;
    const int from = last < 0 ? 0 : (last + y) / 2 + 1;
    for (int q = from; q < y; ++q)
      std::copy_n(sep.begin() + std::ptrdiff_t(size_t(y) * size_t(w)), w,
                  sep.begin() + std::ptrdiff_t(size_t(q) * size_t(w)));
    if (last >= 0)
      for (int q = last + 1; q < from; ++q)
        std::copy_n(sep.begin() + std::ptrdiff_t(size_t(last) * size_t(w)), w,
                    sep.begin() + std::ptrdiff_t(size_t(q) * size_t(w)));
    last = y;
  }
  if (last < 0) return false;
  for (int q = last + 1; q < h; ++q)
    std::copy_n(sep.begin() + std::ptrdiff_t(size_t(last) * size_t(w)), w,
                sep.begin() + std::ptrdiff_t(size_t(q) * size_t(w)));
  return true;
}

struct Output {
  const SampleCodes* codes;
  const std::vector<float>* sep;
  int width;
};

void output_row(void* user, int y, uint16_t* out) {
  const Output& o = *static_cast<const Output*>(user);
  codes_of_row(*o.codes, o.sep->data() + size_t(y) * size_t(o.width), o.width, out);
}

}  // namespace

void check_reveal_options(bool pattern, bool map, bool colours, bool preview) {
  auto refuse = [](const char* text) { throw Failure{ErrorCode::options, text, false}; };
  if (pattern) refuse("Tiled pattern file cannot be used with --reveal\n");
  if (map) refuse("Background map file cannot be used with --reveal\n");
  if (colours) refuse("Random color cannot be used with --reveal\n");
  if (preview) refuse("Video display is not available with --reveal\n");
}

void check_period(int period) {
  if (period < shortest_period || period > 32767) {
    char text[64];
    std::snprintf(text, sizeof text, "Period value, %i, is out of range\n", period);
    throw Failure{ErrorCode::options, text, false};
  }
}

void reveal_depth_map(RunState& r, const RevealRequest& q, std::vector<uint16_t>& samples, int* width, int* height) {
  const InputSource& in = r.depth_source;
  if (!r.in.ifile)
    r.in.ifile = in.data ? open_memory_file(in.data, in.size) : in.name ? std::fopen(in.name, "rb") : nullptr;
  if (!r.in.ifile) error(r, ErrorCode::file, "Cannot open input file \"%s\".", r.opt.iname);
  say(r, "Revealing depth map from %s\n", r.opt.iname);
  // The output is checked before the work, as it would be when opened.
  if (r.opt.oname && !r.to_memory) check_output_not_input(r, r.opt.oname);
  read_picture(r);
  const int w = r.pat.width, h = r.pat.height;
  if (q.period > 0 && q.period > w / 2) error(r, ErrorCode::options, "Period value, %i, is out of range\n", q.period);
  r.xres = uint16_t(w);
  r.yres = uint16_t(h);

  std::array<uint8_t, 768> palette{};
  std::copy_n(r.pat.palette.begin(), std::min<size_t>(768, r.pat.palette.size()), palette.begin());
  const StereoPicture pic{uint16_t(w), uint16_t(h), r.pat.indices.data(), palette.data(), grey_palette(palette.data())};
  PixelCosts costs;
  make_pixel_costs(palette.data(), costs);

  SampleCodes codes;
  codes.max_code = max_code_of(r);
  SepRange known;
  if (q.depths) {
    if (r.opt.stripc < 1 || r.opt.stripc > w) error(r, "Strip count value, %i, is out of range\n", r.opt.stripc);
    int lo = 0, hi = -1;
    formula_codes(r, w, h, codes, &lo, &hi);
    known = SepRange{int16_t(std::clamp(lo - 1, 1, 32767)), int16_t(std::clamp(hi + 1, 0, 32767))};
    // Separations that do not fit twice in the width leave nothing to find.
    if (known.hi > w / 2) known.hi = int16_t(w / 2);
    if (known.empty()) error(r, "No repeating pattern found in %s\n", r.opt.iname);
  }
  r.xres = uint16_t(w);
  r.yres = uint16_t(h);

  // Looking for the range takes a few values a column.
  const ForRows each = [&](int n, const std::function<void(int, RangeScratch&)>& work) {
    parallel<RangeScratch>(n, thread_count(n, 16 * size_t(w)), work);
  };
  Ranges ranges;
  try {
    ranges = find_ranges(pic, costs, q.period, known, each);
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
  if (ranges.period == 0) error(r, "No repeating pattern found in %s\n", r.opt.iname);

  MatchSettings m;
  m.anchor = r.opt.algorithm == 1 ? Anchor::right : Anchor::middle;
  std::vector<float> sep;
  try {
    sep.assign(size_t(w) * size_t(h), no_separation);
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
  if (r.hooks.start && r.hooks.start(r.hooks.user, w, h) != 0) stop_by_user();
  match_bands(r, pic, costs, m, ranges, sep);

  size_t settled = 0;
  std::vector<char> known_rows(size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    float* row = sep.data() + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) settled += row[x] != no_separation;
    known_rows[size_t(y)] = fill_row(row, w, m.anchor) ? 1 : 0;
  }
  // A picture in which hardly any pixel pairs up with another is no stereogram.
  if (settled * 20 < size_t(w) * size_t(h) || !fill_rows(sep, w, h, known_rows))
    error(r, "No repeating pattern found in %s\n", r.opt.iname);

  if (!q.depths) {
    const auto [near, far] = std::minmax_element(sep.begin(), sep.end());
    scaled_codes(codes, *far, *near);
  }
  codes.flip = r.opt.direction != 0;
  codes.shift = w > 0 ? r.opt.dshift % w : 0;
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 3; ++c) r.palette[size_t(3 * k + c)] = uint8_t(k);

  Output o{&codes, &sep, w};
  if (q.keep) {
    try {
      samples.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
      no_memory(r);
    }
    for (int y = 0; y < h; ++y) output_row(&o, y, samples.data() + size_t(y) * size_t(w));
    // The samples are 16-bit whatever the output: 8-bit codes widened as a grey file reads them.
    if (codes.max_code == 255)
      for (uint16_t& v : samples) v = uint16_t(v * 257);
  }
  *width = w;
  *height = h;
  write_depth_map(r, w, h, output_row, &o);
  show_progress(r, int16_t(h));
  const int closed = std::fclose(r.in.ifile);
  r.in.ifile = nullptr;
  if (closed != 0) fail_plain(ErrorCode::file, "");
}

}  // namespace mav
