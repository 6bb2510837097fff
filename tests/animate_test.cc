// Moving pictures through the built program: depth clips made here by FFmpeg's command-line
// tools (videos, numbered PNG files, an animated GIF and an APNG) into animated GIFs whose
// every frame is the image data of a single run on that frame, APNGs decoded by FFmpeg and
// by a frame splitter here, numbered TGA and PNG files, and H.264 and VP9 videos whose
// decoded dots still carry the surface; Escape part way; and the one-line refusals.
#include "frames/animate.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frames/frame_input.h"
#include "tests/smooth_quality.h"
#include "tests/support.h"

namespace mav::test {
namespace {

const int W = 160, H = 100, N = 8;  // the clips' size and frame count, at 10 frames a second

// A moving sphere before a wall, as FFmpeg's geq filter draws it: 8-bit levels, or 16-bit
// (for 10- and 16-bit files) with slopes finer than 8 bits.
std::string sphere_source(bool deep) {
  const std::string r = "sqrt(max(0,1-(pow(X-W/2-40*sin(PI*T),2)+pow(Y-H/2,2))/1600))";
  const std::string lum = deep ? "32768+28000*" + r : "128+110*" + r;
  return std::string("-f lavfi -i \"nullsrc=s=") + std::to_string(W) + "x" + std::to_string(H) +
         ":r=10:d=0.8,format=" + (deep ? "gray16le" : "gray") + ",geq=lum='" + lum + "'\"";
}

std::string q(const std::string& s) { return "'" + s + "'"; }

// FFmpeg's conversion of frames with the program's settings: exact arithmetic, the same on every
// machine, so that the native tool's frames are those the program reads on any platform.
const std::string as_the_program = " -sws_flags bicubic+accurate_rnd+bitexact ";

bool have_ffmpeg() {
  return run_shell("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").code == 0;
}

// The clips, made once for the whole suite, each with its frames saved as files a single run
// reads the same way (`refs`, a printf name numbered from 1).
struct Clip {
  std::string input;
  bool animate;  // needs --animate
  std::string refs;
};

class AnimateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!video_built() || !have_ffmpeg()) return;
    dir = new TempDir;
    const std::string d = q(dir->path) + "/";
    const std::string ff = "cd " + q(dir->path) + " && ffmpeg -v error -y ";
    const std::string cmds[] = {
        ff + sphere_source(false) + " -pix_fmt yuv420p -c:v libx264 -crf 10 d8.mp4",
        ff + sphere_source(true) + " -pix_fmt yuv420p10le -c:v libx264 -crf 10 d10.mp4",
        ff + sphere_source(false) + " -pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime -crf 10 -b:v 0 d.webm",
        ff + sphere_source(false) + " -f image2 seq8_%04d.png",
        ff + sphere_source(true) + " -pix_fmt gray16be -start_number 0 -f image2 seq16_%04d.png",
        ff + sphere_source(false) + " -f gif anim.gif",
        ff + sphere_source(false) + " -plays 0 -f apng anim.png",
        // What a single run reads for each frame: 16-bit grey from a video (as the program
        // converts it), 8-bit red, green, blue from the GIF (red * 256 + green is red * 257 for
        // grey), grey PNG from the APNG.
        ff + "-i d8.mp4" + as_the_program + "-pix_fmt gray16be -f image2 d8_%d.pgm",
        ff + "-i d10.mp4" + as_the_program + "-pix_fmt gray16be -f image2 d10_%d.pgm",
        ff + "-i d.webm" + as_the_program + "-pix_fmt gray16be -f image2 webm_%d.pgm",
        ff + "-i anim.gif" + as_the_program + "-pix_fmt rgb24 -f image2 gif_%d.ppm",
        ff + "-i anim.png -f image2 apng_%d.png",
    };
    for (const std::string& c : cmds) ASSERT_EQ(run_shell(c).code, 0) << c;
    (void)d;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!video_built()) GTEST_SKIP() << "this mav is built without video";
    if (!dir) GTEST_SKIP() << "FFmpeg's command-line tools are not here";
  }
  static std::string path(const std::string& name) { return dir->file(name); }
  static ProcResult mav(const std::vector<std::string>& args) { return run_mav(args, dir->path); }
  static TempDir* dir;
};

TempDir* AnimateTest::dir = nullptr;

std::string numbered(const std::string& pattern, int k) {
  char name[256];
  std::snprintf(name, sizeof name, pattern.c_str(), k);
  return name;
}

// The blocks of a GIF file: the image data of each image (code size, sub-blocks, terminator),
// each graphic control extension's delay, and whether the NETSCAPE2.0 loop is there.
struct GifBlocks {
  std::vector<Bytes> images;
  std::vector<int> delays;
  bool loops = false;
  std::string version;
};

GifBlocks gif_blocks(const Bytes& b) {
  GifBlocks g;
  if (b.size() < 13) return g;
  g.version.assign(b.begin(), b.begin() + 6);
  size_t at = 13 + ((b[10] & 0x80) ? 3 * (size_t{2} << (b[10] & 7)) : 0);
  while (at < b.size() && b[at] != ';') {
    if (b[at] == '!') {
      const uint8_t label = b[at + 1];
      if (label == 0xF9) g.delays.push_back(b[at + 4] | b[at + 5] << 8);
      if (label == 0xFF && std::memcmp(&b[at + 3], "NETSCAPE2.0", 11) == 0)
        g.loops = b[at + 16] == 0 && b[at + 17] == 0;
      at += 2;
      while (at < b.size() && b[at] != 0) at += size_t{b[at]} + 1;
      ++at;
      continue;
    }
    if (b[at] != ',') return GifBlocks{};
    const uint8_t flags = b[at + 9];
    at += 10 + ((flags & 0x80) ? 3 * (size_t{2} << (flags & 7)) : 0);
    const size_t start = at++;
    while (at < b.size() && b[at] != 0) at += size_t{b[at]} + 1;
    ++at;
    g.images.emplace_back(b.begin() + ptrdiff_t(start), b.begin() + ptrdiff_t(at));
  }
  return g;
}

// The pixels of a PNG as 8-bit red, green, blue, by libspng.
Bytes png_rgb(const Bytes& png, uint32_t* width = nullptr) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  size_t n = 0;
  Bytes out;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &n) == 0) {
    out.resize(n);
    if (spng_decode_image(ctx, out.data(), n, SPNG_FMT_RGB8, 0) != 0) out.clear();
  }
  if (width) *width = ihdr.width;
  spng_ctx_free(ctx);
  return out;
}

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

Bytes chunk(const std::string& type, const Bytes& data);

// The frames of an APNG, split here: each frame's IDAT or fdAT data put into a PNG of its own
// beside the file's IHDR and PLTE. Also the frame count of acTL and each fcTL's delay.
struct Apng {
  uint32_t declared = 0;
  std::vector<Bytes> frames;
  std::vector<std::pair<int, int>> delays;
};

Apng split_apng(const Bytes& b) {
  Apng a;
  Bytes head(b.begin(), b.begin() + 8), palette, data;
  auto flush = [&] {
    if (data.empty()) return;
    Bytes png = head;
    for (uint8_t c : palette) png.push_back(c);
    Bytes idat = chunk("IDAT", data), iend = chunk("IEND", {});
    png.insert(png.end(), idat.begin(), idat.end());
    png.insert(png.end(), iend.begin(), iend.end());
    a.frames.push_back(png);
    data.clear();
  };
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint32_t n = be32(&b[at]);
    const std::string type(b.begin() + ptrdiff_t(at) + 4, b.begin() + ptrdiff_t(at) + 8);
    const uint8_t* d = &b[at + 8];
    const Bytes whole(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + 12 + n));
    if (type == "IHDR") head.insert(head.end(), whole.begin(), whole.end());
    if (type == "PLTE" || type == "tRNS") palette.insert(palette.end(), whole.begin(), whole.end());
    if (type == "acTL") a.declared = be32(d);
    if (type == "fcTL") {
      flush();
      a.delays.emplace_back(d[20] << 8 | d[21], d[22] << 8 | d[23]);
    }
    if (type == "IDAT") data.insert(data.end(), d, d + n);
    if (type == "fdAT") data.insert(data.end(), d + 4, d + n);
    at += 12 + n;
  }
  flush();
  return a;
}

Bytes chunk(const std::string& type, const Bytes& data) {
  const uint32_t n = uint32_t(data.size());
  Bytes c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  for (char t : type) c.push_back(uint8_t(t));
  c.insert(c.end(), data.begin(), data.end());
  // libspng checks each chunk's CRC: work it out as PNG does.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 4; i < c.size(); ++i) {
    crc ^= c[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int s = 24; s >= 0; s -= 8) c.push_back(uint8_t(crc >> s));
  return c;
}

// An 8-bit PGM's samples (as FFmpeg writes them: P5, one header line each).
Bytes pgm_samples(const Bytes& f) {
  size_t at = 0;
  for (int lines = 0; lines < 3 && at < f.size(); ++at)
    if (f[at] == '\n') ++lines;
  return Bytes(f.begin() + ptrdiff_t(at), f.end());
}

// Every frame of an animated GIF made from each clip is, in its image data, the single run
// of the program on that frame's file; the delays keep 10 frames a second and the GIF loops.
TEST_F(AnimateTest, GifFramesAreSingleRuns) {
  const Clip clips[] = {{"d8.mp4", false, "d8_%d.pgm"},
                        {"d10.mp4", false, "d10_%d.pgm"},
                        {"d.webm", false, "webm_%d.pgm"},
                        {"seq8_%04d.png", true, "seq8_%04d.png"},
                        {"seq16_%04d.png", true, "seq16_%04d.png"},
                        {"anim.gif", true, "gif_%d.ppm"},
                        {"anim.png", true, "apng_%d.png"}};
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {c.input, "out.gif", "-i"};
    if (c.animate) args.push_back("--animate");
    const ProcResult r = mav(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const GifBlocks g = gif_blocks(read_file(path("out.gif")));
    EXPECT_EQ(g.version, "GIF89a");
    EXPECT_TRUE(g.loops);
    ASSERT_EQ(g.images.size(), size_t(N));
    // Sequences have no rate of their own: 25 frames a second.
    EXPECT_EQ(g.delays, std::vector<int>(N, c.animate && c.input.find('%') != std::string::npos ? 4 : 10));
    // seq16 counts from 0, every other from 1.
    const int first = c.input == "seq16_%04d.png" ? 0 : 1;
    for (int k = 0; k < N; ++k) {
      ASSERT_EQ(mav({numbered(c.refs, first + k), "one.gif", "-i"}).code, 0);
      const GifBlocks one = gif_blocks(read_file(path("one.gif")));
      ASSERT_EQ(one.images.size(), 1u);
      EXPECT_TRUE(one.images[0] == g.images[size_t(k)]) << "frame " << k;
    }
  }
  // The console: the kind of output, then the frames counted on one line.
  std::string expected = "Generating animated GIF output\n";
  for (int k = 1; k <= N; ++k) expected += "Frame: " + std::to_string(k) + " of " + std::to_string(N) + "\r";
  EXPECT_EQ(mav({"d8.mp4", "out.gif", "-i"}).out, expected + "\n");
}

// --fresh-dots: frame k is the single run with seed + k; giflib reads the animation with its
// frames and delays.
TEST_F(AnimateTest, FreshDotsTakeTheSeedPlusTheFrame) {
  ASSERT_EQ(mav({"d8.mp4", "out.gif", "-r7", "--fresh-dots", "--fps=25"}).code, 0);
  const GifBlocks g = gif_blocks(read_file(path("out.gif")));
  ASSERT_EQ(g.images.size(), size_t(N));
  EXPECT_EQ(g.delays, std::vector<int>(N, 4));
  for (int k = 0; k < N; ++k) {
    ASSERT_EQ(mav({numbered("d8_%d.pgm", k + 1), "one.gif", "-r" + std::to_string(7 + k)}).code, 0);
    EXPECT_TRUE(gif_blocks(read_file(path("one.gif"))).images.at(0) == g.images[size_t(k)]) << "frame " << k;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path("out.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->ImageCount, N);
  GraphicsControlBlock gcb{};
  ASSERT_EQ(DGifSavedExtensionToGCB(gif, N - 1, &gcb), GIF_OK);
  EXPECT_EQ(gcb.DelayTime, 4);
  DGifCloseFile(gif, &error);
}

// APNG output: the frames split here and decoded by libspng, and FFmpeg's decoding of the
// file, are the single runs' pixels; acTL counts the frames and each fcTL holds 1/10 s.
TEST_F(AnimateTest, ApngFramesDecodeToSingleRuns) {
  ASSERT_EQ(mav({"d8.mp4", "out.png"}).code, 0);
  const Apng a = split_apng(read_file(path("out.png")));
  EXPECT_EQ(a.declared, uint32_t(N));
  ASSERT_EQ(a.frames.size(), size_t(N));
  EXPECT_EQ(a.delays, (std::vector<std::pair<int, int>>(N, {1, 10})));
  ASSERT_EQ(
      run_shell("cd " + q(dir->path) + " && ffmpeg -v error -y -i out.png -pix_fmt rgb24 -f image2 ff_%d.ppm").code, 0);
  for (int k = 0; k < N; ++k) {
    ASSERT_EQ(mav({numbered("d8_%d.pgm", k + 1), "one.png"}).code, 0);
    const Bytes want = png_rgb(read_file(path("one.png")));
    ASSERT_EQ(want.size(), size_t(3 * W * H));
    EXPECT_TRUE(png_rgb(a.frames[size_t(k)]) == want) << "frame " << k;
    EXPECT_TRUE(pgm_samples(read_file(path(numbered("ff_%d.ppm", k + 1)))) == want) << "FFmpeg, frame " << k;
  }
}

// -t writes numbered TGA files, and a name with a number field numbered PNG files: each the
// single run's file byte for byte.
TEST_F(AnimateTest, NumberedFilesAreSingleRuns) {
  ASSERT_EQ(mav({"d8.mp4", "out.tga", "-t"}).code, 0);
  ASSERT_EQ(mav({"d8.mp4", "n%02d.png"}).code, 0);
  for (int k = 0; k < N; ++k) {
    const std::string ref = numbered("d8_%d.pgm", k + 1);
    ASSERT_EQ(mav({ref, "one.tga", "-t"}).code, 0);
    EXPECT_TRUE(read_file(path(numbered("out%04d.tga", k))) == read_file(path("one.tga"))) << k;
    ASSERT_EQ(mav({ref, "one.png"}).code, 0);
    EXPECT_TRUE(read_file(path(numbered("n%02d.png", k))) == read_file(path("one.png"))) << k;
  }
  EXPECT_FALSE(file_exists(path(numbered("out%04d.tga", N))));
}

// A moving pattern: a video's frames as red, green and blue, and a sequence shorter than the
// depth frames, which starts again (frame k takes pattern frame k mod its count); each frame
// is the single run with that pattern frame.
TEST_F(AnimateTest, PatternsMoveToo) {
  ASSERT_EQ(run_shell("cd " + q(dir->path) +
                      " && ffmpeg -v error -y -f lavfi -i testsrc2=s=40x30:r=10:d=0.8 -pix_fmt yuv420p -c:v libx264 "
                      "-crf 10 pat.mp4 && ffmpeg -v error -y -i pat.mp4" +
                      as_the_program + "-pix_fmt rgb24 -f image2 pat_%d.ppm")
                .code,
            0);
  for (int k = 0; k < 3; ++k)
    write_file(path(numbered("tile%d.tga", k)),
               grey_tga(24, 16, [k](int x, int y) { return (x * 9 + y * 5 + 60 * k) % 256; }));
  struct Case {
    std::vector<std::string> args;
    std::string (*pattern)(int k);
  };
  const Case cases[] = {
      {{"d8_1.pgm", "out.gif", "-ppat.mp4"}, [](int k) { return numbered("pat_%d.ppm", k + 1); }},
      {{"d8.mp4", "out.gif", "-ptile%d.tga", "--animate"}, [](int k) { return numbered("tile%d.tga", k % 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const ProcResult r = mav(c.args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const GifBlocks g = gif_blocks(read_file(path("out.gif")));
    ASSERT_EQ(g.images.size(), size_t(N));
    for (int k = 0; k < N; ++k) {
      const std::string depth = c.args[0] == "d8.mp4" ? numbered("d8_%d.pgm", k + 1) : c.args[0];
      ASSERT_EQ(mav({depth, "one.gif", "-p" + c.pattern(k)}).code, 0);
      EXPECT_TRUE(gif_blocks(read_file(path("one.gif"))).images.at(0) == g.images[size_t(k)]) << "frame " << k;
    }
  }
}

// The surface of row y read back by the sub-pixel matcher, for pixels past the first strip:
// each pixel's separation (11 to 21 pixels: the strips are 20 wide, and twice the nearest
// separation would match as well), and the median of the 9 around it (a lone false match
// among random dots is no part of the surface). Pixels whose window matches badly are NaN.
std::vector<double> surface(const Bytes& grey, int y) {
  std::vector<double> row(W);
  for (int x = 0; x < W; ++x) row[size_t(x)] = grey[size_t(y) * W + size_t(x)];
  std::vector<double> s;
  for (int x = 34; x + match_half < W; ++x) {
    const Recovered r = match_at(row, x, 11, 21);
    s.push_back(r.score > 0.9 ? r.sep : std::nan(""));
  }
  std::vector<double> m(s.size(), std::nan(""));
  for (size_t i = 4; i + 4 < s.size(); ++i) {
    std::vector<double> w;
    for (size_t j = i - 4; j <= i + 4; ++j)
      if (!std::isnan(s[j])) w.push_back(s[j]);
    if (w.size() < 5) continue;
    std::nth_element(w.begin(), w.begin() + ptrdiff_t(w.size() / 2), w.end());
    m[i] = w[w.size() / 2];
  }
  return m;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = double(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

// Video output: ffprobe sees the codec, size, rate and every frame; the surface read back from
// each decoded frame follows the exact frame's (the dots survive the encoder).
TEST_F(AnimateTest, VideosKeepTheDots) {
  struct Case {
    const char* name;
    const char* codec;
  };
  for (const Case& c : {Case{"out.mp4", "h264"}, Case{"out.mkv", "h264"}, Case{"out.webm", "vp9"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mav({"d8.mp4", c.name}).code, 0);
    const ProcResult probe = run_shell(
        "ffprobe -v error -count_frames -select_streams v -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
        q(path(c.name)));
    EXPECT_EQ(probe.out, std::string(c.codec) + ",160,100,10/1,8\n");
    ASSERT_EQ(
        run_shell("cd " + q(dir->path) + " && ffmpeg -v error -y -i " + c.name + " -pix_fmt gray -f image2 v_%d.pgm")
            .code,
        0);
    double worst = 1, noise = 0;
    for (int k = 0; k < N; ++k) {
      ASSERT_EQ(mav({numbered("d8_%d.pgm", k + 1), "one.png"}).code, 0);
      const Bytes rgb = png_rgb(read_file(path("one.png")));
      Bytes exact(size_t(W) * H);
      for (size_t i = 0; i < exact.size(); ++i) exact[i] = rgb[3 * i];
      const Bytes decoded = pgm_samples(read_file(path(numbered("v_%d.pgm", k + 1))));
      ASSERT_EQ(decoded.size(), exact.size());
      std::vector<double> a, b;
      for (int y = 10; y < H; y += 6) {
        const std::vector<double> sa = surface(exact, y), sb = surface(decoded, y);
        for (size_t i = 0; i < sa.size(); ++i)
          if (!std::isnan(sa[i]) && !std::isnan(sb[i])) {
            a.push_back(sa[i]);
            b.push_back(sb[i]);
          }
      }
      worst = std::min(worst, correlation(a, b));
      for (size_t i = 0; i < exact.size(); ++i) noise += std::pow(double(exact[i]) - double(decoded[i]), 2);
    }
    EXPECT_GE(worst, 0.98);
    const double psnr = 10 * std::log10(255.0 * 255.0 / (noise / (double(N) * W * H)));
    RecordProperty(std::string(c.name) + "_psnr", std::to_string(psnr));
    std::printf("%s: PSNR %.1f dB, %zu bytes a second, worst correlation %.4f\n", c.name, psnr,
                read_file(path(c.name)).size() * 10 / N, worst);
  }
}

// Escape after the third frame: "Program terminated by user", exit code 1, and files that
// hold those three frames and open as they should.
TEST_F(AnimateTest, EscapeLeavesAValidShorterFile) {
  for (const char* name : {"esc.mp4", "esc.gif", "esc.png"}) {
    SCOPED_TRACE(name);
    FakePlatform fake;
    fake.keys = {'x', 'x', 27};
    const InRun r = run_here({path("d8.mp4"), path(name)}, &fake);
    EXPECT_EQ(r.code, 1);
    const std::string tail = "Frame: 3 of 8\rProgram terminated by user\n";
    ASSERT_GE(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    const ProcResult probe =
        run_shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + q(path(name)));
    EXPECT_EQ(probe.code, 0);
    EXPECT_EQ(probe.out, "3\n");
  }
}

// Refusals: one line each, exit code 1.
TEST_F(AnimateTest, RefusalsTakeOneLine) {
  write_file(path("damaged.mp4"), [] {
    Bytes b = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    b.resize(400, 0x5A);
    return b;
  }());
  write_file(path("one.tga"), grey_tga(W, H, [](int x, int) { return x; }));
  for (int k = 1; k <= 3; ++k)
    write_file(path(numbered("mixed%d.tga", k)),
               grey_tga(k == 3 ? 80 : W, k == 3 ? 50 : H, [](int x, int) { return x; }));
  struct Case {
    std::vector<std::string> args;
    std::string last_line;
  };
  const Case cases[] = {
      {{"damaged.mp4", "out.gif"},
       "ERROR: Cannot read video file damaged.mp4: Invalid data found when processing input\n"},
      {{"none%04d.png", "out.gif", "--animate"},
       "ERROR: No frames in none%04d.png: neither none0000.png nor none0001.png exists\n"},
      {{"mixed%d.tga", "out.gif", "--animate"}, "ERROR: Frame 3 of mixed%d.tga is 80 x 50, not 160 x 100\n"},
      {{"one.tga", "out.gif", "--animate"}, "ERROR: --animate needs frames, and one.tga holds one picture\n"},
      {{"one.tga", "out.gif", "--fps=10"}, "ERROR: --fps and --fresh-dots need frames: --animate, or a video\n"},
      {{"d8.mp4", "out.gif", "-v"}, "ERROR: The preview (-v) cannot show a moving picture\n"},
      {{"d8.mp4", "out.gif", "--fps=0"}, "ERROR: Frame rate value, 0, is out of range\n"},
      {{"d8.mp4", "out.gif", "--fps=241"}, "ERROR: Frame rate value, 241, is out of range\n"},
      {{"d8.mp4", "out.gif", "--fps"}, "ERROR: Missing frame rate value\n"},
      {{"d8.mp4", "out.gif", "--animat"}, "ERROR: Unknown option: --animat\n"},
      {{"d8.mp4", "out.gif", "--fresh-dot"}, "ERROR: Unknown option: --fresh-dot\n"},
      {{"d8.mp4", "out.gif", "--fps30"}, "ERROR: Unknown option: --fps30\n"},
      {{"d8.mp4", "out.gif", "--animate=yes"}, "ERROR: Option --animate takes no value\n"},
      {{"d8.mp4", "out.gif", "--fresh-dots=1"}, "ERROR: Option --fresh-dots takes no value\n"},
      {{"d8.mp4", "d8.mp4"}, "ERROR: Output file \"d8.mp4\" is also an input file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProcResult r = mav(c.args);
    EXPECT_EQ(r.code, 1);
    const size_t start = r.out.find_last_of("\r\n", r.out.size() - 2);
    EXPECT_EQ(r.out.substr(start == std::string::npos ? 0 : start + 1), c.last_line);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(path("d8.mp4")).empty(), false);
}

// A still depth map with any output name still makes one GIF87a, as it always did.
TEST_F(AnimateTest, StillPicturesAreAsBefore) {
  ASSERT_EQ(mav({"d8_1.pgm", "still.mp4"}).code, 0);
  ASSERT_EQ(mav({"d8_1.pgm", "still.gif"}).code, 0);
  EXPECT_TRUE(read_file(path("still.mp4")) == read_file(path("still.gif")));
}

}  // namespace
}  // namespace mav::test

namespace mav::test {
namespace {

// The README's moving picture: a ball circling before a wall, 20 frames of 8-bit grey TGA
// made here, animated at 10 frames a second with the index triangles. Remade into docs/ with
// MAV_REMAKE_PICTURES=1.
TEST(MovingPictures, ReadmeAnimationIsRemade) {
  TempDir dir;
  for (int k = 0; k < 20; ++k) {
    // Whole-pixel centres, so that the frames are the same on every machine's libm.
    const double cx = double(160 + std::lround(70 * std::cos(2 * M_PI * k / 20)));
    const double cy = double(100 + std::lround(30 * std::sin(2 * M_PI * k / 20)));
    write_file(dir.file(numbered("ball%02d.tga", k)), grey_tga(320, 200, [&](int x, int y) {
                 const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (55.0 * 55.0);
                 return r2 < 1 ? int(60 + 150 * std::sqrt(1 - r2)) : 60;
               }));
  }
  const ProcResult r = run_mav({"ball%02d.tga", "moving.gif", "-i", "--animate", "--fps=10"}, dir.path);
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string committed = std::string(MAV_SOURCE_DIR) + "/docs/moving-sphere.gif";
  if (std::getenv("MAV_REMAKE_PICTURES")) write_file(committed, read_file(dir.file("moving.gif")));
  EXPECT_TRUE(read_file(dir.file("moving.gif")) == read_file(committed));
  EXPECT_EQ(gif_blocks(read_file(committed)).images.size(), 20u);
}

}  // namespace
}  // namespace mav::test

namespace mav::test {
namespace {

// What one animate() call gave: its messages, how it ended, and the bytes of every file it
// wrote (by name, in its own folder).
struct Made {
  std::string messages, failure;
  std::map<std::string, Bytes> files;
};

struct Listener {
  std::string text;
  long stop_after = 0;
};

Made animate_into(Animation a, int threads, const std::string& folder, long stop_after) {
  run_shell("mkdir -p '" + folder + "'");
  a.threads = threads;
  a.output = folder + "/" + a.output;
  Listener l;
  l.stop_after = stop_after;
  AnimationHooks hooks;
  hooks.user = &l;
  hooks.message = [](void* u, const char* t, size_t n) { static_cast<Listener*>(u)->text.append(t, n); };
  hooks.frame_done = [](void* u, long done, long total) {
    auto& me = *static_cast<Listener*>(u);
    me.text += "Frame: " + std::to_string(done) + " of " + std::to_string(total) + "\n";
    return me.stop_after > 0 && done >= me.stop_after ? 1 : 0;
  };
  Made m;
  try {
    animate(a, hooks);
  } catch (const Failure& f) {
    m.failure = f.text;
  }
  m.messages = l.text;
  const ProcResult list = run_shell("ls '" + folder + "'");
  for (size_t at = 0, nl; (nl = list.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string name = list.out.substr(at, nl - at);
    m.files[name] = read_file(folder + "/" + name);
  }
  return m;
}

// Frames made on the caller's thread, one after another, are the bytes that frames made side
// by side give: for each output, fresh dots, a moving pattern, a stop part way and a frame of
// the wrong size. (The browser's build, which has no threads, makes every animation in line.)
TEST(MovingPictures, OneThreadMakesTheSameBytes) {
  TempDir dir;
  for (int k = 0; k < 7; ++k) {
    const int cx = 60 + 6 * k;
    const auto ball = [&](int x, int y) {
      const int r2 = (x - cx) * (x - cx) + (y - 40) * (y - 40);
      return r2 < 900 ? 200 - r2 / 6 : 40 + x / 8;
    };
    write_file(dir.file(numbered("d%02d.tga", k)), grey_tga(160, 80, ball));
    write_file(dir.file(numbered("odd%d.tga", k)), grey_tga(k == 4 ? 120 : 160, 80, ball));
    Bytes rgb;
    for (int i = 0; i < 24 * 16; ++i)
      for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<uint8_t>((37 * i + 71 * c + 29 * k) % 256));
    write_file(dir.file(numbered("p%d.tga", k % 3)), rgb_tga(24, 16, rgb));
  }
  struct Case {
    const char *name, *depth, *pattern, *output;
    int format;
    bool fresh;
    long stop_after;
  };
  const Case cases[] = {
      {"animated GIF", "d%02d.tga", "", "out.gif", MAV_GIF, false, 0},
      {"fresh dots", "d%02d.tga", "", "out.gif", MAV_GIF, true, 0},
      {"APNG", "d%02d.tga", "", "out.png", MAV_GIF, false, 0},
      {"numbered TGA files", "d%02d.tga", "", "out.tga", MAV_TGA, false, 0},
      {"a moving pattern", "d%02d.tga", "p%d.tga", "out.gif", MAV_GIF, false, 0},
      {"stopped after frame 3", "d%02d.tga", "", "out.gif", MAV_GIF, false, 3},
      {"frame 5 of another size", "odd%d.tga", "", "out.gif", MAV_GIF, false, 0},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Animation a;
    mav_options_init(&a.options);
    a.options.format = c.format;
    a.options.seed = 9;
    a.fresh_dots = c.fresh;
    a.depth = dir.file(c.depth);
    if (*c.pattern) a.pattern = dir.file(c.pattern);
    a.output = c.output;
    const Made one = animate_into(a, 1, dir.file(std::to_string(++folder)), c.stop_after);
    ASSERT_FALSE(one.files.empty());
    for (int threads : {0, 3}) {
      SCOPED_TRACE(threads);
      const Made many = animate_into(a, threads, dir.file(std::to_string(++folder)), c.stop_after);
      EXPECT_EQ(many.messages, one.messages);
      EXPECT_EQ(many.failure, one.failure);
      EXPECT_TRUE(many.files == one.files);
    }
    const size_t frames = c.stop_after ? 3 : std::string(c.depth) == "odd%d.tga" ? 4 : 7;
    if (c.format == MAV_TGA)
      EXPECT_EQ(one.files.size(), frames);
    else if (c.output == std::string("out.gif"))
      EXPECT_EQ(gif_blocks(one.files.at("out.gif")).images.size(), frames);
  }
}

}  // namespace
}  // namespace mav::test

namespace mav::test {
namespace {

// The manual documents every long option.
TEST(MovingPictures, ManualDocumentsEveryLongOption) {
  const ProcResult text = run_shell("groff -man -Tascii -P-cbou '" + std::string(MAV_SOURCE_DIR) + "/docs/mav.1' 2>&1");
  ASSERT_EQ(text.code, 0);
  for (const char* option : {"\n       --animate", "\n       --fps=", "\n       --fresh-dots", "MOVING PICTURES"})
    EXPECT_NE(text.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace mav::test
