// Whole runs across the depth map formats: one picture stored as TGA, GIF, PNG and Netpbm
// gives the same output bytes; a 16-bit PNG gives a finer stereogram than its 8-bit
// reduction; damaged and piped files end the run with one message and no output.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/input_fixtures.h"
#include "tests/png_fixtures.h"

namespace mav::test {
namespace {

// Runs mav on each input with the same options and output name; every run must give the same
// output bytes and the same console text after its first line (which names the format).
void expect_same_runs(const TempDir& dir, const std::vector<std::string>& inputs, const std::string& out,
                      const std::vector<std::string>& options) {
  Bytes first;
  std::string first_text;
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in + " -> " + out);
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), options.begin(), options.end());
    ProcResult p = run_mav(args, dir.path);
    ASSERT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_EQ(p.err, "");
    const std::string text = p.out.substr(p.out.find('\n') + 1);
    const Bytes bytes = read_file(dir.file(out));
    if (first.empty()) {
      first = bytes;
      first_text = text;
      continue;
    }
    EXPECT_EQ(text, first_text);
    EXPECT_TRUE(bytes == first);
  }
}

TEST(DepthFormatsProgram, OnePictureInEveryFormatGivesTheSameStereogram) {
  TempDir dir;
  // Grey: 8-bit grey TGA, grey PNG of 8 bits (and interlaced), PGM and PAM of maxval 255.
  // Colour: 24-bit TGA, 8-bit RGB PNG, PPM; the sample is red and green.
  // Mapped: colour-mapped TGA, GIF and palette PNG; the sample is the red of the entry.
  // 16 bits: grey PNG, RGB PNG with the grey in red, PGM and PAM of maxval 65535.
  const std::string make = R"(
convert -size 83x37 gradient:black-white \( -size 30x20 xc:gray70 \) -geometry +20+8 -composite -depth 8 grey.pgm
convert grey.pgm -orient TopLeft -compress none grey.tga
convert grey.pgm -define png:color-type=0 grey.png
convert grey.pgm -define png:color-type=0 -interlace PNG grey_interlaced.png
pamtopam < grey.pgm > grey.pam
convert -size 83x37 plasma:fractal -seed 5 -depth 8 colour.ppm 2>/dev/null || convert -size 83x37 gradient:red-blue -depth 8 colour.ppm
pamtotga -rgb -norle colour.ppm > colour.tga
pnmtopng -force colour.ppm > colour.png
pnmtopng -interlace -force colour.ppm > colour_interlaced.png
convert colour.ppm -colors 12 few.ppm
pamtotga -cmap -norle few.ppm > few.tga
convert few.ppm few.gif
convert few.ppm -define png:color-type=3 few.png
convert -size 83x37 gradient:gray10-gray90 -depth 16 grey16.pgm
pamtopam < grey16.pgm > grey16.pam
pnmtopng grey16.pgm > grey16.png
convert grey16.pgm -define png:color-type=2 -define png:bit-depth=16 grey16_rgb.png
convert grey16.pgm -define png:color-type=0 -define png:bit-depth=16 -interlace PNG grey16_interlaced.png
)";
  ProcResult made = run_shell("cd " + dir.path + " && set -e\n" + make);
  ASSERT_EQ(made.code, 0) << made.err;
  // The files really are of the kinds named.
  EXPECT_EQ(ihdr_of(read_file(dir.file("colour.png"))).type, 2);
  EXPECT_EQ(ihdr_of(read_file(dir.file("few.png"))).type, 3);
  EXPECT_EQ(ihdr_of(read_file(dir.file("grey16_rgb.png"))).depth, 16);
  EXPECT_EQ(ihdr_of(read_file(dir.file("grey16_interlaced.png"))).interlace, 1);

  const std::vector<std::vector<std::string>> pictures = {
      {"grey.tga", "grey.png", "grey_interlaced.png", "grey.pgm", "grey.pam"},
      {"colour.tga", "colour.png", "colour_interlaced.png", "colour.ppm"},
      {"few.tga", "few.gif", "few.png"},
      {"grey16.png", "grey16_rgb.png", "grey16_interlaced.png", "grey16.pgm", "grey16.pam"},
  };
  for (const auto& inputs : pictures) {
    expect_same_runs(dir, inputs, "out.gif", {});
    expect_same_runs(dir, inputs, "out.png", {"-a3", "-n"});
    expect_same_runs(dir, inputs, "out.tga", {"-t", "-c", "-b4"});
  }
}

TEST(DepthFormatsProgram, SixteenBitsGiveAFinerStereogramThanEight) {
  // A slow ramp of about 3900 levels across 600 pixels: every pixel its own depth in 16 bits,
  // 16 steps in 8 bits.
  TempDir dir;
  ASSERT_EQ(run_shell("cd " + dir.path +
                      " && convert -size 37x600 gradient:gray40-gray46 -rotate 90 -depth 16 ramp16.png"
                      " && convert ramp16.png -depth 8 ramp8.png")
                .code,
            0);
  ASSERT_EQ(ihdr_of(read_file(dir.file("ramp16.png"))).depth, 16);
  ASSERT_EQ(ihdr_of(read_file(dir.file("ramp8.png"))).depth, 8);
  auto levels = [&](const std::string& name) {
    DepthRun run(read_file(dir.file(name)));
    std::vector<uint16_t> samples;
    EXPECT_EQ(run.header(), -1);
    EXPECT_EQ(run.rows(samples), -1);
    return std::set<uint16_t>(samples.begin(), samples.end()).size();
  };
  EXPECT_EQ(levels("ramp16.png"), 600u);
  EXPECT_LT(levels("ramp8.png"), 20u);
  // The strip algorithm makes separations in proportion to depth over a wide field: the
  // 16-bit ramp changes separation at many more places along the row.
  auto stereogram = [&](const std::string& name) {
    ProcResult p = run_mav({name, "out.gif", "-a1", "-d1", "-s2"}, dir.path);
    EXPECT_EQ(p.code, 0) << p.out;
    return read_file(dir.file("out.gif"));
  };
  EXPECT_NE(stereogram("ramp16.png"), stereogram("ramp8.png"));
}

TEST(DepthFormatsProgram, DamagedAndPipedFilesEndWithOneMessage) {
  TempDir dir;
  ASSERT_EQ(run_shell("cd " + dir.path +
                      " && convert -size 40x30 gradient:black-white -depth 16 good.png && convert good.png good.pgm")
                .code,
            0);
  const Bytes good = read_file(dir.file("good.png"));
  write_file(dir.file("cut.png"), Bytes(good.begin(), good.end() - 30));
  Bytes bad_crc = good;
  bad_crc[40] ^= 0x10;  // the type of the ancillary chunk after IHDR
  write_file(dir.file("crc.png"), bad_crc);
  const Bytes pgm = read_file(dir.file("good.pgm"));
  write_file(dir.file("cut.pgm"), Bytes(pgm.begin(), pgm.end() - 7));
  write_file(dir.file("bitmap.pbm"), Bytes{'P', '4', '\n', '8', ' ', '1', '\n', 0xFF});
  const std::string scan = "scanning PNG input for depth ranges\n";
  struct Case {
    std::string command;
    std::string out;
  } cases[] = {
      {MAV_BINARY " cut.png out.png", scan + "ERROR: Error reading PNG input file cut.png: end of stream\n"},
      {MAV_BINARY " crc.png out.gif", scan + "ERROR: Error reading PNG input file crc.png: invalid chunk checksum\n"},
      {MAV_BINARY " cut.pgm out.gif -t",
       "scanning PNM input for depth ranges\nERROR: Premature EOF reading input file: cut.pgm\n"},
      {MAV_BINARY " bitmap.pbm out.gif", "ERROR: Unsupported PNM format in input file bitmap.pbm\n"},
      {"cat good.png | " MAV_BINARY " /dev/stdin out.gif", "ERROR: Error reading input file /dev/stdin\n"},
      {"cat good.pgm | " MAV_BINARY " /dev/stdin out.gif", "ERROR: Error reading input file /dev/stdin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcResult p = run_shell("cd " + dir.path + " && " + c.command);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
    EXPECT_FALSE(file_exists(dir.file("out.png")));
  }
}

}  // namespace
}  // namespace mav::test
