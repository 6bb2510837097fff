// GIF decoding speed: the program's LZW decoder (one pixel per call) against giflib's
// DGifGetLine on the same 4000 x 3000 GIF, written by giflib from depth-map-like content
// (shaded spheres over a slope with a little noise). Prints both rates and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "input/gif_decoder.h"

#ifdef MAV_HAVE_GIFLIB
#include <gif_lib.h>

namespace {

constexpr int W = 4000, H = 3000;

// Shared by main, the benchmark functions and the reporter. main fills path, data_offset and
// pixels before the benchmarks run, and the reporter fills the two rates, which stay 0 for a
// benchmark that did not run.
struct Fixture {
  std::string path;
  long data_offset = 0;  // the code size byte
  std::vector<uint8_t> pixels;
  double ours = 0, theirs = 0;  // Mpx/s
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Writes the pixels as colour indexes under a grey map, so a decoder that returns indexes must
// give back exactly these bytes.
bool write_gif(const std::string& path, const std::vector<uint8_t>& pixels) {
  int err = 0;
  // The false lets giflib overwrite an existing file, which is needed because temp_file has
  // already created this one.
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  if (!g) return false;
  ColorMapObject* m = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) m->Colors[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  bool ok = EGifPutScreenDesc(g, W, H, 8, 0, m) == GIF_OK && EGifPutImageDesc(g, 0, 0, W, H, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < H; ++y)
    ok = EGifPutLine(g, const_cast<GifPixelType*>(&pixels[static_cast<size_t>(y) * W]), W) == GIF_OK;
  // giflib keeps its own copy of the map in the file object, so this one can be freed before the
  // close.
  GifFreeMapObject(m);
  // The close stands before ok so that it runs even after a failed row.
  return EGifCloseFile(g, &err) == GIF_OK && ok;
}

// Decodes the whole image with the program's decoder into `out`; false on a decoding error.
bool decode_ours(const Fixture& f, std::vector<uint8_t>& out) {
  std::FILE* file = std::fopen(f.path.c_str(), "rb");
  if (!file) return false;
  // The decoder is started directly at the code size byte, so it parses no headers.
  std::fseek(file, f.data_offset, SEEK_SET);
  mav::GifDecoder d;
  d.file = file;
  d.name = f.path.c_str();
  d.kind = "input";
  const mav::Console console = mav::file_console(stdout);
  d.console = &console;
  bool ok = mav::alloc_gif_stacks(d) == 0 && mav::init_gif_decoder(d) == 0;
  for (size_t i = 0; ok && i < out.size(); ++i) {
    int16_t p = mav::decode_gif(d);
    // The ending code or a negative value before out is full means the image broke off early.
    if (p < 0 || p == d.ending) ok = false;
    out[i] = static_cast<uint8_t>(p);
  }
  std::fclose(file);
  return ok;
}

// Walks the records up to the first image and reads its H rows of W bytes into out, which must
// hold W * H. A file without an image gives false.
bool decode_giflib(const Fixture& f, std::vector<uint8_t>& out) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(f.path.c_str(), &err);
  if (!g) return false;
  GifRecordType t;
  bool ok = false;
  while (DGifGetRecordType(g, &t) == GIF_OK && t != TERMINATE_RECORD_TYPE) {
    if (t == IMAGE_DESC_RECORD_TYPE) {
      ok = DGifGetImageDesc(g) == GIF_OK;
      for (int y = 0; ok && y < H; ++y) ok = DGifGetLine(g, &out[static_cast<size_t>(y) * W], W) == GIF_OK;
      break;
    }
    if (t == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      // An extension's sub-blocks must be read until ext is null, or the next record type would be
      // read from the middle of its data.
      DGifGetExtension(g, &code, &ext);
      while (ext) DGifGetExtensionNext(g, &ext);
    }
  }
  DGifCloseFile(g, &err);
  return ok;
}

void BM_decode_gif(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> out(f.pixels.size());
  for (auto _ : state) {
    if (!decode_ours(f, out)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Each iteration decodes 12 Mpx and kIsRate divides the total by the measured time: 10
  // iterations in 0.6 s give 200 Mpx/s.
  state.counters["Mpx/s"] =
      benchmark::Counter(double(out.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_giflib_DGifGetLine(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> out(f.pixels.size());
  for (auto _ : state) {
    if (!decode_giflib(f, out)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(out.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_decode_gif)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_giflib_DGifGetLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's Mpx/s counter for the ratio printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("Mpx/s");
      if (it == r.counters.end()) continue;
      std::string name = r.benchmark_name();
      // Matched as a prefix, since the library appends settings such as the minimum time to the
      // name.
      if (name.find("BM_decode_gif") == 0) fixture().ours = it->second;
      if (name.find("BM_giflib") == 0) fixture().theirs = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Fixture& f = fixture();
  f.path = mav::bench::temp_file("mav-gif-bench");
  if (f.path.empty()) return 1;
  // The largest value is 40 + 200 + 2 = 242, so the limit of 255 never clips a sphere.
  f.pixels = mav::bench::depth_scene<uint8_t>(W, H, 40, 40, 200, 3, 255);
  if (!write_gif(f.path, f.pixels)) return 1;
  // 13 + 768 + 10 = 791, which holds only while write_gif puts no extension before the image.
  f.data_offset = 13 + 3 * 256 + 10;  // header, global map, image descriptor

  // Both decoders must give back the pixels before either is timed.
  std::vector<uint8_t> a(f.pixels.size()), b(f.pixels.size());
  bool same = decode_ours(f, a) && decode_giflib(f, b) && a == f.pixels && b == f.pixels;
  if (!same) {
    std::fprintf(stderr, "decoders disagree with the image\n");
    std::remove(f.path.c_str());
    return 1;
  }
  std::printf("GIF of %d x %d pixels, %ld bytes\n", W, H, mav::bench::file_bytes(f.path));

  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark filter can leave one rate at 0, and then there is no ratio to print.
  if (f.ours > 0 && f.theirs > 0)
    std::printf("decode_gif %.1f Mpx/s, giflib DGifGetLine %.1f Mpx/s, ratio %.2f\n", f.ours, f.theirs,
                f.ours / f.theirs);
  std::remove(f.path.c_str());
  return 0;
}

#else
// giflib also writes the test image, so without it there is nothing to decode; the exit status is
// still 0.
int main() {
  std::printf("giflib is not available: nothing to compare with\n");
  return 0;
}
#endif
