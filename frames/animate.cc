// The animation driver: a reader hands out frames in order to worker threads, each worker
// makes its frame as a single library run, and the caller's thread takes the finished frames
// in order into the output. At most one frame more than there are workers is read and not yet
// written, so memory follows the processors, never the length of the input.
#include "frames/animate.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "frames/frame_input.h"
#include "frames/gif_animation.h"
#include "frames/numbered.h"
#include "frames/video_output.h"
#include "output/png_writer.h"
#include "output/row_ahead.h"
#include "platform/files.h"

namespace mav {

namespace {

enum class Kind { gif, apng, video, files };

bool ends_with(const std::string& name, const char* ext) {
  const size_t n = std::char_traits<char>::length(ext);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[name.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

Kind kind_of(const Animation& a) {
  if (a.options.format == MAV_TGA || numbered_name(a.output)) return Kind::files;
  if (is_video_output_name(a.output)) return Kind::video;
  if (is_png_name(a.output.c_str())) return Kind::apng;
  return Kind::gif;
}

// The format each frame's run writes.
int frame_format(const Animation& a, Kind kind) {
  switch (kind) {
    case Kind::gif:
      return MAV_GIF;
    case Kind::apng:
    case Kind::video:
      return MAV_PNG;  // rows in true colour where smoothness averages colours
    case Kind::files:
      break;
  }
  return a.options.format == MAV_TGA ? MAV_TGA : is_png_name(a.output.c_str()) ? MAV_PNG : MAV_GIF;
}

bool is_gif_or_png(const std::string& name) {
  uint8_t h[4] = {};
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(h, 1, 4, f);
  std::fclose(f);
  return n == 4 && (std::memcmp(h, "GIF", 3) == 0 || std::memcmp(h, "\x89PNG", 4) == 0);
}

// The frames of `name` when it moves: a sequence, a video, or (asked to animate) a GIF or PNG
// of more than one frame; null for a still picture.
std::unique_ptr<FrameInput> open_moving(const std::string& name, FrameUse use) {
  if (is_sequence_name(name)) return open_sequence(name);
  if (!is_still_picture(name)) return open_video(name, use);
  if (!video_built() || !is_gif_or_png(name)) return nullptr;
  try {
    std::unique_ptr<FrameInput> in = open_video(name, use);
    if (in->count() > 1) return in;
  } catch (const Failure&) {
    // A still picture FFmpeg does not take as frames stays a still picture.
  }
  return nullptr;
}

// One frame to make: its number and its inputs.
struct Job {
  long k = 0;
  Frame depth, pattern;
};

// One frame made: how its run ended and its picture.
struct Result {
  mav_status status = MAV_OK;
  std::string message;
  bool plain = false;
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;  // GIF or PNG file
  VideoFrame video;
};

struct Plan {
  const Animation* a = nullptr;
  Kind kind = Kind::gif;
  int format = MAV_GIF;
  bool colour = false;  // video frames in colour (else luma alone)
};

struct RunDeleter {
  void operator()(mav_run* r) const { mav_run_free(r); }
};

struct FrameRun {
  const Plan* plan;
  Result* result;
};

int on_start(void* user, int width, int height) {
  auto& f = *static_cast<FrameRun*>(user);
  f.result->width = width;
  f.result->height = height;
  if (f.plan->kind == Kind::video) {
    const size_t n = size_t(width) * size_t(height);
    f.result->video.y.assign(n, 0);
    if (f.plan->colour) {
      f.result->video.u.assign(n, 128);
      f.result->video.v.assign(n, 128);
    }
  }
  return 0;
}

uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A finished row into the video planes: grey from the palette's red, or full-range BT.601.
int on_row(void* user, const mav_row* row) {
  auto& f = *static_cast<FrameRun*>(user);
  VideoFrame& v = f.result->video;
  const size_t at = size_t(row->y) * size_t(row->width);
  for (int x = 0; x < row->width; ++x) {
    const unsigned char* c =
        row->channels == 3 ? row->pixels + 3 * size_t(x) : row->palette + 3 * size_t(row->pixels[x]);
    if (!f.plan->colour) {
      v.y[at + size_t(x)] = c[0];
      continue;
    }
    const int r = c[0], g = c[1], b = c[2];
    v.y[at + size_t(x)] = clamp8((77 * r + 150 * g + 29 * b + 128) >> 8);
    v.u[at + size_t(x)] = clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);
    v.v[at + size_t(x)] = clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);
  }
  return 0;
}

Result make_frame(const Plan& plan, Job& job) {
  const Animation& a = *plan.a;
  Result result;
  mav_options o = a.options;
  o.format = plan.format;
  if (a.fresh_dots) o.seed = static_cast<int>((long(o.seed) - 1 + job.k) % 32767 + 1);
  std::unique_ptr<mav_run, RunDeleter> run(mav_run_new(&o));
  if (!run) {
    result.status = MAV_ERROR_MEMORY;
    result.message = "Failed to allocate memory\n";
    return result;
  }
  mav_run* r = run.get();
  if (!job.depth.file.empty())
    mav_set_depth_file(r, job.depth.file.c_str());
  else if (!job.depth.grey.empty())
    mav_set_depth_samples(r, job.depth.grey.data(), job.depth.width, job.depth.height, 2 * size_t(job.depth.width), 16);
  else
    mav_set_depth_file(r, a.depth.c_str());
  if (!a.pattern.empty()) {
    if (!job.pattern.file.empty())
      mav_set_pattern_file(r, job.pattern.file.c_str());
    else if (!job.pattern.rgb.empty())
      mav_set_pattern_rgb(r, job.pattern.rgb.data(), job.pattern.width, job.pattern.height,
                          3 * size_t(job.pattern.width));
    else
      mav_set_pattern_file(r, a.pattern.c_str());
  }
  // The run holds its own copy of decoded samples.
  job.depth = Frame{};
  job.pattern = Frame{};
  if (!a.map.empty()) mav_set_background_file(r, a.map.c_str());
  mav_set_console_file(r, a.console);
  // The frames themselves are made side by side, one on each processor.
  mav_set_threads(r, 1);
  std::string file;
  if (plan.kind == Kind::files) {
    file = numbered_output(a.output, job.k);
    mav_set_output_file(r, file.c_str());
  } else if (plan.kind != Kind::video) {
    mav_set_output_memory(r);
  }
  FrameRun f{&plan, &result};
  mav_callbacks cb{};
  cb.user = &f;
  cb.start = on_start;
  if (plan.kind == Kind::video) cb.row = on_row;
  mav_set_callbacks(r, &cb);
  result.status = mav_make(r);
  if (result.status != MAV_OK) {
    result.message = mav_error_message(r);
    result.plain = mav_error_plain(r) != 0;
    return result;
  }
  size_t n = 0;
  const unsigned char* bytes = mav_output(r, &n);
  if (bytes) result.bytes.assign(bytes, bytes + n);
  return result;
}

// What the workers and the writer share.
struct Shared {
  std::mutex m, read_m;
  std::condition_variable cv;
  long handed = 0;   // frames read and handed to a worker
  long written = 0;  // frames the writer has taken
  bool input_done = false, stop = false;
  std::optional<Failure> read_failure;  // reading frame `handed` failed
  std::map<long, Result> results;
};

// The moving inputs and the frames read from them.
struct Inputs {
  std::unique_ptr<FrameInput> depth, pattern;
  // The next frame's inputs into job; false after the last frame.
  bool next(Job& job) {
    if (depth && !depth->next(job.depth)) return false;
    if (pattern && !pattern->next(job.pattern)) {
      if (!depth) return false;
      // A pattern shorter than the depth frames starts again: frame k takes pattern frame
      // k mod its count.
      pattern->restart();
      if (!pattern->next(job.pattern)) return false;
    }
    return true;
  }
  // The samples of job's frames, on the worker's own thread.
  void convert(Job& job) const {
    if (depth) depth->convert(job.depth);
    if (pattern) pattern->convert(job.pattern);
  }
};

void work(const Plan& plan, Inputs& in, Shared& s, long limit) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> reading(s.read_m);
      {
        std::unique_lock<std::mutex> l(s.m);
        s.cv.wait(l, [&] { return s.stop || s.input_done || s.handed - s.written < limit; });
        if (s.stop || s.input_done) return;
      }
      bool got = false;
      std::optional<Failure> failed;
      try {
        got = in.next(job);
      } catch (const Failure& f) {
        failed = f;
      } catch (const std::exception&) {
        failed = Failure{ErrorCode::memory, "Failed to allocate memory\n", false};
      }
      std::lock_guard<std::mutex> l(s.m);
      if (!got) {
        s.read_failure = failed;
        s.input_done = true;
        s.cv.notify_all();
        return;
      }
      job.k = s.handed++;
    }
    Result r;
    try {
      in.convert(job);
      r = make_frame(plan, job);
    } catch (const Failure& f) {
      r = Result{};
      r.status = static_cast<mav_status>(f.status);
      r.message = f.text;
      r.plain = f.plain;
    } catch (const std::exception&) {
      r = Result{};
      r.status = MAV_ERROR_MEMORY;
      r.message = "Failed to allocate memory\n";
    }
    std::lock_guard<std::mutex> l(s.m);
    s.results[job.k] = std::move(r);
    s.cv.notify_all();
  }
}

// The workers, stopped and joined on every way out of the writer.
struct Workers {
  Shared& s;
  std::vector<std::thread> threads;
  explicit Workers(Shared& shared) : s(shared) {}
  ~Workers() { stop(); }
  void stop() {
    {
      std::lock_guard<std::mutex> l(s.m);
      s.stop = true;
    }
    s.cv.notify_all();
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

// The output the frames go into, in order.
class Output {
 public:
  Output(const Plan& plan, Rate rate) : plan_(plan), rate_(rate) {}
  void add(const Result& r, long k) {
    switch (plan_.kind) {
      case Kind::gif:
        if (!gif_) gif_ = std::make_unique<GifAnimation>(plan_.a->output);
        gif_->add(r.bytes, gif_delay(rate_, k));
        break;
      case Kind::apng:
        if (!apng_) apng_ = std::make_unique<ApngAnimation>(plan_.a->output, rate_);
        apng_->add(r.bytes, k);
        break;
      case Kind::video:
        if (!video_) video_ = open_video_output(plan_.a->output, r.width, r.height, rate_, plan_.colour);
        video_->write(r.video);
        break;
      case Kind::files:
        break;
    }
  }
  void finish() {
    if (gif_) gif_->finish();
    if (apng_) apng_->finish();
    if (video_) video_->finish();
  }

 private:
  const Plan& plan_;
  Rate rate_;
  std::unique_ptr<GifAnimation> gif_;
  std::unique_ptr<ApngAnimation> apng_;
  std::unique_ptr<VideoWriter> video_;
};

bool same_path(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An output written here (not by the runs) that is an input or the console is refused before
// it is created.
void check_output(const Animation& a, Kind kind) {
  if (kind == Kind::files) return;
  bool input = same_path(a.output, a.depth) || same_path(a.output, a.pattern) || same_path(a.output, a.map);
  for (const std::string* name : {&a.depth, &a.pattern}) {
    const auto n = numbered_name(*name);
    if (!n || input) continue;
    const Sequence s = find_sequence(*n);
    for (long k = 0; k < s.count && !input; ++k) input = same_path(a.output, frame_name(s.name, s.first + k));
  }
  if (input) throw Failure{ErrorCode::file, "Output file \"" + a.output + "\" is also an input file\n", false};
  if (a.console && same_file_keeping_writes(a.output.c_str(), a.console))
    throw Failure{ErrorCode::file, "Output file \"" + a.output + "\" is also the console output\n", false};
}

}  // namespace

bool is_video_output_name(const std::string& name) {
  return ends_with(name, ".mp4") || ends_with(name, ".mkv") || ends_with(name, ".mov") || ends_with(name, ".webm");
}

bool is_webm_name(const std::string& name) { return ends_with(name, ".webm"); }

bool is_moving(const std::string& name) {
  return !is_still_picture(name) && (looks_like_video(name) || is_video(name));
}

const char* animation_kind(const Animation& a) {
  switch (kind_of(a)) {
    case Kind::gif:
      return "animated GIF";
    case Kind::apng:
      return "APNG";
    case Kind::video:
      return is_webm_name(a.output) ? "VP9 video" : "H.264 video";
    case Kind::files:
      break;
  }
  return a.options.format == MAV_TGA ? "numbered TGA" : is_png_name(a.output.c_str()) ? "numbered PNG" : "numbered GIF";
}

void animate(const Animation& a, const AnimationHooks& hooks) {
  Plan plan;
  plan.a = &a;
  plan.kind = kind_of(a);
  plan.format = frame_format(a, plan.kind);
  plan.colour = a.options.colours != 0 || !a.pattern.empty() || !a.map.empty();
  if (plan.kind == Kind::video && !video_built())
    throw Failure{ErrorCode::file, "Video output is not built into this mav\n", true};

  Inputs in;
  in.depth = open_moving(a.depth, FrameUse::depth);
  if (!a.pattern.empty()) in.pattern = open_moving(a.pattern, FrameUse::pattern);
  if (!in.depth && !in.pattern) {
    if (!video_built() && is_gif_or_png(a.depth))
      throw Failure{ErrorCode::input, "Animated GIF and APNG input is not built into this mav\n", true};
    throw Failure{ErrorCode::input, "--animate needs frames, and " + a.depth + " holds one picture\n", false};
  }
  FrameInput& driver = in.depth ? *in.depth : *in.pattern;
  const long total = driver.count();
  Rate rate{a.fps, 1};
  if (a.fps == 0) {
    rate = driver.rate();
    if (rate.num <= 0 && in.pattern) rate = in.pattern->rate();
    if (rate.num <= 0) rate = Rate{25, 1};
  }
  check_output(a, plan.kind);

  const std::string generating = std::string("Generating ") + animation_kind(a) + " output\n";
  if (hooks.message) hooks.message(hooks.user, generating.data(), generating.size());

  Shared s;
  long cores = long(usable_cores());
  // A video encoder works on the same processors, with pictures of its own.
  if (plan.kind == Kind::video) cores = std::max(1L, cores - cores / 3);
  const long workers = total > 0 ? std::min(cores, total) : cores;
  const long limit = workers + 1;
  Output out(plan, rate);
  std::optional<Failure> failed;
  {
    Workers team(s);
    for (long i = 0; i < workers; ++i)
      team.threads.emplace_back(work, std::cref(plan), std::ref(in), std::ref(s), limit);
    int width = 0, height = 0;
    try {
      for (long k = 0;; ++k) {
        Result r;
        {
          std::unique_lock<std::mutex> l(s.m);
          s.cv.wait(l, [&] { return s.results.count(k) > 0 || (s.input_done && k >= s.handed); });
          if (s.results.count(k) == 0) {
            failed = s.read_failure;
            break;
          }
          r = std::move(s.results[k]);
          s.results.erase(k);
          s.written = k + 1;
        }
        s.cv.notify_all();
        if (r.status != MAV_OK) {
          failed = Failure{static_cast<ErrorCode>(r.status), r.message, r.plain};
          break;
        }
        if (k == 0) {
          width = r.width;
          height = r.height;
        } else if (r.width != width || r.height != height) {
          failed = Failure{ErrorCode::input,
                           "Frame " + std::to_string(k + 1) + " of " + (in.depth ? a.depth : a.pattern) + " is " +
                               std::to_string(r.width) + " x " + std::to_string(r.height) + ", not " +
                               std::to_string(width) + " x " + std::to_string(height) + "\n",
                           false};
          break;
        }
        out.add(r, k);
        if (hooks.frame_done && hooks.frame_done(hooks.user, k + 1, total) != 0) {
          failed = Failure{ErrorCode::cancelled, "Program terminated by user\n", true};
          break;
        }
      }
    } catch (const Failure& f) {
      failed = f;
    }
    team.stop();
  }
  // What was written stays a valid file, whatever ended the frames.
  try {
    out.finish();
  } catch (const Failure& f) {
    if (!failed) failed = f;
  }
  if (failed) throw *failed;
}

}  // namespace mav
