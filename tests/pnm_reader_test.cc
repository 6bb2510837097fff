// Netpbm depth maps: PGM, PPM and PAM files, raw and plain, of several maxvals, written by
// netpbm, ImageMagick and PIL, read as the samples that netpbm's and ImageMagick's readings
// give; and every refusal with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/depth_reader.h"
#include "tests/input_fixtures.h"
#include "tests/png_fixtures.h"

namespace mav::test {
namespace {

using namespace std::string_literals;

// The sample of each pixel from netpbm's reading (samples as stored, with the maxval).
std::vector<uint16_t> netpbm_samples(const Pam& p, bool negative) {
  std::vector<uint16_t> out;
  // Steps by whole pixels; the bound keeps p.v[i + p.depth - 1] inside the vector and drops an
  // incomplete last pixel.
  for (size_t i = 0; i + p.depth <= p.v.size(); i += p.depth) {
    const uint32_t first = p.v[i];
    uint16_t s = 0;
    // At maxval 255 a colour pixel carries 16 bits in two channels, red high and green low: 01 34
    // gives 0x0134. Grey fills the high byte alone, so 255 gives 65280. Maxval 65535 is taken as
    // it is, and other maxvals are scaled with rounding: 500 of 1000 gives (500 × 65535 + 500) /
    // 1000 = 32768. The product fits in 32 bits, as 65535 × 65535 is still below 2^32.
    if (p.maxval == 255)
      s = static_cast<uint16_t>(p.depth >= 3 ? first << 8 | p.v[i + 1] : first << 8);
    else if (p.maxval == 65535)
      s = static_cast<uint16_t>(first);
    else
      s = static_cast<uint16_t>((first * 65535u + p.maxval / 2) / p.maxval);
    // Alpha is the last sample of a pixel. The zero is set before the negation, so a fully
    // transparent pixel becomes 65535 in a negative reading.
    if (p.alpha && p.v[i + p.depth - 1] == 0) s = 0;
    out.push_back(negative ? static_cast<uint16_t>(65535 - s) : s);
  }
  return out;
}

// The same from ImageMagick's reading at 16 bits, which rounds v × 65535 / maxval as well.
std::vector<uint16_t> magick_samples(const Reading& m, const Pam& netpbm) {
  std::vector<uint16_t> out;
  // Grey or colour is told from netpbm's depth, since a 16-bit RGBA pixel looks the same for both.
  const bool colour = netpbm.depth >= 3;
  for (const Rgba16& p : m.px) {
    // An 8-bit value v stands as v × 257 in a 16-bit reading, so the division gives the byte back:
    // 0x3434 / 257 = 0x34. The bytes are then joined as in netpbm_samples.
    uint16_t s = netpbm.maxval == 255 ? static_cast<uint16_t>((p.r / 257) << 8 | (colour ? p.g / 257 : 0)) : p.r;
    out.push_back(p.a == 0 ? uint16_t{0} : s);
  }
  return out;
}

// The sources cover one to four channels and each way of making a sample: maxvals 255 and 65535
// take the direct branches of netpbm_samples, while 1000, 300, 15 and 7 are scaled. The test's
// commands refer to these files by name.
class PnmReaderTools : public ToolFiles {
 protected:
  void SetUp() override {
    write_source(dir.file("grey16.pgm"), random_source(13, 7, 1, 65535, 0, 1));
    write_source(dir.file("grey8.pgm"), random_source(13, 7, 1, 255, 0, 2));
    write_source(dir.file("grey1000.pgm"), random_source(13, 7, 1, 1000, 0, 3));
    write_source(dir.file("grey15.pgm"), random_source(13, 7, 1, 15, 0, 4));
    write_source(dir.file("colour16.ppm"), random_source(11, 6, 3, 65535, 0, 5));
    write_source(dir.file("colour8.ppm"), random_source(11, 6, 3, 255, 0, 6));
    write_source(dir.file("colour300.ppm"), random_source(11, 6, 3, 300, 0, 7));
    write_source(dir.file("galpha16.pam"), random_source(9, 8, 2, 65535, 0, 8));
    write_source(dir.file("alpha8.pam"), random_source(9, 8, 4, 255, 0, 9));
    write_source(dir.file("alpha7.pam"), random_source(9, 8, 4, 7, 0, 10));
  }
};

// For each command, netpbm's reading of the file gives the expected samples and ImageMagick's
// reading confirms them, so an error in the expectation shows apart from one in the reader. The
// reader then runs on the same bytes in both directions.
TEST_F(PnmReaderTools, FilesReadAsNetpbmAndImageMagickShowThem) {
  const char* pil = R"(
from PIL import Image
im = Image.open('grey16.pgm'); im.save('pil16.pgm')
Image.open('grey8.pgm').save('pil8.pgm')
Image.open('colour8.ppm').save('pil8.ppm')
)";
  // The quoted 'EOF' keeps the shell from expanding anything in the script. The cd lets the script
  // use bare file names, and its pil files must exist before the loop copies them.
  ASSERT_EQ(run_shell("cd " + dir.path + " && '" MAV_PYTHON3 "' - <<'EOF'\n" + std::string(pil) + "EOF\n").code, 0);
  // Each command writes out.pnm, replacing the file of the one before. Between them they give raw
  // and plain forms and changed maxvals, such as 4095.
  const std::vector<std::string> commands = {
      "cp grey16.pgm out.pnm",
      "cp colour300.ppm out.pnm",
      "cp galpha16.pam out.pnm",
      "cp alpha7.pam out.pnm",
      "pamtopnm alpha8.pam > out.pnm",
      "pamtopnm -plain grey1000.pgm > out.pnm",
      "pnmtoplainpnm colour16.ppm > out.pnm",
      "pamdepth 255 grey16.pgm > out.pnm",
      "pamdepth 4095 colour8.ppm > out.pnm",
      "pnmtopnm grey15.pgm > out.pnm",
      "pamtopam < alpha8.pam > out.pnm",
      "convert grey8.pgm -depth 16 pgm:out.pnm",
      "convert colour16.ppm -depth 8 ppm:out.pnm",
      "convert colour8.ppm -compress none ppm:out.pnm",
      "convert alpha8.pam -depth 16 pam:out.pnm",
      "cp pil16.pgm out.pnm",
      "cp pil8.pgm out.pnm",
      "cp pil8.ppm out.pnm",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    Bytes file = make(command, "out.pnm");
    // pamtopam turns each form, raw or plain, into a raw PAM, so a single parser serves for the
    // expected values.
    ProcResult read = run_shell("pamtopam < " + dir.file("out.pnm"));
    ASSERT_EQ(read.code, 0);
    const Pam netpbm = parse_pam_samples(read.out);
    // An empty reading would leave nothing to compare, and the minimum and maximum below could not
    // be taken.
    ASSERT_GT(netpbm.v.size(), 0u);
    const std::vector<uint16_t> expect = netpbm_samples(netpbm, false);
    // ImageMagick reads a PAM's alpha of a maxval other than 255 and 65535 as opaque.
    if (!netpbm.alpha || netpbm.maxval == 255 || netpbm.maxval == 65535)
      EXPECT_EQ(magick_samples(imagemagick_reading(dir.file("out.pnm")), netpbm), expect);
    for (bool negative : {false, true}) {
      DepthRun run(file, [&](Settings& s) { s.direction = negative ? 1 : 0; });
      // header() gives -1 when the run may go on; a refusal gives 1, as in the refusal test below.
      ASSERT_EQ(run.header(), -1) << run.con.text();
      EXPECT_EQ(run.con.text(), "scanning PNM input for depth ranges\n");
      EXPECT_EQ(run.r.xres, netpbm.w);
      EXPECT_EQ(run.r.yres, netpbm.h);
      std::vector<uint16_t> samples;
      ASSERT_EQ(run.rows(samples), -1) << run.con.text();
      const std::vector<uint16_t> want = netpbm_samples(netpbm, negative);
      EXPECT_EQ(samples, want);
      // The range is that of the samples as delivered: in a negative reading zmin belongs to the
      // largest original sample.
      EXPECT_EQ(run.r.zmin, *std::min_element(want.begin(), want.end()));
      EXPECT_EQ(run.r.zmax, *std::max_element(want.begin(), want.end()));
    }
  }
}

// Copies by iterators, so zero bytes inside the text are kept.
Bytes text_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Rounding at maxval 1000: 1 gives (65535 + 500) / 1000 = 66, and 999 gives 65469965 / 1000 =
// 65469. The alpha case shows that alpha does not scale the grey: with alpha 1, grey 255 is still
// 65280. The s suffix keeps the zero bytes of the raw samples in the string.
TEST(PnmReader, WorkedSamples) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<uint16_t> samples;
  } cases[] = {
      {"grey, maxval 255", "P2 3 1 255 0 1 255", {0, 256, 65280}},
      {"grey, maxval 65535", "P2 3 1 65535 0 258 65535", {0, 258, 65535}},
      {"grey, maxval 1000, rounded to 16 bits", "P2 3 1 1000 1 500 999", {66, 32768, 65469}},
      {"colour, maxval 255: red and green", "P6 2 1 255\n\x01\x34\x99\xff\x00\x00"s, {0x0134, 0xff00}},
      {"colour, maxval 65535: red", "P3 1 1 65535 4660 1 2", {4660}},
      {"a value above maxval is maxval", "P2 2 1 100 100 250", {65535, 65535}},
      {"alpha 0 is 0 whatever the grey",
       "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\xff\x00\xff\x01"s,
       {0, 65280}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthRun run(text_of(c.file));
    ASSERT_EQ(run.header(), -1) << run.con.text();
    std::vector<uint16_t> samples;
    ASSERT_EQ(run.rows(samples), -1) << run.con.text();
    EXPECT_EQ(samples, c.samples);
  }
}

// Where the expected text begins with the scanning line, the header was accepted and the samples
// failed while header() looked for the range, before any row was asked for. The size limit is
// checked before that scan: the 40000 wide file has no samples at all, yet the complaint is about
// its size.
TEST(PnmReader, RefusalsEndWithTheirMessages) {
  struct Case {
    const char* name;
    std::string file;
    const char* text;
  } cases[] = {
      {"no size", "P5\n", "ERROR: Invalid PNM header in input file depth.in\n"},
      {"maxval 0", "P5 1 1 0\n\x00", "ERROR: Invalid PNM header in input file depth.in\n"},
      {"maxval 65536", "P2 1 1 65536 0", "ERROR: Invalid PNM header in input file depth.in\n"},
      {"unknown tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_PLUS\nENDHDR\nabc",
       "ERROR: Invalid PNM header in input file depth.in\n"},
      {"depth that does not match", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\na",
       "ERROR: Invalid PNM header in input file depth.in\n"},
      {"plain PBM", "P1 1 1 1", "ERROR: Unsupported PNM format in input file depth.in\n"},
      {"raw PBM", "P4\n8 1\n\xff", "ERROR: Unsupported PNM format in input file depth.in\n"},
      {"PAM bitmap", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01",
       "ERROR: Unsupported PNM format in input file depth.in\n"},
      {"too wide", "P5 40000 2 255\n", "ERROR: Image size 40000 x 2 exceeds 32767 x 32767\n"},
      {"raw, cut short", "P5 2 2 255\nabc",
       "scanning PNM input for depth ranges\nERROR: Premature EOF reading input file: depth.in\n"},
      {"plain, cut short", "P2 2 2 255 1 2 3",
       "scanning PNM input for depth ranges\nERROR: Premature EOF reading input file: depth.in\n"},
      {"plain, not a number", "P2 2 1 255 1 x",
       "scanning PNM input for depth ranges\nERROR: Error reading input file depth.in\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DepthRun run(text_of(c.file));
    // A non-fatal check, so a wrong code still lets the message be compared.
    EXPECT_EQ(run.header(), 1);
    EXPECT_EQ(run.con.text(), c.text);
  }
  // Not a Netpbm signature: the bytes are a TGA header.
  DepthRun tga(text_of("P5x 1 1 255 0 0 0 0 0 0 0 0 0"));
  // The 'x' is not a separator, so the signature fails. The third byte of a TGA header is the
  // image type, and 'x' is 120.
  EXPECT_EQ(tga.header(), 1);
  EXPECT_EQ(tga.con.text(), "ERROR: Unsupported Targa type: 120\n");
}

}  // namespace
}  // namespace mav::test
