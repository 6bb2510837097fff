// The LZW compressor's rate in nanoseconds per pixel, side by side with the classic hash table
// it replaces (tests/lzw_reference.h, the same code packer), on 4000 x 300 images: random dots
// of 2 colours (the default run's output), 17 colours and 256 colours. Before timing, both are
// checked to give the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "output/lzw_compress.h"
#include "tests/lzw_reference.h"

namespace mav {
namespace {

constexpr size_t pixels = 4000 * 300;

std::vector<uint8_t> image(unsigned colours) {
  std::mt19937 gen(colours);
  std::vector<uint8_t> px(pixels);
  // Two colours as the dots are made (colour 0 and another); more as uniform colours.
  for (uint8_t& p : px) p = static_cast<uint8_t>(colours == 2 ? (gen() & 1) * 15 : gen() % colours);
  return px;
}

std::vector<uint8_t> child_table(Compressor& c, const std::vector<uint8_t>& px, int16_t bits) {
  return test::bytes_written([&](std::FILE* f) {
    bool given = false;
    compress_spans(c, bits, f, [&](const uint8_t*& p) -> size_t {
      if (given) return 0;
      given = true;
      p = px.data();
      return px.size();
    });
  });
}

int16_t bits_of(unsigned colours) { return colours == 2 ? int16_t{9} : test::init_bits_for(colours); }

void BM_ChildTable(benchmark::State& state) {
  const unsigned colours = static_cast<unsigned>(state.range(0));
  const auto px = image(colours);
  auto c = std::make_unique<Compressor>();
  if (child_table(*c, px, bits_of(colours)) != test::reference_compress(px.data(), px.size(), bits_of(colours)).bytes) {
    state.SkipWithError("the child table and the hash table give different bytes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(child_table(*c, px, bits_of(colours)));
  state.counters["ns/px"] = benchmark::Counter(
      static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HashTable(benchmark::State& state) {
  const unsigned colours = static_cast<unsigned>(state.range(0));
  const auto px = image(colours);
  for (auto _ : state) benchmark::DoNotOptimize(test::reference_compress(px.data(), px.size(), bits_of(colours)));
  state.counters["ns/px"] = benchmark::Counter(
      static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ChildTable)->Arg(2)->Arg(17)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashTable)->Arg(2)->Arg(17)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mav

BENCHMARK_MAIN();
