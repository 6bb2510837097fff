// PNG depth maps: files of every colour type and bit depth written by ImageMagick, netpbm and
// PIL, read as the samples that those tools' own readings give; transparency, an index beyond
// the palette, interlaced files, and every damaged file refused with libspng's reason; and the
// end of the file, read to the end marker and the zlib stream's checksum by the depth map and
// pattern readers alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/depth_reader.h"
#include "tests/input_fixtures.h"
#include "tests/pattern_support.h"
#include "tests/png_fixtures.h"

namespace mav::test {
namespace {

// The sample each pixel gives, from a reading and the file's colour type and bit depth.
uint16_t table_sample(const Ihdr& h, const Rgba16& p) {
  if (p.a == 0) return 0;
  switch (h.type) {
    case 0:
    case 4:
      return h.depth == 16 ? p.r : static_cast<uint16_t>((p.r / 257) << 8);
    case 2:
    case 6:
      return h.depth == 16 ? p.r : static_cast<uint16_t>((p.r / 257) << 8 | p.g / 257);
    default:
      return p.r;  // the palette entry's red in both bytes
  }
}

std::vector<uint16_t> table_samples(const Ihdr& h, const Reading& reading, bool negative) {
  std::vector<uint16_t> v;
  for (const Rgba16& p : reading.px) {
    uint16_t s = table_sample(h, p);
    v.push_back(negative ? static_cast<uint16_t>(65535 - s) : s);
  }
  return v;
}

std::string hex_colour(const std::vector<uint16_t>& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgb:%02x/%02x/%02x", c[0], c.size() > 1 ? c[1] : c[0], c.size() > 2 ? c[2] : c[0]);
  return buf;
}

class PngReaderTools : public ToolFiles {
 protected:
  std::vector<std::vector<uint16_t>> few16_palette, grey8_levels, colour8_palette;
  void SetUp() override {
    write_source(dir.file("grey16.pgm"), random_source(13, 7, 1, 65535, 0, 1));
    write_source(dir.file("grey8.pgm"), random_source(13, 7, 1, 255, 40, 2, &grey8_levels));
    write_source(dir.file("grey4.pgm"), random_source(13, 7, 1, 15, 0, 3));
    write_source(dir.file("grey2.pgm"), random_source(11, 5, 1, 3, 0, 4));
    write_source(dir.file("grey1.pgm"), random_source(19, 3, 1, 1, 0, 5));
    write_source(dir.file("colour16.ppm"), random_source(11, 6, 3, 65535, 0, 6));
    write_source(dir.file("colour8.ppm"), random_source(17, 19, 3, 255, 300, 7, &colour8_palette));
    write_source(dir.file("few200.ppm"), random_source(17, 15, 3, 255, 200, 8));
    write_source(dir.file("few16.ppm"), random_source(13, 9, 3, 255, 16, 9, &few16_palette));
    write_source(dir.file("galpha16.pam"), random_source(9, 8, 2, 65535, 0, 12));
    write_source(dir.file("galpha8.pam"), random_source(9, 8, 2, 255, 0, 13));
    write_source(dir.file("alpha16.pam"), random_source(9, 8, 4, 65535, 0, 14));
    write_source(dir.file("alpha8.pam"), random_source(9, 8, 4, 255, 0, 15));
  }
};

// PIL writes its own pictures: every mode it stores as PNG, palettes of 2, 16 and 256 entries
// with transparency, grey and true colour with a transparent colour.
const char* pil_writer = R"(
import random
from PIL import Image
random.seed(7)
def pic(mode, size, values):
    im = Image.new(mode, size)
    im.putdata([values() for _ in range(size[0] * size[1])])
    return im
def rgb(): return (random.randrange(256), random.randrange(256), random.randrange(256))
pic('1', (21, 4), lambda: random.randrange(2) * 255).save('pil_1.png')
pic('L', (13, 6), lambda: random.randrange(256)).save('pil_L.png')
pic('L', (13, 6), lambda: random.choice([3, 90, 200])).save('pil_L_trns.png', transparency=90)
pic('LA', (9, 7), lambda: (random.randrange(256), random.choice([0, 255, 77]))).save('pil_LA.png')
pic('RGB', (11, 5), rgb).save('pil_RGB.png')
pic('RGB', (11, 5), lambda: random.choice([(1, 2, 3), (9, 8, 7), (200, 100, 50)])).save('pil_RGB_trns.png', transparency=(9, 8, 7))
pic('RGBA', (9, 7), lambda: rgb() + (random.choice([0, 255, 31]),)).save('pil_RGBA.png')
pic('I;16', (13, 6), lambda: random.randrange(65536)).save('pil_I16.png')
p = pic('P', (15, 6), lambda: random.randrange(16))
p.putpalette([random.randrange(256) for _ in range(48)])
p.save('pil_P4.png', bits=4, transparency=bytes([255, 0, 128, 0]))
p = pic('P', (15, 6), lambda: random.randrange(256))
p.putpalette([random.randrange(256) for _ in range(768)])
p.save('pil_P8.png', transparency=5)
p = pic('P', (14, 3), lambda: random.randrange(4))
p.putpalette([10, 20, 30, 240, 250, 5, 1, 2, 3, 99, 98, 97])
p.save('pil_P2.png', bits=2)
p = pic('P', (13, 3), lambda: random.randrange(2))
p.putpalette([10, 20, 30, 240, 250, 5])
p.save('pil_P1.png', bits=1)
)";

TEST_F(PngReaderTools, EveryColourTypeAndBitDepthReadsAsTheToolsShowIt) {
  const std::string few16_clear = hex_colour(few16_palette[3]);
  const std::string grey8_clear = hex_colour(grey8_levels[0]);
  const std::string colour8_clear = hex_colour(colour8_palette[1]);
  const std::string im = "convert ";
  auto im_png = [](const std::string& src, int type, int depth, const std::string& more = "") {
    return "convert " + src + " " + more + " -define png:color-type=" + std::to_string(type) +
           " -define png:bit-depth=" + std::to_string(depth) + " out.png";
  };
  std::vector<std::string> commands = {
      im_png("grey16.pgm", 0, 16),
      im_png("grey8.pgm", 0, 8),
      im_png("grey4.pgm", 0, 4),
      im_png("grey2.pgm", 0, 2),
      im_png("grey1.pgm", 0, 1),
      im_png("colour16.ppm", 2, 16),
      im_png("colour16.ppm", 2, 8, "-depth 8"),
      im_png("few200.ppm", 3, 8),
      im_png("few16.ppm", 3, 4),
      im_png("galpha16.pam", 4, 16),
      im_png("galpha8.pam", 4, 8),
      im_png("alpha16.pam", 6, 16),
      im_png("alpha8.pam", 6, 8),
      im_png("grey16.pgm", 0, 16, "-interlace PNG"),
      im_png("few16.ppm", 3, 4, "-interlace PNG"),
      im_png("alpha8.pam", 6, 8, "-interlace PNG"),
      im_png("grey1.pgm", 0, 1, "-interlace PNG"),
      "pnmtopng grey16.pgm > out.png",
      "pnmtopng grey2.pgm > out.png",
      "pnmtopng colour16.ppm > out.png",
      "pnmtopng few200.ppm > out.png",
      "pnmtopng few16.ppm > out.png",
      "pnmtopng -interlace colour16.ppm > out.png",
      "pnmtopng -transparent=" + few16_clear + " few16.ppm > out.png",
      "pnmtopng -transparent=" + grey8_clear + " grey8.pgm > out.png",
      "pnmtopng -transparent=" + colour8_clear + " colour8.ppm > out.png",
      "pamtopng alpha16.pam > out.png",
      "pamtopng galpha8.pam > out.png",
  };
  ASSERT_EQ(run_shell("cd " + dir.path + " && '" MAV_PYTHON3 "' - <<'EOF'\n" + std::string(pil_writer) + "EOF\n").code,
            0);
  for (const char* f : {"pil_1", "pil_L", "pil_L_trns", "pil_LA", "pil_RGB", "pil_RGB_trns", "pil_RGBA", "pil_I16",
                        "pil_P1", "pil_P2", "pil_P4", "pil_P8"})
    commands.push_back(std::string("cp ") + f + ".png out.png");

  std::set<std::pair<int, int>> kinds;  // colour type and bit depth
  std::set<int> transparent_colour, interlaced;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    Bytes file = make(command, "out.png");
    const Ihdr h = ihdr_of(file);
    kinds.insert({h.type, h.depth});
    if (h.interlace) interlaced.insert(h.type);
    bool trns = false;
    for (const Chunk& c : chunks_of(file)) trns = trns || c.type == "tRNS";
    if (trns) transparent_colour.insert(h.type);

    const std::string path = dir.file("out.png");
    const Reading magick = imagemagick_reading(path);
    ASSERT_EQ(magick.w, h.w);
    ASSERT_EQ(magick.px.size(), size_t{h.w} * h.h);
    // netpbm's pngtopam leaves the transparent colour of a true-colour image opaque.
    if (!(trns && h.type == 2)) EXPECT_EQ(netpbm_reading(path), magick);
    // PIL keeps only 8 bits of 16-bit colour and grey-alpha channels.
    if (h.depth < 16 || h.type == 0) EXPECT_EQ(pil_reading(path), magick);

    for (bool negative : {false, true}) {
      DepthRun run(file, [&](Settings& s) { s.direction = negative ? 1 : 0; });
      ASSERT_EQ(run.header(), -1) << run.con.text();
      EXPECT_EQ(run.con.text(), "scanning PNG input for depth ranges\n");
      EXPECT_EQ(run.r.xres, h.w);
      EXPECT_EQ(run.r.yres, h.h);
      EXPECT_EQ(run.r.tag_match, 0);
      std::vector<uint16_t> samples;
      ASSERT_EQ(run.rows(samples), -1) << run.con.text();
      const std::vector<uint16_t> expect = table_samples(h, magick, negative);
      EXPECT_EQ(samples, expect) << (negative ? "negative" : "");
      EXPECT_EQ(run.r.zmin, *std::min_element(expect.begin(), expect.end()));
      EXPECT_EQ(run.r.zmax, *std::max_element(expect.begin(), expect.end()));
    }
  }
  const std::set<std::pair<int, int>> every = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  EXPECT_EQ(kinds, every);
  EXPECT_EQ(transparent_colour, (std::set<int>{0, 2, 3}));
  EXPECT_EQ(interlaced, (std::set<int>{0, 2, 3, 6}));
}

TEST_F(PngReaderTools, IndexBeyondThePaletteReadsAsZero) {
  Bytes file = make("convert few16.ppm -define png:color-type=3 -define png:bit-depth=4 out.png", "out.png");
  const Reading full = pil_reading(dir.file("out.png"));
  // Keep the first three palette entries only.
  Bytes plte;
  for (const Chunk& c : chunks_of(file))
    if (c.type == "PLTE")
      plte.assign(file.begin() + static_cast<long>(c.at + 8), file.begin() + static_cast<long>(c.at + 8 + 9));
  ASSERT_EQ(plte.size(), 9u);
  Bytes cut = with_chunk_data(file, "PLTE", plte);
  // The indices, from PIL on the complete file.
  const std::string script =
      "import sys\nfrom PIL import Image\nprint(' '.join(str(v) for v in Image.open(sys.argv[1]).getdata()))\n";
  ProcResult idx = run_shell("'" MAV_PYTHON3 "' - " + dir.file("out.png") + " <<'EOF'\n" + script + "EOF\n");
  ASSERT_EQ(idx.code, 0);
  std::istringstream in(idx.out);
  std::vector<uint16_t> expect;
  size_t i = 0;
  for (int k; in >> k; ++i) expect.push_back(k < 3 ? full.px[i].r : uint16_t{0});
  ASSERT_EQ(expect.size(), full.px.size());
  ASSERT_TRUE(std::any_of(expect.begin(), expect.end(), [](uint16_t s) { return s == 0; }));

  DepthRun run(cut);
  ASSERT_EQ(run.header(), -1) << run.con.text();
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1) << run.con.text();
  EXPECT_EQ(samples, expect);
}

TEST_F(PngReaderTools, AdaptiveBackgroundLeavesOutItsSampleAndReplacesIt) {
  // A cut-out object (alpha 0 around it) with the adaptive background on: the transparent
  // pixels read as 0, the value the adaptive background replaces.
  Bytes file = make("pamtopng alpha16.pam > out.png", "out.png");
  const Ihdr h = ihdr_of(file);
  const std::vector<uint16_t> plain = table_samples(h, imagemagick_reading(dir.file("out.png")), false);
  DepthRun run(file, [](Settings& s) { s.adapt = 4; });
  ASSERT_EQ(run.header(), -1);
  uint16_t lo = 65535, hi = 0;
  for (uint16_t s : plain)
    if (s != 0) lo = std::min(lo, s), hi = std::max(hi, s);
  EXPECT_EQ(run.r.zmin, lo);
  EXPECT_EQ(run.r.zmax, hi);
  std::vector<uint16_t> samples;
  ASSERT_EQ(run.rows(samples), -1);
  const uint16_t replaced = static_cast<uint16_t>(lo - (hi - lo) / 4);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(samples[i], plain[i] == 0 ? replaced : plain[i]) << i;
}

// --- damaged files -------------------------------------------------------------------------

TEST_F(PngReaderTools, DamagedFilesEndTheScanWithTheDecodersReason) {
  const Bytes good = make("pnmtopng grey16.pgm > out.png", "out.png");
  const Bytes interlaced = make("pnmtopng -interlace grey16.pgm > out.png", "out.png");
  const std::vector<Chunk> chunks = chunks_of(good);
  size_t idat = 0;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") idat = c.at;
  ASSERT_GT(idat, 0u);
  auto changed = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  Bytes ihdr_data(good.begin() + 16, good.begin() + 29);
  Bytes zero_width = ihdr_data;
  zero_width[0] = zero_width[1] = zero_width[2] = zero_width[3] = 0;
  Bytes bad_depth = ihdr_data;
  bad_depth[8] = 3;
  Bytes huge = ihdr_data;
  put_be32(huge.data(), 40000);
  Bytes zlib_damaged = good;
  zlib_damaged[idat + 8] ^= 0xFF;  // the zlib header
  Bytes idat_data(good.begin() + static_cast<long>(idat + 8),
                  good.begin() + static_cast<long>(idat + 8 + be32(&good[idat])));
  Bytes deflate_damaged = idat_data;
  for (size_t k = 2; k < deflate_damaged.size(); k += 3) deflate_damaged[k] = 0xFF;
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;  // what libspng says
    bool scanned;        // the failure comes after the information line
  } cases[] = {
      {"rest of the signature", changed(good, 5, 'x'), "invalid signature", false},
      {"IHDR CRC", changed(good, 29, good[29] ^ 1), "invalid chunk checksum", false},
      {"IHDR width 0", with_chunk_data(good, "IHDR", zero_width), "invalid image width", false},
      {"IHDR bit depth 3", with_chunk_data(good, "IHDR", bad_depth), "invalid bit depth", false},
      {"IDAT CRC", changed(good, idat + 8 + be32(&good[idat]), good[idat + 8 + be32(&good[idat])] ^ 1),
       "invalid chunk checksum", true},
      {"zlib header", zlib_damaged, "IDAT stream error", true},
      {"deflate data", with_chunk_data(good, "IDAT", deflate_damaged), "IDAT stream error", true},
      {"cut in the signature", cut(good, 6), "end of stream", false},
      {"cut in IHDR", cut(good, 20), "end of stream", false},
      {"cut before the IHDR CRC", cut(good, 31), "end of stream", false},
      {"cut in the image data", cut(good, idat + 20), "end of stream", true},
      {"cut before IEND", cut(good, good.size() - 12), "end of stream", true},
      {"cut in the IEND CRC", cut(good, good.size() - 2), "end of stream", true},
      {"interlaced, cut in the image data", cut(interlaced, interlaced.size() - 40), "end of stream", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthRun run(c.file);
    ASSERT_EQ(run.header(), 1);
    const std::string scan = c.scanned ? "scanning PNG input for depth ranges\n" : "";
    EXPECT_EQ(run.con.text(), scan + "ERROR: Error reading PNG input file depth.in: " + c.reason + "\n");
  }

  DepthRun too_large(with_chunk_data(good, "IHDR", huge));
  ASSERT_EQ(too_large.header(), 1);
  EXPECT_EQ(too_large.con.text(), "ERROR: Image size 40000 x 7 exceeds 32767 x 32767\n");
  // The widest valid header, whose rows libspng cannot even count, is refused by its size too.
  Bytes widest = ihdr_data;
  put_be32(widest.data(), 0x7FFFFFFF);
  widest[9] = 6;  // true colour with alpha: 8 bytes a pixel
  DepthRun too_wide(with_chunk_data(good, "IHDR", widest));
  ASSERT_EQ(too_wide.header(), 1);
  EXPECT_EQ(too_wide.con.text(), "ERROR: Image size 2147483647 x 7 exceeds 32767 x 32767\n");
}

// Ancillary chunks play no part, but libspng holds those it knows, compressed text inflated:
// what it may hold is bounded, so 100 KB of compressed text that would inflate to 100 MB is
// refused during the scan, while a file with 2 MB of plain text reads as without it.
TEST_F(PngReaderTools, AncillaryChunksAreHeldOnlyUpToABound) {
  const Bytes good = make("pnmtopng grey16.pgm > out.png", "out.png");
  const Bytes ztxt = ztxt_bomb();
  ASSERT_LT(ztxt.size(), 200000u);
  DepthRun bomb(with_chunk_after_header(good, "zTXt", ztxt));
  ASSERT_EQ(bomb.header(), 1);
  EXPECT_EQ(bomb.con.text(),
            "scanning PNG input for depth ranges\n"
            "ERROR: Error reading PNG input file depth.in: reached chunk/cache limits\n");

  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  text.resize(text.size() + (2 << 20), 'x');
  DepthRun plain(good), long_text(with_chunk_after_header(good, "tEXt", text));
  ASSERT_EQ(plain.header(), -1);
  ASSERT_EQ(long_text.header(), -1) << long_text.con.text();
  std::vector<uint16_t> want, got;
  ASSERT_EQ(plain.rows(want), -1);
  ASSERT_EQ(long_text.rows(got), -1);
  EXPECT_EQ(got, want);
}

// --- the end of the file, for depth maps and patterns alike --------------------------------

// The filtered rows of an 8 x 2 grey ramp: pixel x of row y is 16 (8y + x).
Bytes ramp_rows() {
  Bytes rows;
  for (int y = 0; y < 2; ++y) {
    rows.push_back(0);  // filter type None
    for (int x = 0; x < 8; ++x) rows.push_back(static_cast<uint8_t>(16 * (8 * y + x)));
  }
  return rows;
}

// `data` as one zlib stream, deflated by zlib.
Bytes zlib_stream(const Bytes& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  Bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  z.resize(n);
  return z;
}

// An 8 x 2 grey PNG whose image data is the IDAT chunks `idats`, then the chunks `after`
// (already whole chunks), then IEND; every chunk CRC right.
Bytes ramp_png(const std::vector<Bytes>& idats, const Bytes& after = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  append_chunk(png, "IHDR", {0, 0, 0, 8, 0, 0, 0, 2, 8, 0, 0, 0, 0});
  for (const Bytes& d : idats) append_chunk(png, "IDAT", d);
  png.insert(png.end(), after.begin(), after.end());
  append_chunk(png, "IEND", {});
  return png;
}

TEST(PngFileEnd, DepthMapsAndPatternsAreReadToTheEndAlike) {
  const Bytes rows = ramp_rows(), z = zlib_stream(rows);
  // The stream's last four bytes are the Adler-32 of what it inflates to.
  const Bytes body(z.begin(), z.end() - 4), adler(z.end() - 4, z.end());
  Bytes wrong_adler = z;
  wrong_adler.back() ^= 1;
  // 40 more bytes after the rows inside the stream: with the checksum of the rows alone (what
  // a decoder that stops at the last row would never see), and with the stream's own.
  Bytes longer = rows;
  longer.resize(rows.size() + 40, 0x5A);
  Bytes long_wrong = zlib_stream(longer);
  put_be32(&long_wrong[long_wrong.size() - 4], static_cast<uint32_t>(adler32(1, rows.data(), uInt(rows.size()))));
  Bytes chunk_junk, chunk_text;
  append_chunk(chunk_junk, "JUNK", {'x'});  // an unknown critical chunk
  append_chunk(chunk_text, "tEXt", {'a', 0, 'b'});
  const Bytes good = ramp_png({z});
  Bytes last_idat_crc = good;
  last_idat_crc[8 + 25 + 8 + z.size()] ^= 1;
  Bytes iend_crc = good;
  iend_crc.back() ^= 1;
  Bytes iend_data = ramp_png({z});
  iend_data.resize(iend_data.size() - 12);
  append_chunk(iend_data, "IEND", {'x'});
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<long>(n)); };
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;  // libspng's words for the damage; nullptr: the file is whole
  } cases[] = {
      {"whole", good, nullptr},
      {"the checksum in an IDAT chunk of its own", ramp_png({body, adler}), nullptr},
      {"40 bytes after the rows, the stream's own checksum", ramp_png({zlib_stream(longer)}), nullptr},
      {"an ancillary chunk after the image", ramp_png({z}, chunk_text), nullptr},
      {"no IEND", cut(good, 12), "end of stream"},
      {"cut by one byte", cut(good, 1), "end of stream"},
      {"IEND CRC", iend_crc, "invalid chunk checksum"},
      {"IEND with data", iend_data, "invalid chunk length"},
      {"the last IDAT's CRC", last_idat_crc, "invalid chunk checksum"},
      {"an unknown critical chunk after the image", ramp_png({z}, chunk_junk), "unknown critical chunk"},
      {"a wrong checksum", ramp_png({wrong_adler}), "IDAT stream error"},
      {"40 bytes after the rows, then a wrong checksum", ramp_png({long_wrong}), "IDAT stream error"},
      {"a wrong checksum in an IDAT chunk of its own",
       ramp_png({body, Bytes(wrong_adler.end() - 4, wrong_adler.end())}), "IDAT stream error"},
      {"no checksum", ramp_png({body}), "IDAT stream too short"},
  };
  std::vector<uint16_t> ramp;
  for (int v = 0; v < 16; ++v) ramp.push_back(static_cast<uint16_t>((16 * v) << 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DepthRun depth(c.file);
    PatternRun pattern(c.file);
    const int depth_code = depth.header(), pattern_code = pattern.read();
    if (c.reason) {
      EXPECT_EQ(depth_code, 1);
      EXPECT_EQ(depth.con.text(), std::string("scanning PNG input for depth ranges\n"
                                              "ERROR: Error reading PNG input file depth.in: ") +
                                      c.reason + "\n");
      EXPECT_EQ(pattern_code, 1);
      EXPECT_EQ(pattern.con.text(), "ERROR: Error reading pattern file pattern.x\n");
      continue;
    }
    ASSERT_EQ(depth_code, -1) << depth.con.text();
    std::vector<uint16_t> samples;
    ASSERT_EQ(depth.rows(samples), -1) << depth.con.text();
    EXPECT_EQ(samples, ramp);
    ASSERT_EQ(pattern_code, -1) << pattern.con.text();
    Bytes indices(16), palette;
    for (uint8_t v = 0; v < 16; ++v) {
      indices[v] = v;
      palette.insert(palette.end(), {uint8_t(16 * v), uint8_t(16 * v), uint8_t(16 * v)});
    }
    EXPECT_EQ(pattern.r.pat.indices, indices);
    EXPECT_EQ(pattern.r.pat.palette, palette);
  }
}

// A grey PNG of 1 bit a pixel, every pixel 0, Adam7-interlaced, with only the first `keep`
// bytes of its compressed data when `keep` is above 0; the data streamed through zlib.
Bytes zero_interlaced_png(uint32_t w, uint32_t h, size_t keep) {
  Bytes ihdr(13);
  put_be32(ihdr.data(), w);
  put_be32(ihdr.data() + 4, h);
  ihdr[8] = 1;
  ihdr[12] = 1;
  z_stream z{};
  deflateInit(&z, 1);
  const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  const uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  std::vector<uint8_t> zeros(1 << 16), out(1 << 16);
  Bytes data;
  auto feed = [&](size_t n, int flush) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      data.insert(data.end(), out.begin(), out.end() - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (int p = 0; p < 7; ++p) {
    const uint64_t pw = w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
    const uint64_t ph = h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
    if (pw == 0) continue;
    for (uint64_t left = ph * (1 + (pw + 7) / 8); left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      feed(n, Z_NO_FLUSH);
      left -= n;
    }
  }
  feed(0, Z_FINISH);
  deflateEnd(&z);
  if (keep > 0) data.resize(keep);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  append_chunk(png, "IHDR", ihdr);
  append_chunk(png, "IDAT", data);
  append_chunk(png, "IEND", {});
  return png;
}

TEST(PngReaderProgram, InterlacedImageThatCannotBeHeld) {
#ifdef MAV_UNDER_ASAN
  GTEST_SKIP() << "the address space limit does not apply under AddressSanitizer";
#else
  // 32767 x 32767 pixels of one bit from 130 KB: held as 16-bit samples they would take 2 GB,
  // more than the 120 MB of address space the run has. The same header with its data cut
  // short takes no memory up front: it ends as damaged data.
  TempDir dir;
  write_file(dir.file("huge.png"), zero_interlaced_png(32767, 32767, 0));
  write_file(dir.file("cut.png"), zero_interlaced_png(32767, 32767, 5000));
  const std::string scan = "scanning PNG input for depth ranges\n";
  ProcResult p = run_shell("cd " + dir.path + " && ulimit -v 120000 && " MAV_BINARY " huge.png out.gif");
  EXPECT_EQ(p.out, scan + "ERROR: Failed to allocate memory for interlaced image\n");
  EXPECT_EQ(p.code, 1);
  p = run_shell("cd " + dir.path + " && ulimit -v 120000 && " MAV_BINARY " cut.png out.gif");
  EXPECT_EQ(p.out, scan + "ERROR: Error reading PNG input file cut.png: IDAT stream too short\n");
  EXPECT_EQ(p.code, 1);
#endif
}

}  // namespace
}  // namespace mav::test
