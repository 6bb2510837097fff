// Run-length encoded TGA (types 9, 10 and 11): hand-worked packets and packets of every shape
// read as the same picture uncompressed, as depth maps (samples, depth range, rows top first
// in every storage order) and as patterns; whole runs of the program on them give the
// stereogram of the uncompressed file; damaged and cut data end with the readers' messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "input/depth_reader.h"
#include "tests/input_fixtures.h"
#include "tests/pattern_support.h"

namespace mav::test {
namespace {

const std::string scan_line = "scanning TGA input for depth ranges\n";
const std::string read_error = "ERROR: Error reading input file depth.in\n";
const std::string cut_error = "ERROR: Premature EOF reading input file: depth.in\n";

// What the depth map reader makes of a file: the exit code (-1 when every row was read), the
// console, the size, the depth range and the samples, top row first.
struct Reading {
  int code = 0;
  std::string text;
  uint16_t w = 0, h = 0;
  int32_t zmin = 0, zmax = 0;
  std::vector<uint16_t> samples;
  bool operator==(const Reading&) const = default;
};
Reading read_depth(const Bytes& file, int16_t direction = 0, int16_t adapt = 0) {
  DepthRun run(file, [&](Settings& s) {
    s.direction = direction;
    s.adapt = adapt;
  });
  Reading t;
  t.code = run.header();
  t.w = run.r.xres;
  t.h = run.r.yres;
  t.zmin = run.r.zmin;
  t.zmax = run.r.zmax;
  if (t.code == -1) t.code = run.rows(t.samples);
  t.text = run.con.text();
  return t;
}

// The run-length encoded file reads as the uncompressed one, plain and as a negative image
// with the adaptive background.
void expect_same_depths(const Bytes& rle, const Bytes& plain) {
  for (int16_t negative : {0, 1}) {
    const Reading want = read_depth(plain, negative, negative ? 4 : 0);
    ASSERT_EQ(want.code, -1) << want.text;
    EXPECT_EQ(read_depth(rle, negative, negative ? 4 : 0), want) << "negative " << negative;
  }
}

// The file with its colour map's first entry index (header bytes 3-4) set to `first`.
Bytes map_from(Bytes tga, uint16_t first) {
  tga[3] = static_cast<uint8_t>(first & 0xFF);
  tga[4] = static_cast<uint8_t>(first >> 8);
  return tga;
}

// The uncompressed picture `plain` as its run-length encoded type, its pixel data `packets`.
Bytes with_packets(TgaSpec plain, const Bytes& packets) {
  plain.type = static_cast<uint8_t>(plain.type | 8);
  plain.pixels = packets;
  return make_tga(plain);
}

// --- hand-worked packets --------------------------------------------------------------------

struct HandCase {
  const char* what;
  TgaSpec plain;  // the pixels as stored, first stored row first
  Bytes packets;  // the same pixels run-length encoded by hand
  uint16_t map_first = 0;
};

TgaSpec spec(uint8_t type, uint8_t bits, uint16_t w, uint16_t h, Bytes pixels) {
  TgaSpec t;
  t.type = type;
  t.bits = bits;
  t.width = w;
  t.height = h;
  t.pixels = std::move(pixels);
  return t;
}

std::vector<HandCase> hand_cases() {
  TgaSpec mapped = spec(1, 8, 3, 2, {5, 6, 7, 7, 7, 9});
  mapped.cmap_bits = 24;
  mapped.cmap_len = 3;
  mapped.cmap = {0, 0, 50, 0, 0, 100, 0, 0, 150};  // reds 50, 100, 150 for indices 5, 6, 7
  // 32 bits: blue, green, red, alpha; z has alpha 0.
  const Bytes a = {16, 52, 1, 255}, z = {16, 52, 1, 0}, b = {9, 200, 100, 128};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  return {
      {"grey: a run of 6 from the first row into the second, 2 raw, a run of the last row",
       spec(3, 8, 4, 3, {10, 10, 10, 10, 10, 10, 20, 21, 30, 30, 30, 30}),
       {0x85, 10, 0x01, 20, 21, 0x83, 30}},
      {"24 bits: a run of 2, a run of 3 into the second row, 1 raw",
       spec(2, 24, 3, 2, {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6, 7, 8, 9}),
       {0x81, 1, 2, 3, 0x82, 4, 5, 6, 0x00, 7, 8, 9}},
      {"16 bits: a run of 2, 4 raw across the rows",
       spec(2, 16, 3, 2, {52, 1, 52, 1, 0, 2, 0, 2, 7, 7, 8, 8}),
       {0x81, 52, 1, 0x03, 0, 2, 0, 2, 7, 7, 8, 8}},
      {"32 bits: 1 raw, a run of 3 of alpha 0 across the rows, 2 raw", spec(2, 32, 2, 3, cat({a, z, z, z, b, a})),
       cat({{0x00}, a, {0x82}, z, {0x01}, b, a})},
      {"mapped from index 5: 2 raw, a run of 3 across the rows, 1 raw past the map",
       mapped,
       {0x01, 5, 6, 0x82, 7, 0x00, 9},
       5},
  };
}

TEST(TgaRleDepth, HandWorkedPacketsReadAsTheUncompressedPicture) {
  for (const HandCase& c : hand_cases())
    for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
      SCOPED_TRACE(std::string(c.what) + ", descriptor " + std::to_string(descriptor));
      TgaSpec t = c.plain;
      t.descriptor = descriptor;
      expect_same_depths(map_from(with_packets(t, c.packets), c.map_first), map_from(make_tga(t), c.map_first));
    }
}

TEST(TgaRleDepth, HandWorkedSamples) {
  // The grey case's stored rows are 10 10 10 10 / 10 10 20 21 / 30 30 30 30; the 32-bit case's
  // a z / z z / b a, with a = red 1, green 52; z the same with alpha 0; b = red 100, green 200.
  const std::vector<HandCase> hand = hand_cases();
  auto grey = [](std::vector<uint16_t> v) {
    for (auto& s : v) s = static_cast<uint16_t>(s << 8);
    return v;
  };
  struct Case {
    const HandCase& file;
    uint8_t descriptor;
    std::vector<uint16_t> samples;
  } cases[] = {
      {hand[0], 0x20, grey({10, 10, 10, 10, 10, 10, 20, 21, 30, 30, 30, 30})},
      {hand[0], 0x00, grey({30, 30, 30, 30, 10, 10, 20, 21, 10, 10, 10, 10})},
      {hand[0], 0x10, grey({30, 30, 30, 30, 21, 20, 10, 10, 10, 10, 10, 10})},
      {hand[0], 0x30, grey({10, 10, 10, 10, 21, 20, 10, 10, 30, 30, 30, 30})},
      {hand[3], 0x20, {308, 0, 0, 0, 25800, 308}},
      {hand[3], 0x00, {25800, 308, 0, 0, 308, 0}},
      {hand[4], 0x20, {50 * 257, 100 * 257, 150 * 257, 150 * 257, 150 * 257, 0}},
  };
  for (const Case& c : cases) {
    TgaSpec t = c.file.plain;
    t.descriptor = c.descriptor;
    const Reading got = read_depth(map_from(with_packets(t, c.file.packets), c.file.map_first));
    EXPECT_EQ(got.code, -1) << got.text;
    EXPECT_EQ(got.text, scan_line);
    EXPECT_EQ(got.samples, c.samples) << c.file.what << ", descriptor " << int{c.descriptor};
  }
}

// --- packets of every shape -----------------------------------------------------------------

// w x h pixels of `bytes` bytes, stored order, in runs: a pixel repeats the one before it two
// times in three, and the second row is one pixel all along. 32-bit pixels have alpha 0 one
// time in four.
Bytes runny_pixels(size_t w, size_t h, size_t bytes, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes px, now(bytes);
  for (size_t i = 0; i < w * h; ++i) {
    const bool second_row = i / w == 1 && i % w > 0;
    if (!second_row && g() % 3 == 0) {
      for (auto& v : now) v = static_cast<uint8_t>(g());
      if (bytes == 4 && g() % 4 == 0) now[3] = 0;
    }
    px.insert(px.end(), now.begin(), now.end());
  }
  return px;
}

struct Kind {
  const char* what;
  uint8_t type, bits;
  uint8_t cmap_bits = 0;
  uint16_t cmap_len = 0, map_first = 0;
};
const Kind kinds[] = {
    {"grey", 3, 8},
    {"mapped, 100 24-bit entries from index 40", 1, 8, 24, 100, 40},
    {"mapped, 256 16-bit entries", 1, 8, 16, 256, 0},
    {"16 bits", 2, 16},
    {"24 bits", 2, 24},
    {"32 bits", 2, 32},
};

// The uncompressed file of kind k, w x h, stored in the order `descriptor` says.
Bytes plain_file(const Kind& k, uint16_t w, uint16_t h, uint8_t descriptor, uint32_t seed) {
  TgaSpec t = spec(k.type, k.bits, w, h, runny_pixels(w, h, k.bits / 8u, seed));
  t.descriptor = descriptor;
  t.cmap_bits = k.cmap_bits;
  t.cmap_len = k.cmap_len;
  t.cmap = random_pixels(size_t{k.cmap_len} * (k.cmap_bits / 8u), 256, seed + 1);
  return map_from(make_tga(t), k.map_first);
}

// Encoders: runs of 2 or more in packets of up to 128; every pixel in a run packet; raw packets
// only; packets of at most 3 pixels, runs from 3.
struct Encoding {
  size_t min_run, most;
} const encodings[] = {{2, 128}, {1, 128}, {1000, 128}, {3, 3}};

TEST(TgaRleDepth, AnyPacketsReadAsTheUncompressedPicture) {
  // 13 x 5, and rows of 5000 pixels, wider than the block the pixels are read through.
  for (const Kind& k : kinds)
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{13, 5}, {5000, 3}})
      for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
        const Bytes plain = plain_file(k, w, h, descriptor, w + descriptor);
        for (const Encoding& e : encodings) {
          SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(w) + " wide, descriptor " +
                       std::to_string(descriptor) + ", runs from " + std::to_string(e.min_run) + " in packets of " +
                       std::to_string(e.most));
          expect_same_depths(rle_tga(plain, e.min_run, e.most), plain);
        }
      }
}

// --- damaged and cut data -------------------------------------------------------------------

TEST(TgaRleDepth, DamagedAndCutDataEndTheRun) {
  const TgaSpec grey = hand_cases()[0].plain, rgb = hand_cases()[1].plain;
  TgaSpec bottom = grey;
  bottom.descriptor = 0;
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"a run past the last pixel", with_packets(grey, {0x85, 10, 0x01, 20, 21, 0x84, 30}), read_error},
      {"raw pixels past the last pixel", with_packets(grey, {0x85, 10, 0x01, 20, 21, 0x04, 1, 2, 3, 4, 5}), read_error},
      {"one run of 128 for 12 pixels", with_packets(grey, {0xFF, 10}), read_error},
      {"stored from the bottom, a run past the last pixel", with_packets(bottom, {0x85, 10, 0x01, 20, 21, 0x84, 30}),
       read_error},
      {"no pixel data", with_packets(grey, {}), cut_error},
      {"cut before a packet", with_packets(grey, {0x85, 10, 0x01, 20, 21}), cut_error},
      {"cut after a packet's first byte", with_packets(grey, {0x85, 10, 0x01, 20, 21, 0x83}), cut_error},
      {"cut inside raw pixels", with_packets(grey, {0x85, 10, 0x03, 20, 21}), cut_error},
      {"stored from the bottom, cut inside raw pixels", with_packets(bottom, {0x85, 10, 0x03, 20, 21}), cut_error},
      {"24 bits, cut inside a run's pixel", with_packets(rgb, {0x81, 1, 2, 3, 0x83, 4, 5}), cut_error},
      {"24 bits, cut inside a raw pixel", with_packets(rgb, {0x81, 1, 2, 3, 0x03, 4, 5, 6, 7}), cut_error},
  };
  for (const Case& c : cases) {
    const Reading got = read_depth(c.file);
    EXPECT_EQ(got.code, 1) << c.what;
    EXPECT_EQ(got.text, scan_line + c.message) << c.what;
    EXPECT_TRUE(got.samples.empty()) << c.what;
  }
}

TEST(TgaRleDepth, AcceptedEdges) {
  const TgaSpec grey = hand_cases()[0].plain;
  struct Case {
    const char* what;
    Bytes rle, plain;
  } cases[] = {
      {"bytes after the last packet are not read",
       with_packets(grey, {0x85, 10, 0x01, 20, 21, 0x83, 30, 0xFF, 1, 2, 3}), make_tga(grey)},
      {"one run fills the picture", with_packets(spec(3, 8, 4, 3, {}), {0x8B, 77}),
       make_tga(spec(3, 8, 4, 3, Bytes(12, 77)))},
      {"width 0", with_packets(spec(3, 8, 0, 5, {}), {}), make_tga(spec(3, 8, 0, 5, {}))},
      {"height 0, stored from the bottom",
       with_packets(
           [] {
             TgaSpec t = spec(3, 8, 5, 0, {});
             t.descriptor = 0;
             return t;
           }(),
           {}),
       make_tga(spec(3, 8, 5, 0, {}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading want = read_depth(c.plain);
    ASSERT_EQ(want.code, -1) << want.text;
    EXPECT_EQ(read_depth(c.rle), want);
  }
}

TEST(TgaRleDepth, DataCutOrDamagedAfterTheScanStopsTheRowItFallsIn) {
  // 100 x 3, rows of one run each, 1, 2 and 3 in stored order: packets at bytes 18, 20 and 22.
  // The file is shortened or changed between the scan and the rows: the rows before come out,
  // and the row that needs the missing or changed packet ends the run. A file stored from the
  // bottom delivers its last stored row first.
  const Bytes packets = {0xE3, 1, 0xE3, 2, 0xE3, 3};
  TgaSpec t = spec(3, 8, 100, 3, {});
  struct Case {
    const char* what;
    uint8_t descriptor;
    size_t keep;        // bytes of the file left
    int at = -1;        // else a byte changed ...
    uint8_t value = 0;  // ... to this
    size_t rows_delivered;
    std::string message;
  } cases[] = {
      {"top first, the second row's run cut", 0x20, 18 + 3, -1, 0, 1, cut_error},
      {"top first, the last row's packet gone", 0x20, 18 + 4, -1, 0, 2, cut_error},
      {"bottom first, the top row's packet gone", 0x00, 18 + 4, -1, 0, 0, cut_error},
      {"bottom first, only the bottom row's packet left", 0x00, 18 + 2, -1, 0, 0, cut_error},
      {"top first, the last row's run made 128 long", 0x20, 24, 22, 0xFF, 2, read_error},
      {"bottom first, the top row's run made 128 long", 0x00, 24, 22, 0xFF, 0, read_error},
  };
  for (const Case& c : cases) {
    t.descriptor = c.descriptor;
    const Bytes file = with_packets(t, packets);
    DepthRun run(file);
    ASSERT_EQ(run.header(), -1) << c.what;
    std::vector<uint16_t> whole;
    {
      DepthRun ref(file);
      ASSERT_EQ(ref.header(), -1);
      ASSERT_EQ(ref.rows(whole), -1);
    }
    std::fflush(run.f);
    ASSERT_EQ(ftruncate(fileno(run.f), static_cast<off_t>(c.keep)), 0);
    if (c.at >= 0) {
      ASSERT_EQ(pwrite(fileno(run.f), &c.value, 1, c.at), 1);
    }
    std::vector<uint16_t> samples;
    EXPECT_EQ(run.rows(samples), 1) << c.what;
    EXPECT_EQ(run.con.text(), scan_line + c.message) << c.what;
    ASSERT_EQ(samples.size(), c.rows_delivered * 100) << c.what;
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin())) << c.what;
  }
}

// --- patterns -------------------------------------------------------------------------------

struct PatternReading {
  int code = 0;
  std::string text;
  uint16_t w = 0, h = 0;
  std::vector<uint8_t> indices, palette;
  bool operator==(const PatternReading&) const = default;
};
PatternReading read_as_pattern(const Bytes& file) {
  PatternRun run(file);
  PatternReading p;
  p.code = run.read();
  p.text = run.con.text();
  p.w = run.r.pat.width;
  p.h = run.r.pat.height;
  p.indices = run.r.pat.indices;
  p.palette = run.r.pat.palette;
  return p;
}

TEST(TgaRlePattern, AnyPacketsReadAsTheUncompressedPattern) {
  // Every kind the pattern reader takes: colour-mapped (entries of 15, 16, 24 and 32 bits), true
  // colour of 15, 16, 24 and 32 bits, grey and grey with alpha; hand-worked packets too.
  struct PatternKind {
    const char* what;
    uint8_t type, bits, cmap_bits;
    uint16_t map_first;
  } const pattern_kinds[] = {
      {"mapped, 24-bit entries from index 40", 1, 8, 24, 40},
      {"mapped, 15-bit entries", 1, 8, 15, 0},
      {"mapped, 32-bit entries", 1, 8, 32, 0},
      {"15 bits", 2, 15, 0, 0},
      {"16 bits", 2, 16, 0, 0},
      {"24 bits", 2, 24, 0, 0},
      {"32 bits", 2, 32, 0, 0},
      {"grey", 3, 8, 0, 0},
      {"grey and alpha", 3, 16, 0, 0},
  };
  for (const PatternKind& k : pattern_kinds)
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{13, 5}, {300, 20}})
      for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
        TgaSpec t = spec(k.type, k.bits, w, h, runny_pixels(w, h, (k.bits + 7u) / 8u, w + k.bits));
        t.descriptor = descriptor;
        if (k.cmap_bits) {
          t.cmap_bits = k.cmap_bits;
          t.cmap_len = 256 - k.map_first;
          t.cmap = random_pixels(size_t{t.cmap_len} * ((k.cmap_bits + 7u) / 8u), 256, k.cmap_bits);
        }
        const Bytes plain = map_from(make_tga(t), k.map_first);
        const PatternReading want = read_as_pattern(plain);
        ASSERT_EQ(want.code, -1) << k.what << want.text;
        for (const Encoding& e : encodings)
          EXPECT_EQ(read_as_pattern(rle_tga(plain, e.min_run, e.most)), want)
              << k.what << ", " << w << " wide, descriptor " << int{descriptor} << ", runs from " << e.min_run
              << " in packets of " << e.most;
      }
  for (const HandCase& c : hand_cases())
    for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
      TgaSpec t = c.plain;
      t.descriptor = descriptor;
      const PatternReading want = read_as_pattern(map_from(make_tga(t), c.map_first));
      ASSERT_EQ(want.code, -1) << c.what << want.text;
      EXPECT_EQ(read_as_pattern(map_from(with_packets(t, c.packets), c.map_first)), want)
          << c.what << ", descriptor " << int{descriptor};
    }
}

TEST(TgaRlePattern, DamagedCutAndUnknown) {
  const std::string damaged = "ERROR: Error reading pattern file pattern.x\n";
  const std::string unknown = "ERROR: Pattern file, pattern.x, is not in a known format\n";
  const TgaSpec grey = hand_cases()[0].plain;
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"a run past the last pixel", with_packets(grey, {0x85, 10, 0x01, 20, 21, 0x84, 30}), damaged},
      {"raw pixels past the last pixel", with_packets(grey, {0x85, 10, 0x01, 20, 21, 0x04, 1, 2, 3, 4, 5}), damaged},
      {"cut before a packet", with_packets(grey, {0x85, 10, 0x01, 20, 21}), damaged},
      {"cut inside raw pixels", with_packets(grey, {0x85, 10, 0x03, 20, 21}), damaged},
      {"24 bits, cut inside a run's pixel", with_packets(hand_cases()[1].plain, {0x81, 1, 2, 3, 0x83, 4, 5}), damaged},
      // 30000 x 30000 takes at least 7031250 packets of 2 bytes: refused before the picture's
      // 900 MB are taken.
      {"far larger than its file", with_packets(spec(3, 8, 30000, 30000, {}), Bytes(14000, 0xFF)), damaged},
      {"grey of 24 bits", with_packets(spec(3, 24, 4, 3, {}), {0x8B, 1, 2, 3}), unknown},
      {"mapped without a map", with_packets(spec(1, 8, 4, 3, {}), {0x8B, 1}), unknown},
  };
  for (const Case& c : cases) {
    const PatternReading got = read_as_pattern(c.file);
    EXPECT_EQ(got.code, 1) << c.what;
    EXPECT_EQ(got.text, c.message) << c.what;
  }
}

// --- through the built program --------------------------------------------------------------

// Runs mav with `options` for each input, named in them by "@"; every run gives the same standard output,
// exit code 0 and the same output bytes.
void expect_same_runs(const TempDir& dir, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& options) {
  ProcResult first;
  Bytes first_bytes;
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    std::vector<std::string> args = options;
    for (std::string& a : args)
      if (const size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, in);
    const ProcResult p = run_mav(args, dir.path);
    ASSERT_EQ(p.code, 0) << p.out << p.err;
    const Bytes bytes = read_file(dir.file(options[1]));
    if (in == inputs[0]) {
      first = p;
      first_bytes = bytes;
      continue;
    }
    EXPECT_EQ(p.out, first.out);
    EXPECT_EQ(p.err, first.err);
    EXPECT_TRUE(bytes == first_bytes);
  }
}

TEST(TgaRleProgram, RunLengthEncodedFilesGiveTheUncompressedStereogram) {
  // 64 x 40 of every kind, each way of storing, twice encoded; as depth maps and as patterns.
  TempDir dir;
  write_file(dir.file("depth.tga"), make_tga(spec(3, 8, 64, 40, runny_pixels(64, 40, 1, 5))));
  for (const Kind& k : kinds)
    for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
      SCOPED_TRACE(std::string(k.what) + ", descriptor " + std::to_string(descriptor));
      const Bytes plain = plain_file(k, 64, 40, descriptor, descriptor + k.bits);
      write_file(dir.file("plain.tga"), plain);
      write_file(dir.file("rle.tga"), rle_tga(plain));
      write_file(dir.file("rle_small.tga"), rle_tga(plain, 3, 3));
      const std::vector<std::string> files = {"plain.tga", "rle.tga", "rle_small.tga"};
      expect_same_runs(dir, files, {"@", "out.gif"});
      expect_same_runs(dir, files, {"@", "out.tga", "-t", "-a3", "-n", "-b4"});
      expect_same_runs(dir, files, {"depth.tga", "out.png", "-p@"});
    }
}

TEST(TgaRleProgram, ToolFilesGiveTheUncompressedStereogram) {
  // ImageMagick and PIL write run-length encoded TGA of each kind, from the bottom and from
  // the top; each gives the stereogram of the same tool's uncompressed file. The 32-bit TGA
  // gives the stereogram of the same picture as an RGBA PNG (red x 256 + green, alpha 0
  // giving 0), its first line aside.
  TempDir dir;
  const std::string make = R"(
convert -size 83x37 gradient:black-white \( -size 30x20 xc:gray70 \) -geometry +20+8 -composite -depth 8 grey.pgm
convert -size 83x37 plasma:fractal -seed 5 -depth 8 colour.ppm 2>/dev/null || convert -size 83x37 gradient:red-blue -depth 8 colour.ppm
convert colour.ppm -colors 12 few.ppm
convert colour.ppm \( grey.pgm -threshold 40% \) -alpha off -compose copy_opacity -composite -define png:color-type=6 rgba.png
for o in BottomLeft TopLeft; do
  convert grey.pgm -orient $o -compress RLE im_grey_rle_$o.tga
  convert grey.pgm -orient $o -compress none im_grey_$o.tga
  convert colour.ppm -orient $o -compress RLE im_rgb_rle_$o.tga
  convert colour.ppm -orient $o -compress none im_rgb_$o.tga
  convert colour.ppm -orient $o -depth 5 -compress RLE im_rgb16_rle_$o.tga
  convert colour.ppm -orient $o -depth 5 -compress none im_rgb16_$o.tga
  convert few.ppm -orient $o -type Palette -compress RLE im_few_rle_$o.tga
  convert few.ppm -orient $o -type Palette -compress none im_few_$o.tga
  convert rgba.png -orient $o -compress RLE im_rgba_rle_$o.tga
  convert rgba.png -orient $o -compress none im_rgba_$o.tga
done
)";
  ProcResult made = run_shell("cd " + dir.path + " && set -e\n" + make);
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string pil = R"(
from PIL import Image
pictures = {'grey': Image.open('grey.pgm'), 'rgb': Image.open('colour.ppm'), 'rgba': Image.open('rgba.png'),
            'few': Image.open('few.ppm').convert('P', palette=Image.ADAPTIVE, colors=12)}
for name, im in pictures.items():
    for o, tag in [(-1, 'bottom'), (1, 'top')]:
        im.save(f'pil_{name}_rle_{tag}.tga', compression='tga_rle', orientation=o)
        im.save(f'pil_{name}_{tag}.tga', orientation=o)
)";
  made = run_shell("cd " + dir.path + " && '" MAV_PYTHON3 "' - <<'EOF'\n" + pil + "EOF\n");
  ASSERT_EQ(made.code, 0) << made.err;
  // The files are of the types named: 11 grey, 10 true colour (24, 16 and 32 bits), 9 mapped.
  struct Made {
    std::string name;
    uint8_t type, bits;
  } const made_files[] = {
      {"im_grey_rle_BottomLeft.tga", 11, 8}, {"im_rgb_rle_TopLeft.tga", 10, 24},  {"im_rgb16_rle_TopLeft.tga", 10, 16},
      {"im_few_rle_BottomLeft.tga", 9, 8},   {"im_rgba_rle_TopLeft.tga", 10, 32}, {"im_rgba_TopLeft.tga", 2, 32},
      {"pil_few_rle_top.tga", 9, 8},         {"pil_rgba_rle_bottom.tga", 10, 32}, {"pil_grey_rle_top.tga", 11, 8},
  };
  for (const Made& m : made_files) {
    const Bytes b = read_file(dir.file(m.name));
    ASSERT_GE(b.size(), 18u) << m.name;
    EXPECT_EQ(b[2], m.type) << m.name;
    EXPECT_EQ(b[16], m.bits) << m.name;
  }
  for (const char* tool : {"im", "pil"})
    for (const char* kind : {"grey", "rgb", "rgb16", "few", "rgba"})
      for (const char* order : {"BottomLeft", "TopLeft", "bottom", "top"}) {
        const std::string plain = std::string(tool) + "_" + kind + "_" + order + ".tga";
        const std::string rle = std::string(tool) + "_" + kind + "_rle_" + order + ".tga";
        if (!file_exists(dir.file(plain))) continue;
        SCOPED_TRACE(rle);
        expect_same_runs(dir, {plain, rle}, {"@", "out.gif"});
        expect_same_runs(dir, {plain, rle}, {"@", "out.tga", "-t", "-b4"});
        expect_same_runs(dir, {plain, rle}, {"grey.pgm", "out.png", "-p@"});
      }
  // The 32-bit files against the PNG (ImageMagick's files from the bottom show the picture upside
  // down, uncompressed too).
  for (const char* tga : {"im_rgba_TopLeft.tga", "im_rgba_rle_TopLeft.tga", "pil_rgba_bottom.tga",
                          "pil_rgba_rle_bottom.tga", "pil_rgba_rle_top.tga"}) {
    SCOPED_TRACE(tga);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"out.gif"}, std::vector<std::string>{"out.tga", "-t", "-n", "-b4"}}) {
      std::vector<std::string> args{tga}, png_args{"rgba.png"};
      args.insert(args.end(), options.begin(), options.end());
      png_args.insert(png_args.end(), options.begin(), options.end());
      const ProcResult from_png = run_mav(png_args, dir.path);
      ASSERT_EQ(from_png.code, 0) << from_png.out;
      const Bytes want = read_file(dir.file(options[0]));
      const ProcResult p = run_mav(args, dir.path);
      ASSERT_EQ(p.code, 0) << p.out;
      EXPECT_EQ(p.out.substr(0, p.out.find('\n')), "scanning TGA input for depth ranges");
      EXPECT_EQ(p.out.substr(p.out.find('\n')), from_png.out.substr(from_png.out.find('\n')));
      EXPECT_TRUE(read_file(dir.file(options[0])) == want);
    }
  }
}

TEST(TgaRleProgram, DamagedFilesEndBeforeAnyOutput) {
  TempDir dir;
  const TgaSpec grey = spec(3, 8, 40, 3, {});
  const Bytes good = with_packets(grey, {0xA7, 10, 0xA7, 20, 0xA7, 30});
  write_file(dir.file("good.tga"), good);
  write_file(dir.file("past.tga"), with_packets(grey, {0xA7, 10, 0xA7, 20, 0xA8, 30}));
  write_file(dir.file("cut.tga"), Bytes(good.begin(), good.end() - 1));
  const std::string scan = "scanning TGA input for depth ranges\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"past.tga", "out.gif"}, scan + "ERROR: Error reading input file past.tga\n"},
      {{"cut.tga", "out.gif", "-t"}, scan + "ERROR: Premature EOF reading input file: cut.tga\n"},
      {{"good.tga", "out.gif", "-ppast.tga"},
       scan + "xres: 40, yres: 3\nzmin: 2560, zmax: 7680\nERROR: Error reading pattern file past.tga\n"},
      {{"good.tga", "out.gif", "-pcut.tga"},
       scan + "xres: 40, yres: 3\nzmin: 2560, zmax: 7680\nERROR: Error reading pattern file cut.tga\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcResult p = run_mav(c.args, dir.path);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
  }
  EXPECT_EQ(run_mav({"good.tga", "out.gif"}, dir.path).code, 0);
}

TEST(TgaRleProgram, RunLengthEncodedAnd32BitFilesAreStillPictures) {
  // Not handed to the video reader: --animate finds one picture in each, as in any TGA it reads.
  TempDir dir;
  const TgaSpec rgba = spec(2, 32, 40, 3, Bytes(40 * 3 * 4, 9));
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"grey.tga", with_packets(spec(3, 8, 40, 3, {}), {0xFF, 1})},
      {"mapped.tga", with_packets(hand_cases()[4].plain, hand_cases()[4].packets)},
      {"rgb.tga", rle_tga(make_tga(spec(2, 24, 40, 3, Bytes(40 * 3 * 3, 7))))},
      {"rgba.tga", make_tga(rgba)},
      {"rgba_rle.tga", rle_tga(make_tga(rgba))},
  };
  for (const auto& f : files) {
    write_file(dir.file(f.name), f.file);
    const ProcResult p = run_mav({f.name, "out.gif", "--animate"}, dir.path);
    EXPECT_EQ(p.out, "ERROR: --animate needs frames, and " + std::string(f.name) + " holds one picture\n");
    EXPECT_EQ(p.code, 1);
  }
}

}  // namespace
}  // namespace mav::test
