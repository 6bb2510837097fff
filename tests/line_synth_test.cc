// Line synthesis: the strip algorithm's worked rows, seed rows (random dots, random colours,
// background map pixels and its early end), the two rotations, the index triangles, and
// whole rows of every algorithm at the extremes of the settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/fatal.h"
#include "common/rng.h"
#include "input/background_reader.h"
#include "tests/support.h"
#include "tests/synth_support.h"

namespace mav::test {
namespace {

// The generator's state before the step that leads to `after`.
uint32_t step_back(uint32_t after) {
  uint32_t inv = rng_mul;  // Newton's iteration for the inverse modulo 2^32
  for (int k = 0; k < 5; ++k) inv *= 2u - rng_mul * inv;
  return (after - 1u) * inv;
}
// A state whose `k`-th draw (from 0) returns 32767.
uint32_t state_giving_32767_at(int k) {
  uint32_t s = step_back(0x7FFF5A5Au);
  for (int i = 0; i < k; ++i) s = step_back(s);
  return s;
}

// A run whose algorithm copies nothing: algorithm 1 with one strip sends every partner left
// of the row, so gen_mav_line leaves the (rotated) seed row.
void setup_seed_only(RunState& r, uint16_t width) {
  r.opt.algorithm = 1;
  r.opt.stripc = 1;
  setup_run(r, width, 0, 255);
}

// ---- Algorithm 1 ------------------------------------------------------------------------

struct StripCase {
  int16_t origin;
  int16_t expand;
  const char* want;
};

TEST(StripAlgorithm, WorkedRows) {
  const StripCase cases[] = {
      {0, 0,
       "abcdededed"
       "kledkl"},
      {8, 0, "gbchghghghklghkl"},
      {8, 1, "ggghghghghhhghhh"},
  };
  const uint16_t depth[16] = {0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0};
  for (const auto& c : cases) {
    RunState r;
    r.opt.algorithm = 1;
    r.opt.stripc = 4;  // stripw 4
    r.opt.field = 2;   // w = 2
    r.opt.origin = c.origin;
    r.opt.expand = c.expand;
    setup_run(r, 16, 0, 4);
    ASSERT_EQ(r.stripw, 4);
    r.depths.assign(depth, depth + 16);
    r.odata = letters("abcdefghijklmnop");
    prepare_synth(r, 16);
    std::string seps;
    for (uint16_t d : depth) seps += std::to_string(r.synth.params->sep[d]);
    EXPECT_EQ(seps, "4444422222444444");
    strip_algorithm(params(r), row_of(r), 16);
    EXPECT_EQ(as_letters(r.odata, 16), c.want) << "origin " << c.origin << " expand " << c.expand;
  }
}

TEST(StripAlgorithm, ZeroDepthRangeRepeatsTheStrip) {
  RunState r;
  r.opt.algorithm = 1;
  r.opt.stripc = 4;
  setup_run(r, 16, 7, 7);
  r.depths.assign(16, 7);
  r.odata = letters("abcdefghijklmnop");
  prepare_synth(r, 16);
  strip_algorithm(params(r), row_of(r), 16);
  // Position 4 keeps its seed: its source 0 is never used by the right pass.
  EXPECT_EQ(as_letters(r.odata, 16), "abcdebcdebcdebcd");
}

// ---- Seed rows --------------------------------------------------------------------------

TEST(SeedRow, DensityZeroIsAllWhiteAndDrawsOncePerPixel) {
  RunState r;
  r.opt.density = 0;
  setup_seed_only(r, 37);
  srand(r.rng, 99);
  Rng copy = r.rng;
  gen_mav_line(r, 37);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(r.odata[size_t(i)], 255) << i;
  for (int i = 0; i < 37; ++i) rand(copy);
  EXPECT_EQ(r.rng.state, copy.state);
}

TEST(SeedRow, DensityHundredIsBlackButFor32767) {
  const struct {
    uint16_t width;
    int at;
  } cases[] = {{12, 5}, {45, 13}, {45, 42}, {45, 0}};
  for (const auto& c : cases) {
    RunState r;
    r.opt.density = 100;
    setup_seed_only(r, c.width);
    EXPECT_EQ(r.limit, 32767);
    r.rng.state = state_giving_32767_at(c.at);
    Rng copy = r.rng;
    gen_mav_line(r, int16_t(c.width));
    for (int i = 0; i < c.width; ++i) EXPECT_EQ(r.odata[size_t(i)], i == c.at ? 255 : 0) << i;
    for (int i = 0; i < c.width; ++i) rand(copy);
    EXPECT_EQ(r.rng.state, copy.state) << c.width;
  }
}

TEST(SeedRow, RandomDotsFollowTheLimit) {
  // Widths on each side of the vector steps (8 and 32 draws), and the generator after them.
  for (const int width : {7, 8, 15, 31, 32, 33, 40, 63, 64, 71, 200, 4000}) {
    RunState r;
    r.opt.density = 50;  // limit 16383
    setup_seed_only(r, uint16_t(width));
    srand(r.rng, 4242);
    Rng copy = r.rng;
    gen_mav_line(r, int16_t(width));
    for (int i = 0; i < width; ++i)
      ASSERT_EQ(r.odata[size_t(i)], rand(copy) >= 16383 ? 255 : 0) << width << " at " << i;
    EXPECT_EQ(r.rng.state, copy.state) << width;
  }
}

TEST(SeedRow, RandomColoursGive16OnlyFor32767) {
  RunState r;
  r.opt.color_back = 1;
  setup_seed_only(r, 64);
  r.rng.state = state_giving_32767_at(3);
  Rng copy = r.rng;
  gen_mav_line(r, 64);
  for (int i = 0; i < 64; ++i) {
    int16_t k = rand(copy);
    EXPECT_EQ(r.odata[size_t(i)], (int32_t(k) * 16) / 32767) << i;
    if (i == 3)
      EXPECT_EQ(r.odata[size_t(i)], 16);
    else
      EXPECT_LE(r.odata[size_t(i)], 15) << i;
  }
}

// A GIF87a background map: 256-colour global map, one image of the given colour indices
// (fewer than width * height when `pixels` is short), as 9-bit literal codes.
Bytes background_gif(uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels) {
  Bytes g = {'G',  'I', 'F', '8', '7', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
             0xF7, 0,   0};
  for (int i = 0; i < 256; ++i) g.insert(g.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  g.insert(g.end(),
           {',', 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0, 8});
  Bytes data;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code) {
    acc |= code << bits;
    bits += 9;
    while (bits >= 8) {
      data.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  put(256);
  for (uint8_t p : pixels) put(p);
  put(257);
  if (bits > 0) data.push_back(uint8_t(acc));
  for (size_t at = 0; at < data.size(); at += 254) {
    size_t len = std::min<size_t>(254, data.size() - at);
    g.push_back(uint8_t(len));
    g.insert(g.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + len));
  }
  g.insert(g.end(), {0, ';'});
  return g;
}

struct MapRun {
  TempDir dir;
  std::string name;
  MemConsole con;
  RunState r;
  MapRun(uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels) {
    name = dir.file("map.gif");
    write_file(name, background_gif(width, height, pixels));
    r.out = file_console(con.f);
    r.opt.map_file = 1;
    r.opt.bname = name.c_str();
    setup_seed_only(r, width);
    r.bg.bfile = std::fopen(name.c_str(), "rb");
    read_background_header(r, &r.bxres, &r.byres);
  }
  ~MapRun() {
    if (r.bg.bfile) std::fclose(r.bg.bfile);
  }
};

TEST(SeedRow, BackgroundMapPixelsAndNoRandomDraws) {
  MapRun m(5, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  m.r.rng.state = 777;
  gen_mav_line(m.r, 5);
  EXPECT_EQ(m.r.odata, (std::vector<uint8_t>{10, 20, 30, 40, 50}));
  gen_mav_line(m.r, 5);
  EXPECT_EQ(m.r.odata, (std::vector<uint8_t>{60, 70, 80, 90, 100}));
  EXPECT_EQ(m.r.rng.state, 777u);
}

TEST(SeedRow, BackgroundMapEndingInsideARowStopsTheRun) {
  MapRun m(4, 2, {1, 2, 3, 4, 5, 6});
  gen_mav_line(m.r, 4);
  try {
    gen_mav_line(m.r, 4);
    FAIL() << "no error";
  } catch (const Failure& f) {
    EXPECT_EQ(report(f, m.r.out), 1);
  }
  // No line end after the name.
  EXPECT_EQ(m.con.text(), "ERROR: Premature EOF in map file, " + m.name);
}

// ---- Rotations --------------------------------------------------------------------------

TEST(Rotation, BackgroundShiftMovesTheSeedRowRight) {
  const struct {
    int16_t shift;
    int want_from[4];  // output j shows seed position want_from[j]
  } cases[] = {
      {1, {3, 0, 1, 2}}, {4, {0, 1, 2, 3}}, {5, {3, 0, 1, 2}}, {3, {1, 2, 3, 0}}, {32767, {1, 2, 3, 0}},
  };
  for (const auto& c : cases) {
    MapRun m(4, 1, {'a', 'b', 'c', 'd'});
    m.r.opt.bshift = c.shift;
    m.r.wdata.assign(4, 0);
    gen_mav_line(m.r, 4);
    std::string want;
    for (int j : c.want_from) want += char('a' + j);
    EXPECT_EQ(as_letters(m.r.odata, 4), want) << "shift " << c.shift;
  }
}

TEST(Rotation, DepthShiftRotatesDepthsAfterTheSeedsAreDrawn) {
  const struct {
    int16_t shift;
    std::vector<uint16_t> want;
  } cases[] = {
      {1, {40, 10, 20, 30}},
      {4, {10, 20, 30, 40}},
      {6, {30, 40, 10, 20}},
      {0, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    RunState r, plain;
    r.opt.dshift = c.shift;
    setup_seed_only(r, 4);
    setup_seed_only(plain, 4);
    r.depths = plain.depths = {10, 20, 30, 40};
    srand(r.rng, 5);
    srand(plain.rng, 5);
    gen_mav_line(r, 4);
    gen_mav_line(plain, 4);
    EXPECT_EQ(r.depths, c.want) << "shift " << c.shift;
    EXPECT_EQ(r.odata, plain.odata);
    EXPECT_EQ(r.rng.state, plain.rng.state);
  }
}

// ---- Index triangles --------------------------------------------------------------------

// The runs of zeros in a row as "a-b" texts.
std::string zero_runs(const std::vector<uint8_t>& row) {
  std::string out;
  for (size_t x = 0; x < row.size(); ++x) {
    if (row[x] != 0) continue;
    size_t e = x;
    while (e + 1 < row.size() && row[e + 1] == 0) ++e;
    out += (out.empty() ? "" : " ") + std::to_string(x) + "-" + std::to_string(e);
    x = e;
  }
  return out;
}

TEST(IndexTriangles, RunsOfEveryRow) {
  const struct {
    uint16_t xres, yres;
    int16_t stripc, algorithm, dispw, line;
    const char* want;
  } cases[] = {
      {640, 480, 8, 2, 10, 0, "273-286 353-366"},
      {640, 480, 8, 2, 10, 1, "274-285 354-365"},
      {640, 480, 8, 2, 10, 6, "279-280 359-360"},
      {640, 480, 8, 2, 10, 7, ""},
      {640, 480, 1, 2, 10, 0, "0-6 633-639"},  // one strip: halves outside the row left out
      {640, 480, 8, 3, 1, 0, ""},              // stripw 800 > xres: both runs outside
      {101, 128, 3, 2, 10, 0, "32-35 65-68"},  // odd width: (101-33)/2-2, (101+33)/2-2
  };
  for (const auto& c : cases) {
    RunState r;
    r.opt.stripc = c.stripc;
    r.opt.algorithm = c.algorithm;
    r.opt.dispw = c.dispw;
    setup_run(r, c.xres, 0, 255, c.yres);
    r.odata.assign(c.xres, 9);
    add_index(r, c.line);
    EXPECT_EQ(zero_runs(r.odata), c.want) << c.xres << " " << c.stripc << " line " << c.line;
  }
}

// ---- Whole rows at the extremes ---------------------------------------------------------

// Every algorithm with extreme settings runs inside the row (the sanitizer build checks the
// accesses) and gives a row of seed colours; rows of the same seed and depths repeat, made
// again by the same run (its tables already made) and by a fresh one.
TEST(GenMavLine, ExtremeSettingsStayInsideTheRow) {
  std::mt19937 gen(7);
  const uint16_t widths[] = {1, 2, 3, 17, 640};
  const int16_t fields[] = {1, 16};
  const int16_t dispws[] = {1, 120};
  struct Range {
    int32_t zmin, zmax;
  };
  const Range ranges[] = {{0, 65535}, {300, 300}, {-20000, 65535}, {65536, 0}, {0, 10}};
  for (int16_t alg = 1; alg <= 4; ++alg)
    for (uint16_t w : widths)
      for (int16_t f : fields)
        for (int16_t dw : dispws)
          for (const Range& z : ranges)
            for (int end = 0; end < 2; ++end) {
              auto set_up = [&](RunState& r) {
                r.opt.algorithm = alg;
                r.opt.field = f;
                r.opt.dispw = dw;
                r.opt.expand = int16_t(end);
                r.opt.origin = alg == 3 ? int16_t{0} : int16_t(end ? w - 1 : 0);
                r.opt.stripc = 1;
                r.opt.bshift = int16_t(w + 1);
                r.opt.dshift = 32767;
                setup_run(r, w, z.zmin, z.zmax);
              };
              RunState r;
              set_up(r);
              std::vector<uint16_t> depths(w);
              for (auto& d : depths) d = uint16_t(gen());
              if (end) depths.assign(w, uint16_t(z.zmin));
              const uint32_t seed = gen();
              auto row_of = [&](RunState& run) {
                run.depths = depths;  // the depth rotation works in place
                run.rng.state = seed;
                gen_mav_line(run, int16_t(w));
                return run.odata;
              };
              const std::vector<uint8_t> first = row_of(r);
              for (uint8_t c : first) EXPECT_TRUE(c == 0 || c == 255);
              const std::string where = "algorithm " + std::to_string(alg) + " width " + std::to_string(w) + " field " +
                                        std::to_string(f) + " dispw " + std::to_string(dw) + " zmin " +
                                        std::to_string(z.zmin) + " end " + std::to_string(end);
              ASSERT_EQ(row_of(r), first) << where;
              RunState fresh;
              set_up(fresh);
              ASSERT_EQ(row_of(fresh), first) << where;
            }
}

}  // namespace
}  // namespace mav::test
