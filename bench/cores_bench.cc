// Whole runs of the program on 1, 2 and 4 processors, and on 2 of which one is kept busy by a
// spinning process, each run kind's configurations taking turns in each round; prints per kind
// the median wall time of each, the medians of each round's wall time and processor time (user
// + system) against the same round's one-processor run, and peak memory. With --floor it also times the default run's
// floor: the run up to its first row (the depth scan) plus one pass of the GIF writer over the finished picture, both
// on one processor.
//   cores_bench [--runs N] [--cpus A,B,C,D] [--mav PROGRAM] [--floor DEPTH] KIND...
// where each KIND is "name:arguments" (the program's arguments, split at spaces), run in the
// current folder; arguments that start with "@PROGRAM " run PROGRAM in place of --mav's, so
// that two builds can take turns in the same rounds. Prints a table and, per goal, met or missed.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "include/mav.h"
#include "output/gif_writer.h"
#include "output/line_pipeline.h"
#include "run_state.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
  std::string name;
  std::vector<std::string> args;
  std::string program;  // empty: --mav's
};

// The processors of each configuration: 1, 2, 4, and 2 with the spinner on the second.
enum Config { one, two, four, two_busy, configs };
constexpr std::array<const char*, configs> config_names = {"1 core", "2 cores", "4 cores", "2, 1 busy"};

struct Sample {
  double wall = 0, cpu = 0;  // seconds
  long peak_kb = 0;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

void pin(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
    _exit(2);
  }
}

// A process spinning on processor `cpu`, started and spinning when this returns.
pid_t start_spinner(int cpu) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    pin({cpu});
    close(ready[0]);
    if (write(ready[1], "x", 1) != 1) _exit(2);
    volatile uint64_t n = 0;
    for (;;) n = n + 1;
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) std::fprintf(stderr, "cores_bench: the spinner did not start\n");
  close(ready[0]);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// One run of `program args` on `cpus`, its output to /dev/null.
Sample run_once(const std::string& program, const std::vector<std::string>& args, const std::vector<int>& cpus) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    pin(cpus);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  Sample s;
  s.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  s.cpu = seconds(use.ru_utime) + seconds(use.ru_stime);
  s.peak_kb = use.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cores_bench: %s", program.c_str());
    for (const std::string& a : args) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, " ended with status %d\n", status);
    std::exit(1);
  }
  return s;
}

// The default run's finished picture, rows as its row hook gives them.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 768> palette{};
  Clock::time_point started;  // when the writer was about to start
};

int picture_start(void* user, int, int) {
  static_cast<Picture*>(user)->started = Clock::now();
  return 0;
}

int picture_row(void* user, const mav_row* row) {
  Picture& p = *static_cast<Picture*>(user);
  if (row->y == 0) {
    p.width = row->width;
    p.height = row->height;
    p.pixels.resize(size_t(row->width) * size_t(row->height));
    std::copy_n(row->palette, 768, p.palette.begin());
  }
  std::copy_n(row->pixels, row->width, p.pixels.begin() + std::ptrdiff_t(row->y) * row->width);
  return 0;
}

// The floor of the default run on `depth`, in this process: the time up to the writer's start
// (the depth scan) plus one GIF writer pass over the picture; each in seconds.
std::pair<double, double> floor_once(const char* depth) {
  Picture pic;
  mav_run* run = mav_run_new(nullptr);
  mav_set_depth_file(run, depth);
  mav_callbacks cb{};
  cb.user = &pic;
  cb.start = picture_start;
  cb.row = picture_row;
  mav_set_callbacks(run, &cb);
  const auto t0 = Clock::now();
  if (mav_make(run) != MAV_OK) {
    std::fprintf(stderr, "cores_bench: %s", mav_error_message(run));
    std::exit(1);
  }
  mav_run_free(run);
  const double scan = std::chrono::duration<double>(pic.started - t0).count();
  auto r = std::make_unique<mav::RunState>();
  r->palette = pic.palette;
  mav::RowSource rows = mav::memory_source(pic.pixels.data(), int16_t(pic.width), int16_t(pic.height));
  const auto t1 = Clock::now();
  mav::GIFEncode(*r, "floor.gif", 0, 0, 8, r->palette.data(), rows);
  const double write = std::chrono::duration<double>(Clock::now() - t1).count();
  return {scan, write};
}

// The same in a child process on processor `cpu`.
std::pair<double, double> floor_run(const char* depth, int cpu) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    pin({cpu});
    close(out[0]);
    const auto t = floor_once(depth);
    const double v[2] = {t.first, t.second};
    _exit(write(out[1], v, sizeof v) == sizeof v ? 0 : 1);
  }
  close(out[1]);
  double v[2] = {0, 0};
  const bool ok = read(out[0], v, sizeof v) == sizeof v;
  close(out[0]);
  waitpid(pid, nullptr, 0);
  if (!ok) std::exit(1);
  return {v[0], v[1]};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t end = std::min(s.find(sep, start), s.size());
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The first four processors this process may run on.
std::vector<int> first_cpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 4; ++i)
      if (CPU_ISSET(i, &set)) cpus.push_back(i);
  return cpus;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string program = MAV_BINARY;
  const char* floor_depth = nullptr;
  std::vector<int> cpus = first_cpus();
  std::vector<Kind> kinds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--mav" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--floor" && i + 1 < argc) {
      floor_depth = argv[++i];
    } else if (a == "--cpus" && i + 1 < argc) {
      cpus.clear();
      for (const std::string& c : split(argv[++i], ',')) cpus.push_back(std::atoi(c.c_str()));
    } else if (a.find(':') != std::string::npos) {
      const size_t colon = a.find(':');
      Kind kind{a.substr(0, colon), split(a.substr(colon + 1), ' '), ""};
      if (!kind.args.empty() && kind.args[0].size() > 1 && kind.args[0][0] == '@') {
        kind.program = kind.args[0].substr(1);
        kind.args.erase(kind.args.begin());
      }
      kinds.push_back(kind);
    } else {
      std::fprintf(stderr,
                   "usage: cores_bench [--runs N] [--cpus A,B,C,D] [--mav PROGRAM] [--floor DEPTH] NAME:ARGS...\n");
      return 2;
    }
  }
  if (cpus.size() < 4) {
    std::fprintf(stderr, "cores_bench: needs four processors, has %zu\n", cpus.size());
    return 2;
  }
  const std::array<std::vector<int>, configs> sets = {std::vector<int>{cpus[0]}, std::vector<int>{cpus[0], cpus[1]},
                                                      std::vector<int>{cpus[0], cpus[1], cpus[2], cpus[3]},
                                                      std::vector<int>{cpus[0], cpus[1]}};

  // samples[kind][config]; the configurations of a kind take turns, in an order that rotates.
  std::vector<std::array<std::vector<Sample>, configs>> samples(kinds.size());
  std::vector<double> scans, writes;
  for (int n = 0; n < runs; ++n) {
    for (size_t k = 0; k < kinds.size(); ++k)
      for (int j = 0; j < configs; ++j) {
        const int c = (j + n) % configs;
        const pid_t spinner = c == two_busy ? start_spinner(cpus[1]) : -1;
        const std::string& run = kinds[k].program.empty() ? program : kinds[k].program;
        samples[k][size_t(c)].push_back(run_once(run, kinds[k].args, sets[size_t(c)]));
        stop(spinner);
      }
    if (floor_depth) {
      const auto f = floor_run(floor_depth, cpus[0]);
      scans.push_back(f.first);
      writes.push_back(f.second);
    }
  }

  std::printf(
      "%d rounds, each kind's configurations taking turns in each; processors %d (1), %d,%d (2), %d,%d,%d,%d (4),\n",
      runs, cpus[0], cpus[0], cpus[1], cpus[0], cpus[1], cpus[2], cpus[3]);
  std::printf("2 with a spinning process on %d. Times are medians; ratios are medians of each round's ratio to its\n",
              cpus[1]);
  std::printf("1-core run (wall time, then processor time). Goals: wall <= 1.00 on 2 and 4 cores, <= 1.05 with one\n");
  std::printf("busy; processor time <= 1.3.\n\n");
  std::printf("%-10s %9s | %-17s %-17s %-17s | %8s %8s %8s | %s\n", "kind", "1 core", "2 cores", "4 cores", "2, 1 busy",
              "cpu 2", "cpu 4", "cpu busy", "peak MB (1/2/4)");
  bool all = true;
  for (size_t k = 0; k < kinds.size(); ++k) {
    const auto& got = samples[k];
    std::array<double, configs> wall{}, wall_ratio{}, cpu_ratio{};
    std::array<long, configs> peak{};
    for (size_t c = 0; c < configs; ++c) {
      std::vector<double> w, rw, rc;
      for (size_t n = 0; n < got[c].size(); ++n) {
        w.push_back(got[c][n].wall);
        rw.push_back(got[c][n].wall / got[one][n].wall);
        rc.push_back(got[c][n].cpu / got[one][n].cpu);
        peak[c] = std::max(peak[c], got[c][n].peak_kb);
      }
      wall[c] = median(w);
      wall_ratio[c] = median(rw);
      cpu_ratio[c] = median(rc);
    }
    const auto cell = [&](size_t c, double goal) {
      const double r = wall_ratio[c];
      all = all && r <= goal;
      char text[32];
      std::snprintf(text, sizeof text, "%5.2f (%6.1f ms)%s", r, wall[c] * 1e3, r <= goal ? "" : "!");
      return std::string(text);
    };
    const auto cpu_cell = [&](size_t c) {
      const double r = cpu_ratio[c];
      all = all && r <= 1.3;
      char text[16];
      std::snprintf(text, sizeof text, "%5.2f%s", r, r <= 1.3 ? " " : "!");
      return std::string(text);
    };
    const std::string w2 = cell(two, 1.0), w4 = cell(four, 1.0), wb = cell(two_busy, 1.05);
    const std::string c2 = cpu_cell(two), c4 = cpu_cell(four), cb = cpu_cell(two_busy);
    std::printf("%-10s %6.1f ms | %-17s %-17s %-17s | %8s %8s %8s | %.2f / %.2f / %.2f\n", kinds[k].name.c_str(),
                wall[one] * 1e3, w2.c_str(), w4.c_str(), wb.c_str(), c2.c_str(), c4.c_str(), cb.c_str(),
                double(peak[one]) / 1024, double(peak[two]) / 1024, double(peak[four]) / 1024);
  }
  std::printf("\nevery kind within its goals (a ! marks a miss): %s\n", verdict(all));
  if (floor_depth && !kinds.empty()) {
    const double scan = median(scans), write = median(writes);
    std::printf("\nfloor of the default run (%s): depth scan %.1f ms + GIF writer pass %.1f ms = %.1f ms\n",
                floor_depth, scan * 1e3, write * 1e3, (scan + write) * 1e3);
    // The first kind, and any other whose name starts with "default" (another build's).
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (k > 0 && kinds[k].name.rfind("default", 0) != 0) continue;
      for (size_t c = two; c <= four; ++c) {
        std::vector<double> r;
        for (size_t n = 0; n < scans.size(); ++n) r.push_back(samples[k][c][n].wall / (scans[n] + writes[n]));
        const double m = median(r);
        std::printf("%s, %s / floor: %.2f (goal <= 1.15: %s)\n", kinds[k].name.c_str(), config_names[c], m,
                    verdict(m <= 1.15));
      }
    }
  }
  return 0;
}
