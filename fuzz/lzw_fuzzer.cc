// Fuzz target: the compressor against the classic hash table (tests/lzw_reference.h). The
// first byte picks the colour count (2 to 256), the second how the pixels are cut into spans;
// each further byte gives a pixel, or, when its top bits are set, a run of the pixel before.
// Both must give the same bytes.
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/lzw_compress.h"
#include "tests/lzw_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned colours = 2 + data[0] % 255;
  const size_t span = 1 + data[1];
  std::vector<uint8_t> px;
  for (size_t i = 2; i < size && px.size() < 200000; ++i) {
    if (data[i] >= 0xF0 && !px.empty()) {
      px.insert(px.end(), size_t{1} << (data[i] & 0x0F), px.back());
    } else {
      px.push_back(static_cast<uint8_t>(data[i] % colours));
    }
  }
  const int16_t bits = mav::test::init_bits_for(colours);
  const mav::test::ReferenceResult want = mav::test::reference_compress(px.data(), px.size(), bits);

  auto c = std::make_unique<mav::Compressor>();
  int status = -1;
  const std::vector<uint8_t> got = mav::test::bytes_written([&](std::FILE* f) {
    size_t next = 0;
    status = mav::compress_spans(*c, bits, f, [&](const uint8_t*& p) -> size_t {
      const size_t n = std::min(px.size() - next, span);
      p = px.data() + next;
      next += n;
      return n;
    });
  });
  const bool same = status == want.status && got == want.bytes;
  if (!same) std::abort();
  return 0;
}
