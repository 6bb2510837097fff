// The pattern quantizer against Debian's pngquant (--speed 8, its default dithering) on three
// 1920 x 1080 photo-like pictures, smooth, noisy and flat: each program's mean squared error
// per pixel against the original and their ratio (goal: at most 1.05), then the time to read
// each picture as a pattern from its PNG file, quantized and dithered (median of 9, on one core;
// goal: at most 0.25 s).
//
// Usage: build/bench/quantize_bench   (pins itself to the first processor it may run on)
#include <sched.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "input/pattern_reader.h"
#include "input/quantize.h"
#include "run_state.h"
#include "tests/quantize_pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool write_png(const std::string& path, const Bytes& rgb, uint32_t w, uint32_t h) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  const bool ok = f && spng_set_png_file(ctx, f) == 0 && spng_set_ihdr(ctx, &ihdr) == 0 &&
                  spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
  spng_ctx_free(ctx);
  if (f) std::fclose(f);
  return ok;
}

Bytes read_png(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  spng_ctx* ctx = spng_ctx_new(0);
  size_t size = 0;
  Bytes out;
  if (spng_set_png_file(ctx, f) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
    out.resize(size);
    if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0) != 0) out.clear();
  }
  spng_ctx_free(ctx);
  std::fclose(f);
  return out;
}

// The pattern reader on a file, as a run reads its -p pattern; false when it fails.
bool read_pattern_file(const std::string& path, mav::Pattern& out) {
  mav::RunState r;
  r.opt.pname = path.c_str();
  r.opt.pattern_file = 1;
  r.pat.pfile = std::fopen(path.c_str(), "rb");
  if (!r.pat.pfile) return false;
  bool ok = true;
  try {
    mav::read_pattern(r);
  } catch (const mav::Failure&) {
    ok = false;
  }
  std::fclose(r.pat.pfile);
  r.pat.pfile = nullptr;
  out = std::move(r.pat);
  return ok;
}

// Runs on the first processor of those it may use.
void pin_to_one_processor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

}  // namespace

int main() {
  using namespace mav::test;
  pin_to_one_processor();
  char folder[] = "/tmp/mav-quantize-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder;
  const int w = 1920, h = 1080;
  int missed = 0;
  double slowest = 0;
  std::printf("%-7s %8s %10s %10s %7s %s\n", "picture", "colours", "mav", "pngquant", "ratio", "(mean squared error)");
  std::vector<std::pair<std::string, double>> times;
  for (Picture kind : {Picture::smooth, Picture::noisy, Picture::flat}) {
    const std::string name = picture_name(kind), png = dir + "/" + name + ".png", theirs = dir + "/" + name + "-pq.png";
    const Bytes rgb = make_picture(kind, w, h);
    if (!write_png(png, rgb, w, h)) return 1;
    const std::string cmd = "pngquant --speed 8 --force --output " + theirs + " " + png;
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "quantize_bench: %s failed (Debian package pngquant)\n", cmd.c_str());
      return 1;
    }
    const Bytes reference = read_png(theirs);

    mav::Pattern p;
    if (!read_pattern_file(png, p)) return 1;
    // The pattern reader's result is the quantizer's on the same pixels.
    Bytes palette, indices;
    mav::quantize(rgb.data(), w, h, 256, palette, indices);
    if (palette != p.palette || indices != p.indices) {
      std::fprintf(stderr, "quantize_bench: the pattern reader and the quantizer disagree on %s\n", name.c_str());
      return 1;
    }
    Bytes ours;
    for (uint8_t k : p.indices) ours.insert(ours.end(), p.palette.begin() + 3 * k, p.palette.begin() + 3 * k + 3);
    const double mine = mean_squared_error(rgb, ours), pq = mean_squared_error(rgb, reference);
    const bool met = mine <= 1.05 * pq;
    missed += !met;
    std::printf("%-7s %8zu %10.2f %10.2f %7.3f %s\n", name.c_str(), p.palette.size() / 3, mine, pq, mine / pq,
                met ? "met" : "missed");

    std::vector<double> t;
    for (int i = 0; i < 9; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!read_pattern_file(png, p)) return 1;
      t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    times.emplace_back(name, t[4]);
    slowest = std::max(slowest, t[4]);
  }
  std::printf("read from PNG, quantized and dithered, one core, median of 9:");
  for (const auto& [name, t] : times) std::printf(" %s %.3f s", name.c_str(), t);
  const bool fast = slowest <= 0.25;
  missed += !fast;
  std::printf(" (goal <= 0.25 s: %s)\n", fast ? "met" : "missed");
  if (std::system(("rm -rf " + dir).c_str()) != 0) return 1;
  return missed == 0 ? 0 : 1;
}
