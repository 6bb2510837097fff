// Reveal: the accuracy of the depth read back from stereograms of a known scene (mav's own with
// every algorithm, smoothness, random colours and two patterns, and with two periods;
// pamstereogram's; both through JPEG) within its bounds; the depths through the separation
// formula and their round trip; whole runs of the program (messages, formats, the same bytes
// on any number of processors and through the library); and the inputs and options it refuses.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <functional>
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

// A picture of the given pixels as an 8-bit PGM file.
Bytes pgm(int w, int h, const std::function<int(int, int)>& grey) {
  const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.push_back(uint8_t(grey(x, y)));
  return b;
}

// A picture's pixels as colours, red * 65536 + green * 256 + blue, rows from the top.
struct Pixels {
  int width = 0, height = 0;
  std::vector<int> v;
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

// A period that changes down the picture: the top half made at -w10 (a strip of 80 pixels), the
// bottom half at -w14 (57), stacked into one picture.
TEST(RevealAccuracy, APeriodThatChangesDownThePicture) {
  const Scene whole = scene();
  const int w = whole.width, half = whole.height / 2;
  Scene top{w, half, std::vector<uint16_t>(whole.depth.begin(), whole.depth.begin() + std::ptrdiff_t(w * half))};
  Scene bottom{w, half, std::vector<uint16_t>(whole.depth.begin() + std::ptrdiff_t(w * half), whole.depth.end())};
  mav_options a = defaults(), b = defaults();
  a.format = b.format = MAV_TGA;
  b.width = 14;
  // The grey levels of the two TGA pictures (blue, green, red from the top), one PGM.
  const std::vector<uint8_t> ta = make_stereogram(top, a), tb = make_stereogram(bottom, b);
  ASSERT_EQ(ta.size(), 18 + 3 * size_t(w) * size_t(half));
  ASSERT_EQ(tb.size(), ta.size());
  const Bytes picture = pgm(w, 2 * half, [&](int x, int y) {
    const std::vector<uint8_t>& t = y < half ? ta : tb;
    return t[18 + 3 * (size_t(y % half) * size_t(w) + size_t(x))];
  });
  Truth t = mav_truth(top, a);
  const Truth tl = mav_truth(bottom, b);
  t.sep.insert(t.sep.end(), tl.sep.begin(), tl.sep.end());
  const Revealed r = reveal_picture(picture, defaults(), 0);
  ASSERT_EQ(r.status, MAV_OK) << r.message;
  const double corr = correlation_of(t, std::vector<double>(r.samples.begin(), r.samples.end()), w);
  std::printf("two periods, 80 and 57: correlation %.4f\n", corr);
  EXPECT_GE(corr, 0.99);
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

// pamstereogram's pictures of the scene, written by netpbm as 8-bit PGM: random dots, greys,
// and the dots through JPEG at quality 75.
TEST(RevealAccuracy, PamstereogramPicturesAndTheirJpegs) {
  if (!have_programs({"pamstereogram", "pamtopnm", "pamdepth"}))
    GTEST_SKIP() << "netpbm's pamstereogram is not installed";
  TempDir dir;
  write_file(dir.file("d.pgm"), scene_pgm(scene()));
  const std::string make = "pamstereogram -randomseed=1 -dpi=100 -eyesep=2.56 -depth=0.3333 ";
  ASSERT_TRUE(
      shell(make + dir.file("d.pgm") + " 2>/dev/null | pamtopnm | pamdepth 255 2>/dev/null > " + dir.file("p.pgm")));
  ASSERT_TRUE(shell(make + "-grayscale " + dir.file("d.pgm") + " 2>/dev/null | pamtopnm | pamdepth 255 2>/dev/null > " +
                    dir.file("g.pgm")));
  struct Case {
    std::string file;
    double bound;
  };
  std::vector<Case> cases = {{"p.pgm", 0.97}, {"g.pgm", 0.97}};
  if (have_programs({"cjpeg", "djpeg"})) {
    ASSERT_TRUE(shell("cjpeg -quality 75 " + dir.file("p.pgm") + " | djpeg -pnm > " + dir.file("pj.pgm")));
    cases.push_back({"pj.pgm", 0.9});
  } else {
    std::printf("cjpeg/djpeg (libjpeg-turbo-progs) are not installed: the JPEG case is left out\n");
  }
  const Truth t = pam_truth(scene());
  for (const Case& c : cases) {
    const Revealed r = reveal_picture(read_file(dir.file(c.file)), defaults(), 0);
    ASSERT_EQ(r.status, MAV_OK) << c.file << ": " << r.message;
    const double corr = correlation_of(t, std::vector<double>(r.samples.begin(), r.samples.end()), scene().width);
    std::printf("pamstereogram %s: correlation %.4f\n", c.file.c_str(), corr);
    EXPECT_GE(corr, c.bound) << c.file;
  }
}

// mav's own default picture through JPEG at quality 75.
TEST(RevealAccuracy, MavPictureThroughJpeg) {
  if (!have_programs({"cjpeg", "djpeg", "giftopnm"}))
    GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) are not installed";
  TempDir dir;
  write_file(dir.file("m.gif"), make_stereogram(scene(), defaults()));
  ASSERT_TRUE(shell("giftopnm " + dir.file("m.gif") + " | cjpeg -quality 75 | djpeg -pnm > " + dir.file("m.pnm")));
  const Revealed r = reveal_picture(read_file(dir.file("m.pnm")), defaults(), 0);
  ASSERT_EQ(r.status, MAV_OK) << r.message;
  const double corr = correlation_of(mav_truth(scene(), defaults()),
                                     std::vector<double>(r.samples.begin(), r.samples.end()), scene().width);
  std::printf("mav through JPEG q75: correlation %.4f\n", corr);
  EXPECT_GE(corr, 0.9);
}

// A stereogram made again from a revealed depth map with the same options reveals the same
// separations.
TEST(RevealRoundTrip, TheRevealedDepthMapHidesTheSameSurface) {
  const mav_options cases[] = {
      defaults(),
      with([](mav_options& o) { o.algorithm = 3, o.width = 12; }),
      with([](mav_options& o) { o.algorithm = 1, o.strips = 6; }),
      with([](mav_options& o) { o.field = 3, o.seed = 77; }),
      with([](mav_options& o) { o.algorithm = 4; }),
      with([](mav_options& o) { o.smooth = 4; }),
  };
  for (const mav_options& o : cases) {
    const std::vector<uint8_t> picture = make_stereogram(scene(), o);
    const Revealed first = reveal_picture(picture, o, 1);
    ASSERT_EQ(first.status, MAV_OK) << first.message;
    const Scene again{first.width, first.height, first.samples};
    const Revealed second = reveal_picture(make_stereogram(again, o), o, 1);
    ASSERT_EQ(second.status, MAV_OK) << second.message;
    const std::vector<double> a = formula_separations(first, o), b = formula_separations(second, o);
    const Truth t = mav_truth(scene(), o);
    // Where the first picture shows the pixel's pair: the same separation, or one step (a
    // pixel, or a sub-pixel at -q) away, as a boundary between two separations may come back a
    // column off.
    const Pixels px = gif_pixels(picture);
    size_t n = 0, same = 0, near = 0;
    const double step = 1.0 / o.smooth;
    const int w = scene().width;
    for (size_t i = 0; i < a.size(); ++i) {
      const int x = int(i % size_t(w)), y = int(i / size_t(w)), sep = int(std::lround(t.sep[i]));
      const int l = t.anchor_right ? x - sep : x - (sep >> 1), r = l + sep;
      if (l - 3 < 0 || r + 3 >= w) continue;
      bool shown = true;
      for (int k = -3; k <= 3 && shown; ++k) shown = px(l + k, y) == px(r + k, y);
      if (!shown) continue;
      ++n;
      same += std::abs(a[i] - b[i]) < 1e-9;
      near += std::abs(a[i] - b[i]) <= step + 1e-9;
    }
    std::printf("round trip -a%d -w%d -f%d -q%d: %.1f %% the same, %.2f %% within a step\n", o.algorithm, o.width,
                o.field, o.smooth, 100.0 * double(same) / double(n), 100.0 * double(near) / double(n));
    EXPECT_GE(double(same) / double(n), 0.95) << "-a" << o.algorithm << " -q" << o.smooth;
    EXPECT_GE(double(near) / double(n), 0.99) << "-a" << o.algorithm << " -q" << o.smooth;
  }
}

// The console of a whole reveal of a picture of `rows` rows from `name`.
std::string reveal_console(const std::string& name, int rows) {
  std::string s = "Revealing depth map from " + name + "\n";
  for (int y = 0; y < rows; ++y) s += "Line: " + std::to_string(y) + "  \r";
  return s + "\n";
}

// The program's runs: its console, the three formats (read back by libspng, by a TGA header
// and by giflib), the same file on one processor and on four and through the library, and
// the depths' round trip through the 8-bit formats.
TEST(RevealRuns, TheProgramWritesEachFormat) {
  TempDir dir;
  const Scene small = reveal_scene(320, 200);
  const std::vector<uint8_t> picture = make_stereogram(small, defaults());
  write_file(dir.file("s.gif"), picture);
  for (const char* out : {"d.png", "d.gif", "d.tga"}) {
    std::vector<std::string> args = {"s.gif", out, "--reveal"};
    if (std::string(out).ends_with(".tga")) args.push_back("-t");
    const ProcResult p = run_mav(args, dir.path);
    EXPECT_EQ(p.code, 0) << out << p.out;
    EXPECT_EQ(p.out, reveal_console("s.gif", small.height)) << out;
    EXPECT_EQ(p.err, "");
  }
  // PNG: 16-bit grey, larger nearer: the card (the nearest samples) brighter than the floor.
  const Bytes png = read_file(dir.file("d.png"));
  spng_ctx* ctx = spng_ctx_new(0);
  ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  EXPECT_EQ(ihdr.bit_depth, 16);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
  EXPECT_EQ(int(ihdr.width), small.width);
  std::vector<uint16_t> samples(size_t(small.width) * size_t(small.height));
  ASSERT_EQ(spng_decode_image(ctx, samples.data(), samples.size() * 2, SPNG_FMT_PNG, 0), 0);
  spng_ctx_free(ctx);
  auto at = [&](int x, int y) { return samples[size_t(y) * size_t(small.width) + size_t(x)]; };
  EXPECT_GT(at(250, 60), at(250, 180) + 20000);  // the card before the floor
  // TGA: type 3, 8 bits, from the top, the PNG's high bytes; GIF: the same greys.
  const Bytes tga = read_file(dir.file("d.tga"));
  ASSERT_EQ(tga.size(), 18 + samples.size());
  EXPECT_EQ(tga[2], 3);
  EXPECT_EQ(tga[16], 8);
  EXPECT_EQ(tga[17], 0x20);
  const Pixels gif = gif_pixels(read_file(dir.file("d.gif")));
  ASSERT_EQ(gif.v.size(), samples.size());
  // The 8-bit files scale onto 0 to 255 as the PNG onto 0 to 65535 (rounded on their own).
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(gif.v[i], tga[18 + i] * 0x010101) << i;
    ASSERT_LE(std::abs(tga[18 + i] * 257 - int(samples[i])), 257) << i;
  }
  // One processor and four, and the library to memory: the same bytes.
  const ProcResult one =
      run_shell("cd '" + dir.path + "' && taskset -c 0 '" + mav_argv({})[0] + "' s.gif one.png --reveal");
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(read_file(dir.file("one.png")), png);
  mav_options o = defaults();
  o.format = MAV_PNG;
  mav_run* run = mav_run_new(&o);
  mav_set_depth_memory(run, picture.data(), picture.size(), "s.gif");
  mav_set_output_memory(run);
  ASSERT_EQ(mav_reveal(run, nullptr), MAV_OK) << mav_error_message(run);
  size_t n = 0;
  const unsigned char* bytes = mav_output(run, &n);
  EXPECT_EQ(Bytes(bytes, bytes + n), png);
  int w = -1, h = -1;
  EXPECT_EQ(mav_revealed(run, &w, &h), nullptr);  // samples only without an output
  mav_run_free(run);
}

// Depths through the formula written as 8-bit files read back as the same separations.
TEST(RevealRuns, DepthsInEightBitFilesKeepTheirSeparations) {
  TempDir dir;
  const mav_options o = defaults();
  write_file(dir.file("s.gif"), make_stereogram(scene(), o));
  for (const char* out : {"d.gif", "d.tga"}) {
    std::vector<std::string> args = {"s.gif", out, "--reveal", "-w10", "-f2"};
    if (std::string(out).ends_with(".tga")) args.push_back("-t");
    ASSERT_EQ(run_mav(args, dir.path).code, 0) << out;
    // The revealed file as a depth map, read by the program itself.
    mav_run* run = mav_run_new(&o);
    mav_set_depth_file(run, dir.file(out).c_str());
    const unsigned short* d = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(mav_read_depth(run, &d, &w, &h), MAV_OK);
    const Revealed as_read{MAV_OK, "", w, h, std::vector<uint16_t>(d, d + size_t(w) * size_t(h))};
    mav_run_free(run);
    const std::vector<double> got = formula_separations(as_read, o);
    const Truth t = mav_truth(scene(), o);
    size_t n = 0, same = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (inside(t, int(i % size_t(w)), w)) ++n, same += got[i] == t.sep[i];
    EXPECT_GE(double(same) / double(n), 0.95) << out;
  }
}

struct Refusal {
  std::vector<std::string> args;
  std::string out;
};

// What the program refuses, each with one line, exit code 1.
TEST(RevealRuns, RefusedInputsAndOptions) {
  TempDir dir;
  write_file(dir.file("s.gif"), make_stereogram(reveal_scene(320, 200), defaults()));
  const Bytes gif = read_file(dir.file("s.gif"));
  write_file(dir.file("cut.gif"), Bytes(gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() / 2)));
  const std::vector<uint8_t> png = [] {
    mav_options o = defaults();
    o.format = MAV_PNG;
    return make_stereogram(reveal_scene(320, 200), o);
  }();
  write_file(dir.file("cut.png"), Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() - 40)));
  write_file(dir.file("text.txt"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  write_file(dir.file("one.pgm"), pgm(1, 40, [](int, int y) { return y * 5; }));
  write_file(dir.file("flat.pgm"), pgm(200, 100, [](int, int) { return 128; }));
  uint32_t state = 7;
  write_file(dir.file("noise.pgm"),
             pgm(320, 200, [&](int, int) { return (state = state * 1103515245u + 12345u) >> 31 ? 255 : 0; }));
  // A flat stereogram 120 pixels wide whose strip is 75 (-w2): it repeats only 1.6 times.
  mav_options narrow = defaults();
  narrow.width = 2;
  write_file(dir.file("narrow.gif"), make_stereogram(Scene{120, 100, std::vector<uint16_t>(12000, 500)}, narrow));
  write_file(dir.file("tile.gif"), read_file(examples + "tile.gif"));
  const std::string reveal = "Revealing depth map from ";
  const Refusal cases[] = {
      {{"one.pgm", "d.png", "--reveal"}, reveal + "one.pgm\nERROR: No repeating pattern found in one.pgm\n"},
      {{"narrow.gif", "d.png", "--reveal"}, reveal + "narrow.gif\nERROR: No repeating pattern found in narrow.gif\n"},
      {{"flat.pgm", "d.png", "--reveal"}, reveal + "flat.pgm\nERROR: No repeating pattern found in flat.pgm\n"},
      {{"noise.pgm", "d.png", "--reveal"}, reveal + "noise.pgm\nERROR: No repeating pattern found in noise.pgm\n"},
      {{"cut.gif", "d.png", "--reveal"}, reveal + "cut.gif\nERROR: Error reading input file cut.gif\n"},
      {{"cut.png", "d.png", "--reveal"}, reveal + "cut.png\nERROR: Error reading input file cut.png\n"},
      {{"text.txt", "d.png", "--reveal"}, reveal + "text.txt\nERROR: Input file, text.txt, is not in a known format\n"},
      {{"none.gif", "d.png", "--reveal"}, "ERROR: Cannot open input file \"none.gif\"."},
      {{"s.gif", "s.gif", "--reveal"}, reveal + "s.gif\nERROR: Output file \"s.gif\" is also an input file\n"},
      {{"s.gif", "d.png", "--reveal", "--period=3"}, "ERROR: Period value, 3, is out of range\n"},
      {{"s.gif", "d.png", "--reveal", "--period=40000"}, "ERROR: Period value, -25536, is out of range\n"},
      {{"s.gif", "d.png", "--reveal", "--period=161"}, reveal + "s.gif\nERROR: Period value, 161, is out of range\n"},
      {{"s.gif", "d.png", "--reveal", "--period"}, "ERROR: Missing period value\n"},
      {{"s.gif", "d.png", "--reveal", "--period="}, "ERROR: Missing period value\n"},
      {{"s.gif", "d.png", "--period=40"}, "ERROR: The period (--period) is only for --reveal\n"},
      {{"s.gif", "d.png", "--reveal=yes"}, "ERROR: Unknown option: --reveal=yes\n"},
      {{"s.gif", "d.png", "--revea"}, "ERROR: Unknown option: --revea\n"},
      {{"s.gif", "d.png", "--reveal", "-ptile.gif"}, "ERROR: Tiled pattern file cannot be used with --reveal\n"},
      {{"s.gif", "d.png", "--reveal", "-mtile.gif"}, "ERROR: Background map file cannot be used with --reveal\n"},
      {{"s.gif", "d.png", "--reveal", "-c"}, "ERROR: Random color cannot be used with --reveal\n"},
      {{"s.gif", "d.png", "--reveal", "-v"}, "ERROR: Video display is not available with --reveal\n"},
      {{"s.gif", "d.png", "--reveal", "-t"}, "ERROR: TGA output (-t) cannot be written to a .png file\n"},
  };
  for (const Refusal& c : cases) {
    const ProcResult p = run_mav(c.args, dir.path);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(p.code, 1) << line;
    EXPECT_EQ(p.out, c.out) << line;
    EXPECT_EQ(p.err, "") << line;
  }
  EXPECT_FALSE(file_exists(dir.file("d.png")));
  EXPECT_EQ(read_file(dir.file("s.gif")), gif);  // never truncated
}

// The library: the same reveal as a call, its messages and progress through the callbacks in
// order, its samples, its failures as values, and a stop from a callback.
struct Heard {
  std::string messages;
  std::vector<int> progress;
  int started = 0, rows = 0, stop_at = -1;
};

TEST(RevealLibrary, CallbacksSamplesAndFailures) {
  const std::vector<uint8_t> picture = make_stereogram(reveal_scene(320, 200), defaults());
  mav_callbacks cb{};
  cb.message = [](void* u, const char* t, size_t n) { static_cast<Heard*>(u)->messages.append(t, n); };
  cb.start = [](void* u, int w, int h) { return static_cast<Heard*>(u)->started = w * 1000 + h, 0; };
  cb.progress = [](void* u, int row, int) {
    auto* h = static_cast<Heard*>(u);
    h->progress.push_back(row);
    return row == h->stop_at ? 1 : 0;
  };
  cb.row = [](void* u, const mav_row* r) {
    return static_cast<Heard*>(u)->rows += r->y == static_cast<Heard*>(u)->rows, 0;
  };
  {
    Heard heard;
    cb.user = &heard;
    mav_run* run = mav_run_new(nullptr);
    mav_set_depth_memory(run, picture.data(), picture.size(), "s.gif");
    mav_set_callbacks(run, &cb);
    ASSERT_EQ(mav_reveal(run, nullptr), MAV_OK) << mav_error_message(run);
    EXPECT_EQ(heard.messages, "Revealing depth map from s.gif\n");
    EXPECT_EQ(heard.started, 320 * 1000 + 200);
    ASSERT_EQ(heard.progress.size(), 201u);
    for (int y = 0; y <= 200; ++y) EXPECT_EQ(heard.progress[size_t(y)], y);
    EXPECT_EQ(heard.rows, 200);
    int w = 0, h = 0;
    const unsigned short* s = mav_revealed(run, &w, &h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(mav_reveal(run, nullptr), MAV_ERROR_USAGE);  // a run is made once
    mav_run_free(run);
  }
  {
    Heard heard;
    heard.stop_at = 50;
    cb.user = &heard;
    mav_run* run = mav_run_new(nullptr);
    mav_set_depth_memory(run, picture.data(), picture.size(), "s.gif");
    mav_set_callbacks(run, &cb);
    EXPECT_EQ(mav_reveal(run, nullptr), MAV_ERROR_CANCELLED);
    EXPECT_STREQ(mav_error_message(run), "Program terminated by user\n");
    EXPECT_EQ(heard.progress.back(), 50);
    mav_run_free(run);
  }
  struct Failing {
    void (*set)(mav_run*);
    mav_status status;
    const char* message;
  };
  static const std::vector<uint8_t> flat = pgm(100, 50, [](int, int) { return 9; });
  static const std::vector<uint8_t>& good = picture;
  static const std::string tile = examples + "tile.gif";
  const Failing failing[] = {
      {[](mav_run* r) { mav_set_depth_memory(r, flat.data(), flat.size(), "flat"); }, MAV_ERROR_INPUT,
       "No repeating pattern found in flat\n"},
      {[](mav_run* r) {
         mav_set_depth_memory(r, good.data(), good.size(), "s.gif");
         mav_set_pattern_file(r, tile.c_str());
       },
       MAV_ERROR_OPTIONS, "Tiled pattern file cannot be used with --reveal\n"},
      {[](mav_run*) {}, MAV_ERROR_USAGE, "No depth map given\n"},
  };
  for (const Failing& f : failing) {
    mav_run* run = mav_run_new(nullptr);
    f.set(run);
    EXPECT_EQ(mav_reveal(run, nullptr), f.status);
    EXPECT_STREQ(mav_error_message(run), f.message);
    int w = 1, h = 1;
    EXPECT_EQ(mav_revealed(run, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    mav_run_free(run);
  }
  mav_reveal_options q;
  mav_reveal_options_init(&q);
  q.period = 2;
  mav_run* run = mav_run_new(nullptr);
  mav_set_depth_memory(run, picture.data(), picture.size(), "s.gif");
  EXPECT_EQ(mav_reveal(run, &q), MAV_ERROR_OPTIONS);
  EXPECT_STREQ(mav_error_message(run), "Period value, 2, is out of range\n");
  mav_run_free(run);
}

}  // namespace
}  // namespace mav::test
