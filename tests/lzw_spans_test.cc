// The compressor fed in spans: however a pixel stream is cut into spans, the bytes are those
// of the same pixels handed over one at a time, across width changes and table-full clears.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "output/lzw_compress.h"
#include "tests/lzw_reference.h"

namespace mav::test {
namespace {

using Bytes = std::vector<uint8_t>;

template <class Run>
Bytes written(Run run) {
  auto c = std::make_unique<Compressor>();
  return bytes_written([&](std::FILE* f) { EXPECT_EQ(run(*c, f), compress_ok); });
}

TEST(LzwSpans, SpanCutsDoNotChangeTheBytes) {
  std::mt19937 gen(11);
  for (int round = 0; round < 60; ++round) {
    const int16_t bits = static_cast<int16_t>(3 + round % 7);
    const unsigned colours = 1u << (bits - 1);
    // Random colours, two colours, or runs: short and long strings, keys with pixel 0.
    std::vector<uint8_t> pixels(gen() % 70000);
    const int kind = round % 3;
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(kind == 0   ? gen() % colours
                                       : kind == 1 ? (gen() & 1) * (colours - 1)
                                                   : (i / 40) % colours);
    const Bytes one_by_one = written([&](Compressor& c, std::FILE* f) {
      size_t next = 0;
      return compress(c, bits, f, [&]() -> int { return next < pixels.size() ? pixels[next++] : -1; });
    });
    const size_t longest = round % 2 == 0 ? 7 : 5000;
    const Bytes in_spans = written([&](Compressor& c, std::FILE* f) {
      size_t next = 0;
      return compress_spans(c, bits, f, [&](const uint8_t*& p) -> size_t {
        const size_t n = std::min<size_t>(pixels.size() - next, 1 + gen() % longest);
        p = pixels.data() + next;
        next += n;
        return n;
      });
    });
    ASSERT_EQ(in_spans, one_by_one) << "round " << round << ", " << pixels.size() << " pixels";
  }
}

TEST(LzwSpans, NoSpanGivesTheClearAndEndCodes) {
  const Bytes none = written([](Compressor& c, std::FILE* f) {
    return compress_spans(c, 9, f, [](const uint8_t*&) -> size_t { return 0; });
  });
  // Clear code 256 and end code 257 at 9 bits, one sub-block of 3 bytes.
  EXPECT_EQ(none, (Bytes{3, 0x00, 0x03, 0x02}));
}

}  // namespace
}  // namespace mav::test
