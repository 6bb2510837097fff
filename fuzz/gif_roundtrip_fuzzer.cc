// Fuzz target: the GIF writer's compressor against the GIF decoder. The input's pixels are
// compressed as image data and decoded again; the decoder must give back exactly those
// pixels, then the end code, with no out-of-range code.
//
// Layout: byte 0 = the code size (2 to 8, from bits 0 to 2) and the pixel form (bit 3: each
// later byte is a pixel; else a run, the low bits the pixel and the high bits the length
// minus one, so that short inputs reach the table-full clears too); byte 1 = the longest
// span handed to the compressor (0: all in one); the rest = the pixels, taken modulo the
// colour count, at most 2^17 of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "input/gif_decoder.h"
#include "output/lzw_compress.h"

constexpr size_t max_pixels = size_t{1} << 17;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int code_size = 2 + (data[0] & 7) % 7;
  const bool runs = (data[0] & 8) == 0;
  const size_t longest = data[1];
  const unsigned colours = 1u << code_size;
  std::vector<uint8_t> pixels;
  for (size_t i = 2; i < size; ++i) {
    const uint8_t px = static_cast<uint8_t>(data[i] & (colours - 1));
    const size_t repeat = runs ? 1 + (data[i] >> code_size) : 1;
    pixels.insert(pixels.end(), repeat, px);
  }
  if (pixels.size() > max_pixels) pixels.resize(max_pixels);

  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  if (!out) std::abort();
  std::fputc(code_size, out);
  auto c = std::make_unique<mav::Compressor>();
  size_t next = 0;
  const int status = mav::compress_spans(*c, static_cast<int16_t>(code_size + 1), out, [&](const uint8_t*& p) -> size_t {
    size_t n = pixels.size() - next;
    if (longest != 0 && n > longest) n = longest;
    p = pixels.data() + next;
    next += n;
    return n;
  });
  if (status != mav::compress_ok) std::abort();
  std::fputc(0, out);  // the terminating sub-block
  std::fclose(out);

  std::FILE* in = fmemopen(buf, len, "rb");
  static std::FILE* sink = std::fopen("/dev/null", "w");
  mav::GifDecoder d;
  d.file = in;
  d.name = "fuzz";
  d.console = sink;
  if (!in || mav::alloc_gif_stacks(d) != 0 || mav::init_gif_decoder(d) != 0) std::abort();
  for (uint8_t want : pixels)
    if (mav::decode_gif(d) != want) std::abort();
  if (mav::decode_gif(d) != d.ending || d.bad_code_count != 0) std::abort();
  std::fclose(in);
  std::free(buf);
  return 0;
}
