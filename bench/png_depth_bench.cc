// PNG depth map reading speed: the reader's two passes over a 16-bit grey 4000 x 3000 PNG (the
// depth range scan, then the rows) against libspng decoding the same file row by row and doing
// nothing else, all in one run. Prints each pass's time against the bare decode; goal <= 1.15.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "input/depth_reader.h"
#include "run_state.h"

namespace {

constexpr int W = 4000, H = 3000;

struct Fixture {
  std::string path;
  std::vector<uint16_t> samples;
  double bare = 0, scan = 0, rows = 0;  // mean ms per pass
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool write_png(const std::string& path, const std::vector<uint16_t>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_ihdr ihdr{};
  ihdr.width = W;
  ihdr.height = H;
  ihdr.bit_depth = 16;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  bool ok = spng_set_png_file(ctx, f) == 0 && spng_set_ihdr(ctx, &ihdr) == 0 &&
            spng_encode_image(ctx, samples.data(), samples.size() * 2, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
  spng_ctx_free(ctx);
  return std::fclose(f) == 0 && ok;
}

// libspng alone: every row decoded into one buffer; the sum of the last row is the result.
bool decode_bare(const Fixture& f, uint64_t* check) {
  std::FILE* file = std::fopen(f.path.c_str(), "rb");
  if (!file) return false;
  spng_ctx* ctx = spng_ctx_new(0);
  std::vector<uint16_t> row(W);
  bool ok = spng_set_png_file(ctx, file) == 0 &&
            spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) == 0;
  int e = 0;
  while (ok && e == 0) {
    e = spng_decode_row(ctx, row.data(), row.size() * 2);
    ok = e == 0 || e == SPNG_EOI;
  }
  *check = 0;
  for (uint16_t s : row) *check += s;
  spng_ctx_free(ctx);
  std::fclose(file);
  return ok;
}

// A run state with the depth map open, as the run driver has it before the header.
struct Reader {
  mav::RunState r;
  explicit Reader(const Fixture& f) {
    r.opt.iname = f.path.c_str();
    r.in.ifile = std::fopen(f.path.c_str(), "rb");
  }
  ~Reader() { std::fclose(r.in.ifile); }
  void header() {
    mav::read_header_data(r, &r.xres, &r.yres);
    r.depths.assign(r.xres, 0);
  }
  void row() { mav::read_data_line(r, static_cast<int16_t>(r.xres)); }
};

void BM_libspng_decode_row(benchmark::State& state) {
  uint64_t check = 0;
  for (auto _ : state) {
    if (!decode_bare(fixture(), &check)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(check);
  }
}

void BM_scan_pass(benchmark::State& state) {
  for (auto _ : state) {
    Reader reader(fixture());
    reader.header();
    benchmark::DoNotOptimize(reader.r.zmax);
  }
}

void BM_row_pass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Reader reader(fixture());
    reader.header();
    state.ResumeTiming();
    for (int y = 0; y < H; ++y) reader.row();
    benchmark::DoNotOptimize(reader.r.depths.data());
  }
}

BENCHMARK(BM_libspng_decode_row)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_scan_pass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_row_pass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's mean time for the ratios printed at the end.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const double ms = r.GetAdjustedRealTime();
      if (name.find("BM_libspng") == 0) fixture().bare = ms;
      if (name.find("BM_scan_pass") == 0) fixture().scan = ms;
      if (name.find("BM_row_pass") == 0) fixture().rows = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The reader's result must be the image before anything is timed.
bool reader_matches(const Fixture& f) {
  Reader reader(f);
  reader.header();
  const auto [lo, hi] = std::minmax_element(f.samples.begin(), f.samples.end());
  bool ok = reader.r.zmin == *lo && reader.r.zmax == *hi && reader.r.xres == W && reader.r.yres == H;
  for (int y = 0; ok && y < H; ++y) {
    reader.row();
    ok = std::equal(reader.r.depths.begin(), reader.r.depths.end(), f.samples.begin() + static_cast<long>(y) * W);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Fixture& f = fixture();
  f.path = mav::bench::temp_file("mav-png-bench");
  if (f.path.empty()) return 1;
  // Shaded spheres over a slope, every bit of the 16 in use.
  f.samples = mav::bench::depth_scene<uint16_t>(W, H, 10000, 10000, 50000, 16, 65535);
  if (!write_png(f.path, f.samples) || !reader_matches(f)) {
    std::fprintf(stderr, "the reader does not give back the image\n");
    std::remove(f.path.c_str());
    return 1;
  }
  std::printf("16-bit grey PNG of %d x %d pixels, %ld bytes\n", W, H, mav::bench::file_bytes(f.path));

  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (f.bare > 0) {
    auto verdict = [](double r) { return r <= 1.15 ? "met" : "missed"; };
    std::printf("scan pass / libspng decode: %.3f (goal <= 1.15: %s)\n", f.scan / f.bare, verdict(f.scan / f.bare));
    std::printf("row pass / libspng decode:  %.3f (goal <= 1.15: %s)\n", f.rows / f.bare, verdict(f.rows / f.bare));
  }
  std::remove(f.path.c_str());
  return 0;
}
