// The library's C API: a run object around the run's state, its inputs (files, bytes held by
// the caller, or raw samples made into a Netpbm file in memory), its output (a file, memory or
// the row callback alone), and the edge where every failure becomes a status and a message.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "engine/options.h"
#include "engine/run.h"
#include "include/mav.h"
#include "platform/files.h"
#include "reveal/reveal.h"
#include "run_state.h"

// Each entry point returns a status, hands back something the run holds, or does nothing when it
// has no run to act on. The setters only record inputs, output, options and callbacks in the run
// object. mav_make, mav_read_depth and mav_reveal then pass their own work function to once, which
// builds a fresh RunState, lets configure fill it from the run, and turns a thrown failure into a
// status and a message. Results stay in the run object, so the pointers handed out point into it.
// Everything must be set before the work call, because a run object works once.
#define MAV_STRING2(x) #x
// The extra level makes the argument expand before # quotes it: with a version macro defined as 2
// this gives "2", where MAV_STRING2 alone would give the macro's name.
#define MAV_STRING(x) MAV_STRING2(x)

// During the work the RunState holds pointers into this object (names, bytes, the memory output,
// the cancel flag), so it must stay in place and unchanged until the work call returns.
struct mav_run {
  mav_options options{};
  // An input: a file name, or bytes (the caller's, or the run's own in `own`).
  struct Input {
    bool given = false;
    std::string name;
    // Null for a file. After set_samples it points into `own`, so a copied Input would still point
    // at the first one's bytes.
    const void* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> own;
  };
  Input depth, pattern, map;
  enum class Output { rows, file, memory } output = Output::rows;
  std::string output_name;
  mav::MemoryOutput memory;
  std::vector<uint8_t> picture;
  std::vector<uint16_t> depths;  // mav_read_depth's samples, or mav_reveal's
  int width = 0, height = 0;
  mav_reveal_options reveal{};  // mav_reveal's request
  bool reveal_done = false;     // mav_reveal has kept its samples
  std::FILE* console = nullptr;
  unsigned threads = 0;  // mav_set_threads: 0 for one per processor
  mav_callbacks callbacks{};
  std::atomic<bool> cancel{false};
  // Set before the work starts, so a run that failed cannot be tried again either.
  bool made = false;
  // The last failure's text; held in place, so that reporting a failure needs no memory.
  char message[4352] = {};
  bool plain = false;
};

namespace {

using mav::ErrorCode;

// A plain cast, so ErrorCode and mav_status must keep the same numbers.
mav_status status_of(ErrorCode s) { return static_cast<mav_status>(static_cast<int>(s)); }

mav_status set_file(mav_run::Input& in, const char* path) {
  if (!path) return MAV_ERROR_USAGE;
  in = mav_run::Input{};
  in.given = true;
  in.name = path;
  return MAV_OK;
}

// The bytes are not copied: the caller must keep them until the work call has returned.
mav_status set_memory(mav_run::Input& in, const void* data, size_t size, const char* name) {
  if (!data && size > 0) return MAV_ERROR_USAGE;
  in = mav_run::Input{};
  in.given = true;
  in.name = name ? name : "(memory)";
  // Opening an input takes non-null data to mean memory and otherwise opens the name as a file, so
  // empty input still needs a non-null pointer.
  in.data = data ? data : "";
  in.size = size;
  return MAV_OK;
}

// Raw samples as the bytes of a Netpbm file: `channels` samples a pixel of `bits` bits
// (16-bit samples in the machine's order, stored high byte first).
mav_status set_samples(mav_run::Input& in, const void* samples, int width, int height, size_t stride, int bits,
                       int channels, const char* name) {
  if (width < 0 || height < 0 || (bits != 8 && bits != 16)) return MAV_ERROR_USAGE;
  // Row and stride are in bytes: 100 RGB pixels of 8 bits make a row of 300, so with two or more
  // rows the stride must be at least 300. A single row may have any stride, as only offset 0 is
  // used.
  const size_t sample_bytes = size_t(bits / 8);
  const size_t row = size_t(width) * size_t(channels) * sample_bytes;
  if ((!samples && width > 0 && height > 0) || (height > 1 && stride < row)) return MAV_ERROR_USAGE;
  in = mav_run::Input{};
  try {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "%s\n%d %d\n%d\n", channels == 3 ? "P6" : "P5", width, height,
                                bits == 8 ? 255 : 65535);
    // Room for everything at once, so the appends below do not reallocate. A 2 by 1 map of 16 bits
    // has a 13-byte header ("P5", "2 1", "65535", each with its newline) and 4 sample bytes, 17 in
    // all.
    in.own.reserve(size_t(n) + row * size_t(height));
    in.own.assign(header, header + n);
    const auto* base = static_cast<const uint8_t*>(samples);
    for (int y = 0; y < height && row > 0; ++y) {
      const uint8_t* p = base + size_t(y) * stride;
      if (bits == 8) {
        in.own.insert(in.own.end(), p, p + row);
        continue;
      }
      for (size_t i = 0; i < row; i += 2) {
        uint16_t v;
        // Copied bytewise because the caller's rows need not be aligned for 16-bit access. The
        // value 0x1234 is then stored as 0x12, 0x34 on any machine.
        std::memcpy(&v, p + i, 2);
        in.own.push_back(static_cast<uint8_t>(v >> 8));
        in.own.push_back(static_cast<uint8_t>(v & 0xFF));
      }
    }
  } catch (const std::bad_alloc&) {
    // `given` is still false here, so the input counts as not set, and whatever was set before is
    // gone.
    in.own.clear();
    return MAV_ERROR_MEMORY;
  }
  in.given = true;
  in.name = name;
  // Taken only after the last append, since growth could move the bytes. The header makes it
  // non-null even for an image without pixels.
  in.data = in.own.data();
  in.size = in.own.size();
  return MAV_OK;
}

// Text too long for the buffer is cut, and the result is always terminated. Passing it through
// "%s" keeps percent signs in file names from being read as formats.
void set_message(mav_run* run, const char* text) { std::snprintf(run->message, sizeof run->message, "%s", text); }

mav::InputSource source(const mav_run::Input& in) { return mav::InputSource{in.name.c_str(), in.data, in.size}; }

// Has no null check because configure installs it only when the caller gave a row callback. The
// mav_row lives only for the call.
int row_hook(void* user, const mav::RowView& v) {
  auto* run = static_cast<mav_run*>(user);
  const mav_row row{v.y, v.width, v.height, v.bytes_per_pixel, v.pixels, v.palette};
  return run->callbacks.row(run->callbacks.user, &row);
}

// Without a callback the answer is 0, which lets the run go on; any other value stops it before
// output is written.
int start_hook(void* user, int width, int height) {
  auto* run = static_cast<mav_run*>(user);
  return run->callbacks.start ? run->callbacks.start(run->callbacks.user, width, height) : 0;
}

int progress_hook(void* user, int row, int rows) {
  auto* run = static_cast<mav_run*>(user);
  return run->callbacks.progress ? run->callbacks.progress(run->callbacks.user, row, rows) : 0;
}

// r's settings (from options o), inputs, output and hooks from the run's.
void configure(mav_run* run, mav::RunState& r, const mav_options& o) {
  const bool pattern = run->pattern.given, map = run->map.given;
  // The checks throw before apply_options narrows the values to 16 bits; afterwards a width of
  // 65537 would have wrapped to 1 and passed.
  mav::check_ranges(o);
  mav::check_combinations(o, false, pattern, map);
  mav::apply_options(r, o, pattern, map);
  r.depth_source = source(run->depth);
  r.opt.iname = run->depth.name.c_str();
  if (pattern) {
    r.pattern_source = source(run->pattern);
    r.opt.pname = run->pattern.name.c_str();
  }
  if (map) {
    r.map_source = source(run->map);
    r.opt.bname = run->map.name.c_str();
  }
  if (run->output == mav_run::Output::file) r.opt.oname = run->output_name.c_str();
  if (run->output == mav_run::Output::memory) {
    // Only has to be non-null: with no output name the driver delivers bare rows instead of
    // calling an encoder.
    r.opt.oname = "(memory)";
    r.to_memory = &run->memory;
  }
  r.out = mav::Console{run->callbacks.message, run->callbacks.user};
  r.hooks.user = run;
  r.hooks.start = start_hook;
  r.hooks.progress = progress_hook;
  if (run->callbacks.row) r.hooks.row = row_hook;
  // Shared by pointer, so a mav_cancel made while the work is running reaches it.
  r.cancel = &run->cancel;
  r.guard = run->console;
  r.threads = run->threads;
}

// The whole run on r, as the program makes it.
void make(mav_run* run, mav::RunState& r) {
  configure(run, r, run->options);
  mav::run(r);
  // Reached only when the run did not throw, so after a failure mav_output still gives null.
  if (run->output == mav_run::Output::memory) run->picture = mav::memory_output_bytes(run->memory);
}

// The depth map alone, read whole.
void read_depth(mav_run* run, mav::RunState& r) {
  configure(run, r, run->options);
  mav::read_depth_map(r, run->depths);
  run->width = r.xres;
  run->height = r.yres;
}

// The stereogram's depth map revealed.
void reveal(mav_run* run, mav::RunState& r) {
  const mav_options& o = run->options;
  mav::check_ranges(o);
  mav::check_reveal_options(run->pattern.given, run->map.given, o.colours != 0, false);
  // A period of 0 means none was given, and is not checked.
  if (run->reveal.period != 0) mav::check_period(run->reveal.period);
  mav::RevealRequest q;
  q.period = run->reveal.period;
  q.depths = run->reveal.depths != 0;
  q.keep = run->output == mav_run::Output::rows;
  // Kept samples are 16-bit, as a PNG's.
  mav_options as_kept = o;
  // Only the local copy changes; the run's own options keep the caller's format.
  if (q.keep) as_kept.format = MAV_PNG;
  configure(run, r, as_kept);
  mav::reveal_depth_map(r, q, run->depths, &run->width, &run->height);
  if (run->output == mav_run::Output::memory) run->picture = mav::memory_output_bytes(run->memory);
}

// Declared early because the entry points below use it before its definition.
mav_status once(mav_run* run, void (*work)(mav_run*, mav::RunState&));

// Closes what a failed run left open.
void close_inputs(mav::RunState& r) {
  // Goes through the addresses of the fields so that each is nulled once closed. write_output also
  // nulls what it closes, so a finished run's files are not closed twice.
  for (std::FILE** f : {&r.in.ifile, &r.bg.bfile, &r.pat.pfile})
    if (*f) {
      std::fclose(*f);
      *f = nullptr;
    }
}

}  // namespace

extern "C" {

const char* mav_version(void) {
  return MAV_STRING(MAV_VERSION_MAJOR) "." MAV_STRING(MAV_VERSION_MINOR) "." MAV_STRING(MAV_VERSION_PATCH);
}

// Takes the defaults from a fresh Settings, so they are stated in one place; fields not named here
// are zero.
void mav_options_init(mav_options* o) {
  if (!o) return;
  *o = mav_options{};
  const mav::Settings s;
  o->algorithm = s.algorithm;
  o->density = s.density;
  o->field = s.field;
  o->seed = s.seed;
  o->strips = s.stripc;
  o->width = s.dispw;
  o->smooth = s.smooth;
  o->format = MAV_GIF;
}

mav_run* mav_run_new(const mav_options* options) {
  auto* run = new (std::nothrow) mav_run;
  if (!run) return nullptr;
  if (options)
    run->options = *options;
  else
    mav_options_init(&run->options);
  return run;
}

// Also ends the life of the message, picture and samples handed out by pointer.
void mav_run_free(mav_run* run) { delete run; }

mav_status mav_set_depth_file(mav_run* run, const char* path) {
  return run ? set_file(run->depth, path) : MAV_ERROR_USAGE;
}
mav_status mav_set_depth_memory(mav_run* run, const void* data, size_t size, const char* name) {
  return run ? set_memory(run->depth, data, size, name) : MAV_ERROR_USAGE;
}
// The samples are copied, so the caller may release them as soon as this returns.
mav_status mav_set_depth_samples(mav_run* run, const void* samples, int width, int height, size_t stride, int bits) {
  return run ? set_samples(run->depth, samples, width, height, stride, bits, 1, "(samples)") : MAV_ERROR_USAGE;
}
mav_status mav_set_pattern_file(mav_run* run, const char* path) {
  return run ? set_file(run->pattern, path) : MAV_ERROR_USAGE;
}
mav_status mav_set_pattern_memory(mav_run* run, const void* data, size_t size, const char* name) {
  return run ? set_memory(run->pattern, data, size, name) : MAV_ERROR_USAGE;
}
mav_status mav_set_pattern_rgb(mav_run* run, const void* pixels, int width, int height, size_t stride) {
  return run ? set_samples(run->pattern, pixels, width, height, stride, 8, 3, "(pixels)") : MAV_ERROR_USAGE;
}
mav_status mav_set_background_file(mav_run* run, const char* path) {
  return run ? set_file(run->map, path) : MAV_ERROR_USAGE;
}
mav_status mav_set_background_memory(mav_run* run, const void* data, size_t size, const char* name) {
  return run ? set_memory(run->map, data, size, name) : MAV_ERROR_USAGE;
}

mav_status mav_set_console_file(mav_run* run, FILE* console) {
  if (!run) return MAV_ERROR_USAGE;
  run->console = console;
  return MAV_OK;
}

mav_status mav_set_output_file(mav_run* run, const char* path) {
  if (!run || !path) return MAV_ERROR_USAGE;
  run->output = mav_run::Output::file;
  run->output_name = path;
  return MAV_OK;
}

mav_status mav_set_output_memory(mav_run* run) {
  if (!run) return MAV_ERROR_USAGE;
  run->output = mav_run::Output::memory;
  return MAV_OK;
}

// The struct is copied, but what its `user` points to must last as long as the callbacks can be
// called. Null removes them all.
void mav_set_callbacks(mav_run* run, const mav_callbacks* callbacks) {
  if (run) run->callbacks = callbacks ? *callbacks : mav_callbacks{};
}

mav_status mav_set_threads(mav_run* run, int threads) {
  if (!run || threads < 0) return MAV_ERROR_USAGE;
  run->threads = static_cast<unsigned>(threads);
  return MAV_OK;
}

// The flag is atomic, so another thread may set it during the work. It is never cleared, so one
// set beforehand is still set when the work begins.
void mav_cancel(mav_run* run) {
  if (run) run->cancel.store(true);
}

mav_status mav_make(mav_run* run) { return run ? once(run, make) : MAV_ERROR_USAGE; }

// The samples belong to the run. On failure the outputs are null and 0, even if some rows had been
// read. A later mav_reveal on the same run is refused and clears them, so the pointer must not be
// used after that.
mav_status mav_read_depth(mav_run* run, const unsigned short** samples, int* width, int* height) {
  if (!run || !samples || !width || !height) return MAV_ERROR_USAGE;
  const mav_status status = once(run, read_depth);
  *samples = status == MAV_OK ? run->depths.data() : nullptr;
  *width = status == MAV_OK ? run->width : 0;
  *height = status == MAV_OK ? run->height : 0;
  return status;
}

}  // extern "C"

namespace {

mav_status once(mav_run* run, void (*work)(mav_run*, mav::RunState&)) {
  run->plain = false;
  // A missing depth map does not use the run up: the caller can set one and call again.
  if (run->made || !run->depth.given) {
    set_message(run, run->made ? "A run is made only once\n" : "No depth map given\n");
    return MAV_ERROR_USAGE;
  }
  run->made = true;
  set_message(run, "");
  // Declared outside the try block so that the input files can still be reached and closed after a
  // failure.
  std::unique_ptr<mav::RunState> r;
  mav_status status = MAV_OK;
  try {
    r = std::make_unique<mav::RunState>();
    work(run, *r);
  } catch (const mav::Failure& f) {
    status = status_of(f.status);
    set_message(run, f.text.c_str());
    run->plain = f.plain;
  } catch (const std::exception&) {
    // Out of memory (std::bad_alloc, or a vector longer than the machine can hold).
    status = MAV_ERROR_MEMORY;
    set_message(run, "Failed to allocate memory\n");
  }
  if (r) close_inputs(*r);
  return status;
}

}  // namespace

extern "C" {

void mav_reveal_options_init(mav_reveal_options* options) {
  if (options) *options = mav_reveal_options{};
}

mav_status mav_reveal(mav_run* run, const mav_reveal_options* options) {
  if (!run) return MAV_ERROR_USAGE;
  if (options)
    run->reveal = *options;
  else
    mav_reveal_options_init(&run->reveal);
  const mav_status status = once(run, reveal);
  if (status != MAV_OK || run->output != mav_run::Output::rows) run->depths.clear();
  // Tells revealed samples from those of mav_read_depth, which share `depths`; without it
  // mav_revealed would hand out a plain depth map as a revealed one.
  run->reveal_done = status == MAV_OK && !run->depths.empty();
  return status;
}

const unsigned short* mav_revealed(const mav_run* run, int* width, int* height) {
  const bool have = run && !run->depths.empty() && run->reveal_done;
  if (width) *width = have ? run->width : 0;
  if (height) *height = have ? run->height : 0;
  return have ? run->depths.data() : nullptr;
}

// Points at the run's own buffer, which the next work call overwrites.
const char* mav_error_message(const mav_run* run) { return run ? run->message : ""; }

int mav_error_plain(const mav_run* run) { return run && run->plain ? 1 : 0; }

// Gives null and size 0 unless a run with memory output has succeeded; the bytes remain the run's.
const unsigned char* mav_output(const mav_run* run, size_t* size) {
  if (size) *size = run ? run->picture.size() : 0;
  return run && !run->picture.empty() ? run->picture.data() : nullptr;
}

}  // extern "C"
