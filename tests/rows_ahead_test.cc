// Rows made ahead on other threads give what rows made in line give: the same console, exit
// code and output bytes on every ending (a depth map or background map cut short in row y, a
// decoder's message, Escape at row y, the preview's plotting), compared with the same run on
// one processor, where the program makes its rows in line; and the same again with one, two
// and three threads forced whatever the processors, every hook and message on the caller's
// thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "common/fatal.h"
#include "engine/run.h"
#include "output/row_ahead.h"
#include "run_state.h"
#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

// Large enough that the program makes the rows ahead, with batches of rows going round the ring
// several times.
constexpr uint16_t W = 400, H = 180;

uint8_t ramp(int x, int y) { return static_cast<uint8_t>((x * 3 + y * 5) % 256 < 128 ? 40 + y : 200 - x % 50); }

// The first k processors this process may run on, as a list for taskset.
std::string first_cpus(int k) {
  cpu_set_t set;
  std::string list;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
  for (int i = 0; i < CPU_SETSIZE && k > 0; ++i)
    if (CPU_ISSET(i, &set)) {
      list += (list.empty() ? "" : ",") + std::to_string(i);
      --k;
    }
  return list;
}

int first_cpu() { return std::stoi(first_cpus(1)); }

Bytes cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

// A GIF of W x H pixels with a 256-entry colour map, stored as literal codes.
Bytes gif_of(const std::vector<uint8_t>& pixels, bool interlaced) {
  GifParts g;
  g.width = W;
  g.height = H;
  g.gcmap = ramp_cmap(256);
  g.interlaced = interlaced;
  g.data = sub_blocks(literal_stream(8, pixels));
  return make_gif(g);
}

// The depth maps and background maps of the runs, whole and cut short: the depth maps are read
// whole for their depth range before the first row, the background maps row by row.
void write_inputs(const TempDir& dir) {
  const Bytes tga = grey_tga(W, H, ramp);
  write_file(dir.file("d.tga"), tga);
  write_file(dir.file("cut.tga"), cut(tga, tga.size() - W * 30 - 17));
  std::vector<uint8_t> depth;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) depth.push_back(ramp(x, y));
  const Bytes gif = gif_of(depth, false);
  write_file(dir.file("d.gif"), gif);
  write_file(dir.file("cut.gif"), cut(gif, gif.size() / 2));
  const Bytes bg = gif_of(random_pixels(size_t{W} * H, 256, 9), false);
  const Bytes bgi = gif_of(random_pixels(size_t{W} * H, 256, 9), true);
  write_file(dir.file("bg.gif"), bg);
  write_file(dir.file("bgi.gif"), bgi);
  write_file(dir.file("cutbg.gif"), cut(bg, bg.size() * 2 / 3));
  write_file(dir.file("cutbgi.gif"), cut(bgi, bgi.size() - 100));
}

// What a run leaves: console, exit code and the output file's bytes.
struct Ending {
  std::string out;
  int code;
  Bytes file;
  bool operator==(const Ending&) const = default;
};

// The run on the first `cpus` processors (0: all of them).
Ending whole_run(const TempDir& dir, std::vector<std::string> args, int cpus) {
  const std::string out = dir.file(args[1]);
  std::remove(out.c_str());
  for (std::string& a : args)
    if (a.rfind('-', 0) != 0) a = dir.file(a);
  std::string wrapper;
  if (const char* w = std::getenv("MAV_WRAPPER")) wrapper = w;
  if (cpus > 0) setenv("MAV_WRAPPER", ("taskset -c " + first_cpus(cpus) + " " + wrapper).c_str(), 1);
  ProcResult p = run_mav(args, dir.path);
  if (cpus > 0) {
    if (wrapper.empty())
      unsetenv("MAV_WRAPPER");
    else
      setenv("MAV_WRAPPER", wrapper.c_str(), 1);
  }
  return {p.out, p.code, file_exists(out) ? read_file(out) : Bytes{}};
}

// The runs compared, on every ending.
const std::vector<std::vector<std::string>> compared_runs = {
    {"d.tga", "o.gif"},
    {"d.tga", "o.gif", "-c"},
    {"d.tga", "o.gif", "-a1", "-i"},
    {"d.tga", "o.gif", "-a3", "-r77"},
    {"d.tga", "o.gif", "-a4", "-d20"},
    {"d.tga", "o.gif", "-a4", "-i", "-n"},
    {"d.tga", "o.gif", "-a3", "-mbg.gif", "-e"},
    {"d.tga", "o.gif", "-b8", "-o100", "-x5", "-y9"},
    {"d.tga", "o.gif", "-a1", "-e", "-s3"},
    {"d.gif", "o.gif", "-s5", "-y40"},
    {"d.tga", "o.gif", "-mbg.gif", "-x17"},
    {"d.tga", "o.gif", "-mbgi.gif"},
    {"d.tga", "o.tga", "-t", "-c"},
    {"d.tga", "o.tga", "-t", "-mbg.gif"},
    {"d.tga", "o.png", "-c"},
    {"d.gif", "o.png", "-a3"},
    // Any GIF serves as a tiled pattern too.
    {"d.tga", "o.gif", "-pbg.gif", "-x3"},
    {"d.tga", "o.tga", "-t", "-pbgi.gif", "-a3"},
    {"d.gif", "o.png", "-pbg.gif", "-a4"},
    // Smoothness: wider rows in each row state, and true-colour rows.
    {"d.tga", "o.gif", "-q4", "-a3"},
    {"d.tga", "o.tga", "-t", "-q2", "-c", "-i"},
    {"d.tga", "o.png", "-q8", "-mbg.gif", "-a4"},
    // Endings in the middle of the picture.
    {"cut.tga", "o.gif"},
    {"cut.tga", "o.tga", "-t"},
    {"cut.gif", "o.gif"},
    {"d.tga", "o.gif", "-mcutbg.gif"},
    {"d.tga", "o.gif", "-mcutbgi.gif"},
    {"d.tga", "o.tga", "-t", "-mcutbg.gif"},
    {"d.tga", "o.png", "-mcutbgi.gif"},
};

TEST(RowsAhead, WholeRunsMatchTheRunOnOneProcessor) {
  const int cores = static_cast<int>(usable_cores());
  if (cores < 2) GTEST_SKIP() << "one processor: every run makes its rows in line";
  TempDir dir;
  write_inputs(dir);
  int failures = 0;
  for (const auto& args : compared_runs) {
    std::string what;
    for (const std::string& a : args) what += a + " ";
    const Ending in_line = whole_run(dir, args, 1);
    failures += in_line.code != 0;
    // Two processors: one worker beside the writer; three: two; all: as many as the run takes.
    for (int cpus : {2, 3, 0}) {
      if (cpus > cores) continue;
      const Ending ahead = whole_run(dir, args, cpus);
      const std::string where = what + "on " + (cpus ? std::to_string(cpus) : "all") + " processors: ";
      EXPECT_EQ(ahead.code, in_line.code) << where;
      EXPECT_EQ(ahead.out, in_line.out) << where;
      EXPECT_TRUE(ahead.file == in_line.file) << where << ahead.file.size() << " bytes against " << in_line.file.size();
    }
  }
  // The cut files end their runs: before the first row (depth maps) or within the picture.
  EXPECT_GE(failures, 6);
}

// A run in this process, with the rows made in line (workers 0) or on `workers` threads: its
// messages and failure, its file, and whether every message and hook came on the calling
// thread, the rows and the progress in order.
struct Forced {
  std::string console;
  int status = -1;  // the failure's kind, -1 for none
  Bytes file;
  bool on_caller = true;
  int rows = 0, progress = 0;
  bool in_order = true;
  std::thread::id caller = std::this_thread::get_id();
};

Forced forced_run(const TempDir& dir, const std::vector<std::string>& args, int workers, bool one_cpu = false) {
  std::vector<std::string> all = {"mav"};
  for (const std::string& a : args) {
    const bool file_option = a.size() > 2 && (a.rfind("-p", 0) == 0 || a.rfind("-m", 0) == 0);
    all.push_back(file_option ? a.substr(0, 2) + dir.file(a.substr(2)) : a.rfind('-', 0) == 0 ? a : dir.file(a));
  }
  std::remove(all[2].c_str());
  Forced f;
  auto r = std::make_unique<RunState>();
  MemConsole con;
  if (!settings_from(*r, all, con)) {
    f.status = -2;
    return f;
  }
  r->ahead_workers = workers;
  r->out = Console{[](void* user, const char* text, size_t n) {
                     auto& s = *static_cast<Forced*>(user);
                     s.console.append(text, n);
                     s.on_caller = s.on_caller && std::this_thread::get_id() == s.caller;
                   },
                   &f};
  r->hooks.user = &f;
  r->hooks.progress = [](void* user, int row, int) {
    auto& s = *static_cast<Forced*>(user);
    s.in_order = s.in_order && row == s.progress++;
    s.on_caller = s.on_caller && std::this_thread::get_id() == s.caller;
    return 0;
  };
  r->hooks.row = [](void* user, const RowView& v) {
    auto& s = *static_cast<Forced*>(user);
    s.in_order = s.in_order && v.y == s.rows++;
    s.on_caller = s.on_caller && std::this_thread::get_id() == s.caller;
    return 0;
  };
  // On one processor every thread takes turns with the writer, which then makes most rows.
  cpu_set_t mask;
  sched_getaffinity(0, sizeof mask, &mask);
  if (one_cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_cpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  try {
    run(*r);
  } catch (const Failure& e) {
    f.console += e.text;
    f.status = static_cast<int>(e.status);
  }
  sched_setaffinity(0, sizeof mask, &mask);
  for (std::FILE* file : {r->in.ifile, r->bg.bfile, r->pat.pfile})
    if (file) std::fclose(file);
  if (file_exists(all[2])) f.file = read_file(all[2]);
  return f;
}

// With the number of threads forced, the runs above give the bytes and messages of the rows
// made in line on any machine, two processors or one included (and with every thread held to
// one processor); the threads never call the caller.
TEST(RowsAhead, OneTwoAndThreeThreadsGiveTheRowsMadeInLine) {
  TempDir dir;
  write_inputs(dir);
  int failures = 0;
  for (const auto& args : compared_runs) {
    std::string what;
    for (const std::string& a : args) what += a + " ";
    const Forced in_line = forced_run(dir, args, 0);
    ASSERT_NE(in_line.status, -2) << what;
    failures += in_line.status >= 0;
    EXPECT_TRUE(in_line.in_order && in_line.on_caller) << what;
    for (int workers : {1, 2, 3, -3}) {
      const Forced ahead = forced_run(dir, args, std::abs(workers), workers < 0);
      const std::string where =
          what + "on " + std::to_string(std::abs(workers)) + " threads" + (workers < 0 ? " on one processor: " : ": ");
      EXPECT_EQ(ahead.status, in_line.status) << where;
      EXPECT_EQ(ahead.console, in_line.console) << where;
      EXPECT_EQ(ahead.rows, in_line.rows) << where;
      EXPECT_EQ(ahead.progress, in_line.progress) << where;
      EXPECT_TRUE(ahead.in_order) << where;
      EXPECT_TRUE(ahead.on_caller) << where << "a message or hook came from another thread";
      EXPECT_TRUE(ahead.file == in_line.file) << where << ahead.file.size() << " bytes against " << in_line.file.size();
    }
  }
  EXPECT_GE(failures, 6);
}

// A whole run in this process with a fake platform; on one processor when `one_cpu`.
struct InProcess {
  std::string console;
  int code = -1;
  std::vector<FakePlatform::Pixel> pixels;
  int closegraph_calls = 0;
  size_t keys_left = 0;
  Bytes file;
};

InProcess in_process(const TempDir& dir, const std::vector<std::string>& args, std::deque<int> keys, bool one_cpu) {
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  if (one_cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_cpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  std::vector<std::string> words;
  for (const std::string& a : args) words.push_back(a.rfind('-', 0) == 0 ? a : dir.file(a));
  FakePlatform fake;
  fake.keys = std::move(keys);
  std::remove(dir.file(args[1]).c_str());
  const InRun run = run_here(words, &fake);
  sched_setaffinity(0, sizeof all, &all);
  InProcess res;
  res.code = run.code;
  res.console = run.console;
  res.pixels = fake.pixels;
  res.closegraph_calls = fake.closegraph_calls;
  res.keys_left = fake.keys.size();
  if (file_exists(dir.file(args[1]))) res.file = read_file(dir.file(args[1]));
  return res;
}

void expect_same(const InProcess& a, const InProcess& b, const std::string& what) {
  EXPECT_EQ(a.code, b.code) << what;
  EXPECT_EQ(a.console, b.console) << what;
  ASSERT_EQ(a.pixels.size(), b.pixels.size()) << what;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    ASSERT_EQ(a.pixels[i].x, b.pixels[i].x) << what << ", pixel " << i;
    ASSERT_EQ(a.pixels[i].y, b.pixels[i].y) << what << ", pixel " << i;
    ASSERT_EQ(a.pixels[i].colour, b.pixels[i].colour) << what << ", pixel " << i;
  }
  EXPECT_EQ(a.closegraph_calls, b.closegraph_calls) << what;
  EXPECT_EQ(a.keys_left, b.keys_left) << what;
  EXPECT_TRUE(a.file == b.file) << what;
}

// Escape at row 0, 1, 7 and the last row, with and without the preview (the keys taken, the
// pixels plotted); a background map cut short within the picture.
TEST(RowsAhead, EscapeAndErrorsEndTheRunAtTheSameRow) {
  if (usable_cores() < 2) GTEST_SKIP() << "one processor: every run makes its rows in line";
  TempDir dir;
  write_inputs(dir);
  for (const char* out : {"o.gif", "o.tga"}) {
    const bool to_tga = std::string(out) == "o.tga";
    for (bool preview : {false, true}) {
      for (int row : {0, 1, 7, H - 1}) {
        std::vector<std::string> args = {"d.tga", out, "-c"};
        if (to_tga) args.push_back("-t");
        if (preview) args.push_back("-v");
        std::deque<int> keys(static_cast<size_t>(row), 'k');
        keys.push_back(27);
        keys.push_back('z');
        const std::string what = std::string(out) + (preview ? " -v" : "") + ", Escape at row " + std::to_string(row);
        const InProcess ahead = in_process(dir, args, keys, false);
        EXPECT_EQ(ahead.code, 1) << what;
        expect_same(ahead, in_process(dir, args, keys, true), what);
      }
    }
    std::vector<std::string> args = {"d.tga", out, "-m" + dir.file("cutbg.gif")};
    if (to_tga) args.push_back("-t");
    const InProcess ahead = in_process(dir, args, std::deque<int>(size_t{H}, 'k'), false);
    EXPECT_EQ(ahead.code, 1) << out;
    EXPECT_NE(ahead.console.find("Line: 30  \r"), std::string::npos) << out << ": the map ends within the picture";
    expect_same(ahead, in_process(dir, args, std::deque<int>(size_t{H}, 'k'), true), std::string(out) + " cut");
  }
}

}  // namespace
}  // namespace mav::test
