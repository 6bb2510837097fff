// Fuzz target: the GIF writer's compressor against two decoders. The input's pixels are
// compressed as image data and decoded again, by the program's GIF decoder and by giflib (the
// data wrapped as a one-row GIF file); both must give back exactly those pixels, the
// program's decoder then the end code with no out-of-range code.
//
// Layout: byte 0 = the code size (2 to 8, from bits 0 to 2) and the pixel form (bit 3: each
// later byte is a pixel; else a run, the low bits the pixel and the high bits the length
// minus one, so that short inputs reach the table-full clears too); byte 1 = the longest
// span handed to the compressor (0: all in one); the rest = the pixels, taken modulo the
// colour count, at most 65535 of them (one GIF row).
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "input/gif_decoder.h"
#include "output/lzw_compress.h"

namespace {

constexpr size_t max_pixels = 65535;

// The image data (code size byte, sub-blocks, terminator) of `pixels` from the compressor.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& pixels, int code_size, size_t longest) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  if (!out) std::abort();
  std::fputc(code_size, out);
  auto c = std::make_unique<mav::Compressor>();
  size_t next = 0;
  const int status =
      mav::compress_spans(*c, static_cast<int16_t>(code_size + 1), out, [&](const uint8_t*& p) -> size_t {
        size_t n = pixels.size() - next;
        if (longest != 0 && n > longest) n = longest;
        p = pixels.data() + next;
        next += n;
        return n;
      });
  if (status != mav::compress_ok) std::abort();
  std::fputc(0, out);
  std::fclose(out);
  std::vector<uint8_t> data(buf, buf + len);
  std::free(buf);
  return data;
}

void check_own_decoder(std::vector<uint8_t> data, const std::vector<uint8_t>& pixels) {
  std::FILE* in = fmemopen(data.data(), data.size(), "rb");
  mav::GifDecoder d;
  d.file = in;
  d.name = "fuzz";
  if (!in || mav::alloc_gif_stacks(d) != 0 || mav::init_gif_decoder(d) != 0) std::abort();
  for (uint8_t want : pixels)
    if (mav::decode_gif(d) != want) std::abort();
  if (mav::decode_gif(d) != d.ending || d.bad_code_count != 0) std::abort();
  std::fclose(in);
}

struct Reader {
  const std::vector<uint8_t>* file;
  size_t at;
};

int read_memory(GifFileType* g, GifByteType* to, int n) {
  auto* r = static_cast<Reader*>(g->UserData);
  const size_t k = std::min(static_cast<size_t>(n), r->file->size() - r->at);
  std::memcpy(to, r->file->data() + r->at, k);
  r->at += k;
  return static_cast<int>(k);
}

void check_giflib(const std::vector<uint8_t>& data, const std::vector<uint8_t>& pixels, int code_size) {
  if (pixels.empty()) return;  // a GIF image has at least one pixel
  const auto w = static_cast<uint16_t>(pixels.size());
  const auto lo = static_cast<uint8_t>(w & 0xFF), hi = static_cast<uint8_t>(w >> 8);
  // The screen with a global map of 2^code_size black entries, then the image descriptor.
  const uint8_t screen[] = {'G', 'I', 'F', '8', '7', 'a', lo, hi, 1, 0, static_cast<uint8_t>(0x80 | (code_size - 1)),
                            0,   0};
  const uint8_t descriptor[] = {',', 0, 0, 0, 0, lo, hi, 1, 0, 0};
  std::vector<uint8_t> file(std::begin(screen), std::end(screen));
  file.resize(file.size() + (size_t{3} << code_size));
  file.insert(file.end(), std::begin(descriptor), std::end(descriptor));
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(';');

  Reader reader{&file, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&reader, read_memory, &err);
  if (!g) std::abort();
  if (DGifSlurp(g) != GIF_OK || g->ImageCount != 1) std::abort();
  const SavedImage& img = g->SavedImages[0];
  if (std::memcmp(img.RasterBits, pixels.data(), pixels.size()) != 0) std::abort();
  DGifCloseFile(g, &err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int code_size = 2 + (data[0] & 7) % 7;
  const bool runs = (data[0] & 8) == 0;
  const unsigned colours = 1u << code_size;
  std::vector<uint8_t> pixels;
  for (size_t i = 2; i < size && pixels.size() < max_pixels; ++i) {
    const auto px = static_cast<uint8_t>(data[i] & (colours - 1));
    const size_t repeat = runs ? 1 + (data[i] >> code_size) : 1;
    pixels.insert(pixels.end(), repeat, px);
  }
  if (pixels.size() > max_pixels) pixels.resize(max_pixels);

  const std::vector<uint8_t> image_data = compressed(pixels, code_size, data[1]);
  check_own_decoder(image_data, pixels);
  check_giflib(image_data, pixels, code_size);
  return 0;
}
