// The bare library decode of depth map files (JPEG, WebP, TIFF, OpenEXR, BMP): one pass of the
// format's reader over every row of each file named on the command line, a fresh reader each
// time; bench/formats.sh sets it beside whole runs of the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/codec_file.h"
#include "input/container.h"

namespace {

void decode_file(benchmark::State& state, const std::string& name) {
  for (auto _ : state) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return state.SkipWithError("cannot open the file");
    const mav::FileStart start = mav::sniff_container(f, 4);
    if (!mav::library_container(start.container) || std::fseek(f, 0, SEEK_SET) != 0) {
      std::fclose(f);
      return state.SkipWithError("not a library container");
    }
    const auto reader = mav::make_codec_reader(start.container);
    bool ok = reader->open(f) && reader->start();
    std::vector<double> row(reader->row_bytes() / sizeof(double) + 1);
    for (uint32_t y = 0; ok && y < reader->height; ++y) ok = reader->row(reinterpret_cast<uint8_t*>(row.data()));
    benchmark::DoNotOptimize(row.data());
    std::fclose(f);
    if (!ok) return state.SkipWithError(reader->why.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    benchmark::RegisterBenchmark(("decode/" + name.substr(name.find_last_of('/') + 1)).c_str(),
                                 [name](benchmark::State& s) { decode_file(s, name); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
