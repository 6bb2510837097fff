// The reference point of the whole-run benchmark: giflib encoding a W x H image of random 0/255
// pixels with a 256-entry colour map, row by row (EGifPutLine), timed in-process. With --mav it
// encodes the same pixels with the program's GIF writer instead, for the size comparison.
//   giflib_encode_bench [--mav] [-w WIDTH] [-h HEIGHT] OUT.gif
// Prints one line: "<encoder> <width>x<height> <seconds> s <Mpx/s> Mpx/s <bytes> bytes".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "output/gif_writer.h"
#include "run_state.h"

#ifdef MAV_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

// The same pixels for both encoders: xorshift32 bits, one per pixel, from a fixed seed.
struct Dots {
  uint32_t state = 2463534242u;
  void row(uint8_t* p, int w) {
    for (int x = 0; x < w; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      p[x] = (state >> 7) & 1 ? 255 : 0;
    }
  }
};

// The rows handed to the program's writer: a row source whose rows are made into its buffer.
Dots mav_dots;
const uint8_t* dot_row(mav::RunState&, mav::RowSource& s, int16_t) {
  mav_dots.row(s.buffer.data(), static_cast<int>(s.buffer.size()));
  return s.buffer.data();
}

#ifdef MAV_HAVE_GIFLIB
bool giflib_encode(const char* path, int w, int h) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(path, false, &err);
  if (!g) return false;
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) map->Colors[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  bool ok =
      EGifPutScreenDesc(g, w, h, 8, 0, map) == GIF_OK && EGifPutImageDesc(g, 0, 0, w, h, false, nullptr) == GIF_OK;
  GifFreeMapObject(map);
  Dots dots;
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int y = 0; ok && y < h; ++y) {
    dots.row(row.data(), w);
    ok = EGifPutLine(g, row.data(), w) == GIF_OK;
  }
  return EGifCloseFile(g, &err) == GIF_OK && ok;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool mav_writer = false;
  int w = 4000, h = 3000;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mav"))
      mav_writer = true;
    else if (!std::strcmp(argv[i], "-w") && i + 1 < argc)
      w = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-h") && i + 1 < argc)
      h = std::atoi(argv[++i]);
    else
      out = argv[i];
  }
  if (!out || w < 1 || h < 1 || w > 32767 || h > 32767) {
    std::fprintf(stderr, "usage: giflib_encode_bench [--mav] [-w WIDTH] [-h HEIGHT] OUT.gif\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = true;
  if (mav_writer) {
    auto r = std::make_unique<mav::RunState>();
    for (size_t i = 0; i < 768; ++i) r->palette[i] = static_cast<uint8_t>(i / 3);
    mav::RowSource rows;
    rows.width = static_cast<int16_t>(w);
    rows.height = static_cast<int16_t>(h);
    rows.make = dot_row;
    rows.buffer.assign(static_cast<size_t>(w), 0);
    try {
      mav::GIFEncode(*r, out, 0, 0, 8, r->palette.data(), rows);
    } catch (const mav::Failure&) {
      ok = false;
    }
  } else {
#ifdef MAV_HAVE_GIFLIB
    ok = giflib_encode(out, w, h);
#else
    std::fprintf(stderr, "built without giflib\n");
    return 2;
#endif
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  std::FILE* f = std::fopen(out, "rb");
  long bytes = -1;
  if (f && std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
  if (f) std::fclose(f);
  std::printf("%s %dx%d %.4f s %.1f Mpx/s %ld bytes\n", mav_writer ? "mav" : "giflib", w, h, s, double(w) * h / s / 1e6,
              bytes);
  return 0;
}
