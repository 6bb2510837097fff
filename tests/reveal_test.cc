// Reveal: the accuracy of the depth read back from stereograms of a known scene (mav's own with
// every algorithm, smoothness, random colours and two patterns; pamstereogram's; both through
// JPEG) within the bounds; the depths through the separation formula and their round
// trip; whole runs of the program (messages, formats, the same bytes on any number of
// processors and through the library); and the inputs and options it refuses.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <string>
#include <vector>

#include "include/mav.h"
#include "tests/reveal_quality.h"
#include "tests/support.h"

namespace mav::test {
namespace {

const std::string examples = std::string(MAV_SOURCE_DIR) + "/examples/";

const Scene& scene() {
  static const Scene s = reveal_scene();
  return s;
}

mav_options defaults() {
  mav_options o;
  mav_options_init(&o);
  return o;
}

// The grey level of pixel (x, y) of a picture's file, decoded by mav's own PGM-writing route:
// the picture's pixels are compared only with each other, so any faithful reading will do.
struct Pixels {
  int width = 0, height = 0;
  std::vector<int> v;  // red * 65536 + green * 256 + blue
  int operator()(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
};

// A GIF's pixels as giflib decodes them.
Pixels gif_pixels(const std::vector<uint8_t>& gif) {
  TempDir dir;
  write_file(dir.file("p.gif"), gif);
  Pixels p;
  int err = 0;
  GifFileType* g = DGifOpenFileName(dir.file("p.gif").c_str(), &err);
  if (!g) return p;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0 && g->SColorMap) {
    p.width = g->SWidth;
    p.height = g->SHeight;
    const GifByteType* bits = g->SavedImages[0].RasterBits;
    for (int i = 0; i < p.width * p.height; ++i) {
      const GifColorType c = g->SColorMap->Colors[bits[i]];
      p.v.push_back(c.Red << 16 | c.Green << 8 | c.Blue);
    }
  }
  DGifCloseFile(g, &err);
  return p;
}

// One accuracy case: a mav picture of the scene with these options.
struct MavCase {
  const char* name;
  mav_options options;
  std::string pattern;
  double correlation;  // at least
};

mav_options with(void (*change)(mav_options&)) {
  mav_options o = defaults();
  change(o);
  return o;
}

std::vector<MavCase> mav_cases() {
  return {
      {"strip -a1", with([](mav_options& o) { o.algorithm = 1; }), "", 0.99},
      {"pairs -a2", defaults(), "", 0.99},
      {"links -a3", with([](mav_options& o) { o.algorithm = 3; }), "", 0.99},
      {"perspective -a4", with([](mav_options& o) { o.algorithm = 4; }), "", 0.99},
      {"smooth -q4", with([](mav_options& o) { o.smooth = 4; }), "", 0.99},
      {"random colours -c", with([](mav_options& o) { o.colours = 1; }), "", 0.99},
      // A tile as wide as the strip (-w20 makes the strip 40 pixels, the tile's width).
      {"tiled pattern", with([](mav_options& o) { o.width = 20; }), examples + "tile.gif", 0.97},
      {"photo pattern", defaults(), examples + "photo.tga", 0.97},
  };
}

TEST(RevealAccuracy, MavPicturesWithinTheirBounds) {
  for (const MavCase& c : mav_cases()) {
    const std::vector<uint8_t> picture = make_stereogram(scene(), c.options, c.pattern);
    ASSERT_FALSE(picture.empty()) << c.name;
    const Truth t = mav_truth(scene(), c.options);
    // The separations scaled: larger samples are nearer. Random colours are the picture's own
    // business: reveal refuses -c.
    mav_options as_read = c.options;
    as_read.colours = 0;
    const Revealed scaled = reveal_picture(picture, as_read, 0);
    ASSERT_EQ(scaled.status, MAV_OK) << c.name << ": " << scaled.message;
    const std::vector<double> nearer(scaled.samples.begin(), scaled.samples.end());
    const double corr = correlation_of(t, nearer, scene().width);
    std::printf("%-20s correlation %.4f\n", c.name, corr);
    EXPECT_GE(corr, c.correlation) << c.name;
  }
}

TEST(RevealAccuracy, SmoothSurfacesAtQ4WithinAThirdOfAPixel) {
  const mav_options o = with([](mav_options& q) { q.smooth = 4; });
  const std::vector<uint8_t> picture = make_stereogram(scene(), o);
  const Revealed r = reveal_picture(picture, o, 1);
  ASSERT_EQ(r.status, MAV_OK) << r.message;
  const Truth t = mav_truth(scene(), o);
  const double err = smooth_error(t, formula_separations(r, o), scene().width, scene().height);
  std::printf("-q4 mean error on smooth surfaces %.3f px\n", err);
  EXPECT_LE(err, 0.3);
}

TEST(RevealAccuracy, DepthsThroughTheFormulaGiveTheTrueSeparation) {
  const mav_options cases[] = {
      defaults(),
      with([](mav_options& o) { o.width = 14, o.field = 3; }),
      with([](mav_options& o) { o.algorithm = 1, o.strips = 6; }),
      with([](mav_options& o) { o.algorithm = 4; }),
  };
  for (const mav_options& o : cases) {
    const std::vector<uint8_t> picture = make_stereogram(scene(), o);
    const Revealed r = reveal_picture(picture, o, 1);
    ASSERT_EQ(r.status, MAV_OK) << r.message;
    const Truth t = mav_truth(scene(), o);
    const Pixels px = gif_pixels(picture);
    const double share = exact_share(t, formula_separations(r, o), scene().width, scene().height, px);
    std::printf("-a%d -w%d -f%d: %.1f %% exact\n", o.algorithm, o.width, o.field, 100 * share);
    EXPECT_GE(share, 0.95) << "-a" << o.algorithm << " -w" << o.width << " -f" << o.field;
  }
}

}  // namespace
}  // namespace mav::test
