// JPEG, WebP, TIFF, OpenEXR and BMP depth maps and patterns, whole runs of the built program:
// one picture saved by PIL, ImageMagick, libtiff's and libjpeg's tools and OpenEXR's writer in
// each kind gives the stereogram of the samples that the rules make of it (a 16-bit PGM worked
// out by tests/data/make_library_pictures.py; JPEG: djpeg's own decoding), as a depth map and
// as a pattern; cut and damaged files in every format; sizes above 32767 refused unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#ifdef MAV_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#endif

#include "input/codec_file.h"
#include "input/depth_reader.h"
#include "tests/input_fixtures.h"
#include "tests/support.h"

namespace mav::test {
namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

// The scaling of floating-point values, worked by hand: heights from the smallest finite value
// (0) to the largest (65535), distances the other way with 10^9 and beyond left out, ties to
// even, a flat range 65535, a span beyond the doubles' range halved, the rest 0.
TEST(FloatSamples, HandWorkedValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    CodecValues kind;
    std::vector<double> v;
    std::vector<uint16_t> want;
  } cases[] = {
      {"heights", CodecValues::heights, {-1, 0, 3, nan, inf, -inf}, {0, 16384, 65535, 0, 0, 0}},
      {"distances", CodecValues::distances, {2, 10, 6, 1e9, 1e10, nan}, {65535, 0, 32768, 0, 0, 0}},
      {"flat", CodecValues::heights, {5, 5}, {65535, 65535}},
      {"only the background", CodecValues::distances, {1e10, inf}, {0, 0}},
      {"the ends of the doubles", CodecValues::heights, {-big, 0, big / 2, big}, {0, 32768, 49151, 65535}},
  };
  for (const Case& c : cases) {
    FloatRange range;
    take_values(range, c.kind, c.v.data(), 1);
    take_values(range, c.kind, c.v.data() + 1, c.v.size() - 1);
    std::vector<uint16_t> got(c.v.size());
    float_samples(range, c.kind, c.v.data(), c.v.size(), got.data());
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// Console text after its first line (the scanning line names the format).
std::string after_first_line(const std::string& s) {
  const size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

#ifdef MAV_HAVE_EXR
// The little-endian floats of a file the picture script wrote, in the machine's own order.
std::vector<float> le_floats(const Bytes& bytes, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n && 4 * i + 3 < bytes.size(); ++i) {
    const uint32_t u = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                       uint32_t(bytes[4 * i + 3]) << 24;
    std::memcpy(&v[i], &u, 4);
  }
  return v;
}

// An OpenEXR file of W x H values from `raw` (little-endian floats) in `channel`, with other
// channels of noise beside it, through OpenEXR's own writer.
void write_exr(const std::string& path, const std::string& raw, const char* channel, Imf::PixelType type,
               Imf::Compression compression, bool tiled, int x0, int y0, int w, int h) {
  std::vector<float> v = le_floats(read_file(raw), size_t(w) * h);
  std::vector<half> halves(v.begin(), v.end());
  std::vector<float> noise(v.size());
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919) % 1000);
  const Imath::Box2i window(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1));
  Imf::Header header(window, window);
  header.compression() = compression;
  header.channels().insert(channel, Imf::Channel(type));
  const char* others[] = {"A", "B", "G", "R", "Y"};
  for (const char* o : others)
    if (std::strcmp(o, channel) != 0 && !(std::strcmp(channel, "R") == 0 && std::strcmp(o, "Y") == 0))
      header.channels().insert(o, Imf::Channel(Imf::FLOAT));
  // The slices' origin is the data window's, so the base points before the first value.
  const ptrdiff_t origin = ptrdiff_t(x0) + ptrdiff_t(y0) * w;
  Imf::FrameBuffer fb;
  if (type == Imf::HALF)
    fb.insert(channel, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() - origin), sizeof(half),
                                  sizeof(half) * size_t(w)));
  else
    fb.insert(channel, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data() - origin), sizeof(float),
                                  sizeof(float) * size_t(w)));
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c)
    if (std::strcmp(c.name(), channel) != 0)
      fb.insert(c.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(noise.data() - origin), sizeof(float),
                                     sizeof(float) * size_t(w)));
  if (tiled) {
    header.setTileDescription(Imf::TileDescription(16, 8, Imf::ONE_LEVEL));
    Imf::TiledOutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
  } else {
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(h);
  }
}
#endif

// The pictures of every kind, made once for the whole suite.
class LibraryFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::string d = q(dir->path);
    const std::vector<std::string> cmds = {
        std::string(MAV_PYTHON3) + " " + q(std::string(MAV_SOURCE_DIR) + "/tests/data/make_library_pictures.py") + " " +
            d,
        "cd " + d + " && convert grey16.pgm -depth 16 -compress zip grey16.zip.tif",
        "cd " + d + " && tiffcp -t -w 16 -l 16 grey16.zip.tif grey16.tiled.tif",
        "cd " + d + " && convert rgb16.ppm -depth 16 rgb16.tif",
        "cd " + d + " && tiffcp -p separate -c lzw rgb8.tif rgb8.separate.tif",
        "cd " + d + " && tiffcp -c zip float32.tif float32.zip.tif && tiffcp -c zip float64.tif float64.zip.tif",
        "cd " + d +
            " && convert rgb16.ppm -depth 16 -interlace plane -define tiff:tile-geometry=16x16 "
            "rgb16.separate-tiles.tif",
        "cd " + d + " && convert grey8.pgm -define tiff:photometric=min-is-white grey8.white.tif",
        "cd " + d + " && convert rgb8.ppm BMP3:rgb8.im.bmp && convert rgba8.png BMP:rgba8.bmp",
        "cd " + d + " && cjpeg -quality 85 rgb8.ppm > rgb8.jpg && djpeg -pnm rgb8.jpg > rgb8.jpg.ppm",
        "cd " + d + " && cjpeg -grayscale grey8.pgm > grey8.jpg && djpeg -pnm grey8.jpg > grey8.jpg.pgm",
        "cd " + d + " && cjpeg -progressive -sample 2x2 rgb8.ppm > prog.jpg && djpeg -pnm prog.jpg > prog.jpg.ppm",
    };
    for (const std::string& c : cmds) ASSERT_EQ(run_shell(c).code, 0) << c;
#ifdef MAV_HAVE_EXR
    write_exr(dir->file("heights-y.exr"), dir->file("heights.f32"), "Y", Imf::HALF, Imf::ZIP_COMPRESSION, false, 0, 0,
              61, 37);
    write_exr(dir->file("heights-r.exr"), dir->file("heights.f32"), "R", Imf::FLOAT, Imf::PIZ_COMPRESSION, false, 5, -3,
              61, 37);
    write_exr(dir->file("heights-tiled.exr"), dir->file("heights.f32"), "Y", Imf::FLOAT, Imf::NO_COMPRESSION, true, -2,
              4, 61, 37);
    write_exr(dir->file("distances.exr"), dir->file("distances.f32"), "Z", Imf::FLOAT, Imf::ZIPS_COMPRESSION, false, 0,
              0, 61, 37);
    write_exr(dir->file("blender.exr"), dir->file("distances.f32"), "ViewLayer.Depth.Z", Imf::FLOAT,
              Imf::ZIP_COMPRESSION, false, 0, 0, 61, 37);
#endif
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static ProcResult mav(const std::vector<std::string>& args) { return run_mav(args, dir->path); }
  static TempDir* dir;
};
TempDir* LibraryFormats::dir = nullptr;

struct Kind {
  const char* file;      // the picture
  const char* depth;     // the depth map of its samples
  const char* colours;   // the pattern of its colours
  const char* scanning;  // the format's information line
};

std::vector<Kind> kinds() {
  std::vector<Kind> k;
#ifdef MAV_HAVE_TIFF
  const Kind tiff[] = {
      {"grey8.tif", "grey8.depth.pgm", "grey8.rgb.ppm", "TIFF"},
      {"grey8.white.tif", "grey8.depth.pgm", "grey8.rgb.ppm", "TIFF"},
      {"rgb8.tif", "rgb8.tif.depth.pgm", "rgb8.tif.rgb.ppm", "TIFF"},
      {"rgb8.separate.tif", "rgb8.depth.pgm", "rgb8.rgb.ppm", "TIFF"},
      {"rgba8.tif", "rgba8.tif.depth.pgm", "rgba8.tif.rgb.ppm", "TIFF"},
      {"palette8.tif", "palette8.tif.depth.pgm", "palette8.tif.rgb.ppm", "TIFF"},
      {"grey16.tif", "grey16.tif.depth.pgm", "grey16.tif.rgb.ppm", "TIFF"},
      {"grey16.zip.tif", "grey16.depth.pgm", "grey16.rgb.ppm", "TIFF"},
      {"grey16.tiled.tif", "grey16.depth.pgm", "grey16.rgb.ppm", "TIFF"},
      {"rgb16.tif", "rgb16.depth.pgm", "rgb16.rgb.ppm", "TIFF"},
      {"rgb16.separate-tiles.tif", "rgb16.depth.pgm", "rgb16.rgb.ppm", "TIFF"},
      {"float32.tif", "float32.tif.depth.pgm", "float32.tif.rgb.ppm", "TIFF"},
      {"float64.tif", "float64.tif.depth.pgm", "float64.tif.rgb.ppm", "TIFF"},
      {"float32.zip.tif", "float32.tif.depth.pgm", "float32.tif.rgb.ppm", "TIFF"},
      {"float64.zip.tif", "float64.tif.depth.pgm", "float64.tif.rgb.ppm", "TIFF"},
      {"int16.tif", "int16.tif.depth.pgm", "int16.tif.rgb.ppm", "TIFF"},
  };
  for (const Kind& t : tiff) k.push_back(t);
#endif
#ifdef MAV_HAVE_JPEG
  k.push_back({"rgb8.jpg", "rgb8.jpg.ppm", "rgb8.jpg.ppm", "JPEG"});
  k.push_back({"grey8.jpg", "grey8.jpg.pgm", "grey8.jpg.pgm", "JPEG"});
  k.push_back({"prog.jpg", "prog.jpg.ppm", "prog.jpg.ppm", "JPEG"});
#endif
#ifdef MAV_HAVE_WEBP
  k.push_back({"rgb8.webp", "rgb8.webp.depth.pgm", "rgb8.webp.rgb.ppm", "WebP"});
  k.push_back({"rgba8.webp", "rgba8.webp.depth.pgm", "rgba8.webp.rgb.ppm", "WebP"});
#endif
#ifdef MAV_HAVE_BMP
  k.push_back({"rgb8.bmp", "rgb8.bmp.depth.pgm", "rgb8.bmp.rgb.ppm", "BMP"});
  k.push_back({"rgb8.im.bmp", "rgb8.depth.pgm", "rgb8.rgb.ppm", "BMP"});
  k.push_back({"rgba8.bmp", "rgba8.depth.pgm", "rgba8.rgb.ppm", "BMP"});
  k.push_back({"palette8.bmp", "palette8.bmp.depth.pgm", "palette8.bmp.rgb.ppm", "BMP"});
  k.push_back({"palette1.bmp", "palette1.bmp.depth.pgm", "palette1.bmp.rgb.ppm", "BMP"});
#endif
#ifdef MAV_HAVE_EXR
  k.push_back({"heights-y.exr", "heights.depth.pgm", "heights.rgb.ppm", "EXR"});
  k.push_back({"heights-r.exr", "heights.depth.pgm", "heights.rgb.ppm", "EXR"});
  k.push_back({"heights-tiled.exr", "heights.depth.pgm", "heights.rgb.ppm", "EXR"});
  k.push_back({"distances.exr", "distances.depth.pgm", "distances.rgb.ppm", "EXR"});
  k.push_back({"blender.exr", "distances.depth.pgm", "distances.rgb.ppm", "EXR"});
#endif
  return k;
}

TEST_F(LibraryFormats, EveryKindGivesTheStereogramOfItsSamples) {
  for (const Kind& k : kinds()) {
    for (const char* opts : {"-r7", "-n"}) {
      const ProcResult got = mav({k.file, "got.gif", opts});
      const ProcResult want = mav({k.depth, "want.gif", opts});
      ASSERT_EQ(got.code, 0) << k.file << "\n" << got.out;
      ASSERT_EQ(want.code, 0) << k.depth << "\n" << want.out;
      EXPECT_EQ(got.out.substr(0, got.out.find('\n') + 1),
                std::string("scanning ") + k.scanning + " input for depth ranges\n");
      EXPECT_EQ(after_first_line(got.out), after_first_line(want.out)) << k.file << " " << opts;
      EXPECT_EQ(read_file(dir->file("got.gif")), read_file(dir->file("want.gif"))) << k.file << " " << opts;
    }
  }
}

TEST_F(LibraryFormats, EveryKindGivesThePatternOfItsColours) {
  write_file(dir->file("flat.tga"), grey_tga(90, 20, [](int x, int) { return x < 45 ? 40 : 200; }));
  for (const Kind& k : kinds()) {
    const ProcResult got = mav({"flat.tga", "got.gif", std::string("-p") + k.file});
    const ProcResult want = mav({"flat.tga", "want.gif", std::string("-p") + k.colours});
    ASSERT_EQ(got.code, 0) << k.file << "\n" << got.out;
    EXPECT_EQ(got.out, want.out) << k.file;
    EXPECT_EQ(read_file(dir->file("got.gif")), read_file(dir->file("want.gif"))) << k.file;
  }
}

// The adaptive background (-b) leaves one sample out of the scan: float maps then scan every
// sample, and come to the same range.
TEST_F(LibraryFormats, FloatMapsUnderTheAdaptiveBackground) {
  for (const Kind& k : kinds()) {
    if (std::strcmp(k.scanning, "EXR") != 0 && std::strstr(k.file, "float") == nullptr) continue;
    for (const char* opts : {"-b9", "-n"}) {
      const ProcResult got = mav({k.file, "got.gif", "-b9", opts});
      const ProcResult want = mav({k.depth, "want.gif", "-b9", opts});
      ASSERT_EQ(got.code, 0) << k.file;
      EXPECT_EQ(after_first_line(got.out), after_first_line(want.out)) << k.file;
      EXPECT_EQ(read_file(dir->file("got.gif")), read_file(dir->file("want.gif"))) << k.file;
    }
  }
}

// A Blender depth pass: the nearest surface brightest, the farthest and the empty background
// (10^10) 0, in the samples that the run above matched.
TEST_F(LibraryFormats, BlenderDistancesAreNearBright) {
#ifdef MAV_HAVE_EXR
  const ProcResult got = mav({"distances.exr", "got.gif"});
  ASSERT_EQ(got.code, 0) << got.out;
  EXPECT_NE(got.out.find("zmin: 0, zmax: 65535\n"), std::string::npos) << got.out;
  const Bytes pgm = read_file(dir->file("distances.depth.pgm")), raw = read_file(dir->file("distances.f32"));
  const size_t header = std::string("P5\n61 37\n65535\n").size();
  size_t nearest = 0;
  const std::vector<float> d = le_floats(raw, 61 * 37);
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i] < d[nearest]) nearest = i;
  auto sample = [&](size_t i) { return pgm[header + 2 * i] * 256 + pgm[header + 2 * i + 1]; };
  EXPECT_EQ(sample(nearest), 65535);
  EXPECT_EQ(sample(0), 0);  // a corner, outside the surface
  EXPECT_FLOAT_EQ(d[0], 1e10f);
#else
  GTEST_SKIP() << "EXR input is not built in";
#endif
}

// Files the process holds open in `folder` (a scratch file's link there reads "... (deleted)").
int files_open_in(const std::string& folder) {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code e;
    const std::string target = std::filesystem::read_symlink(fd.path(), e).string();
    if (!e && target.starts_with(folder + "/")) ++n;
  }
  return n;
}

// Decoded once: the scan keeps the rows of a compressed file in a scratch file, and the rows
// come from it after the file has been overwritten (WebP and BMP from the decoder, which holds
// the picture; uncompressed files, and 64-bit floats, which 32 bits do not hold, read again). With no folder for a
// scratch file they are decoded again. Either way the samples and the depth range are those of the Netpbm file of the
// same samples, under the negative image and the adaptive background too, no file is left in the folder, and a whole
// run gives the same bytes.
TEST_F(LibraryFormats, DecodedOnceOrAgainGivingTheSameSamples) {
  const std::set<std::string> compressed = {
      "rgb8.separate.tif", "grey16.zip.tif", "grey16.tiled.tif", "float32.zip.tif", "rgb8.jpg",   "grey8.jpg",
      "prog.jpg",          "heights-y.exr",  "heights-r.exr",    "distances.exr",   "blender.exr"};
  const std::vector<std::function<void(Settings&)>> settings = {nullptr, [](Settings& s) { s.direction = 1; },
                                                                [](Settings& s) { s.adapt = 9; }};
  for (const Kind& k : kinds()) {
    const bool held = std::strcmp(k.scanning, "WebP") == 0 || std::strcmp(k.scanning, "BMP") == 0;
    const bool kept = compressed.count(k.file) != 0;
    for (size_t o = 0; o < settings.size(); ++o) {
      DepthRun want(read_file(dir->file(k.depth)), settings[o]);
      ASSERT_EQ(want.header(), -1) << k.depth << want.con.text();
      const int32_t zmin = want.r.zmin, zmax = want.r.zmax;  // before the rows' preparation
      std::vector<uint16_t> expect;
      ASSERT_EQ(want.rows(expect), -1);
      for (bool scratch : {true, false}) {
        SCOPED_TRACE(std::string(k.file) + (scratch ? ", scratch file" : ", decoded again") + ", settings " +
                     std::to_string(o));
        TempDir folder;
        ScopedEnv tmp("TMPDIR", scratch ? folder.path.c_str() : folder.file("missing").c_str());
        const Bytes file = read_file(dir->file(k.file));
        DepthRun run(file, settings[o]);
        ASSERT_EQ(run.header(), -1) << run.con.text();
        EXPECT_EQ(run.con.text(), std::string("scanning ") + k.scanning + " input for depth ranges\n");
        EXPECT_EQ(run.r.zmin, zmin);
        EXPECT_EQ(run.r.zmax, zmax);
        EXPECT_EQ(files_open_in(folder.path), scratch && kept ? 1 : 0);
        if ((scratch && kept) || held) {
          const Bytes zeros(file.size());
          std::rewind(run.f);
          ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), run.f), zeros.size());
          ASSERT_EQ(std::fflush(run.f), 0);
        }
        std::vector<uint16_t> samples;
        ASSERT_EQ(run.rows(samples), -1) << run.con.text();
        EXPECT_EQ(samples, expect);
        EXPECT_EQ(files_open_in(folder.path), 0);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path));
      }
    }
    TempDir folder;
    ScopedEnv tmp("TMPDIR", folder.file("missing").c_str());
    const ProcResult got = mav({k.file, "got.gif", "-b9"});
    const ProcResult want = mav({k.depth, "want.gif", "-b9"});
    ASSERT_EQ(got.code, 0) << k.file << "\n" << got.out;
    EXPECT_EQ(after_first_line(got.out), after_first_line(want.out)) << k.file;
    EXPECT_EQ(read_file(dir->file("got.gif")), read_file(dir->file("want.gif"))) << k.file;
  }
}

TEST_F(LibraryFormats, CutAndDamagedFilesAreRefusedBeforeAnyOutput) {
  struct Damage {
    const char* file;
    const char* format;
    long cut;  // bytes kept (-1: half the file); 0: not cut
    long at;   // a byte overwritten with `with`, -1: none
    int with;
  };
  std::vector<Damage> cases;
  auto add = [&](const char* file, const char* format, bool compressed, long at, int with = 0x5A) {
    cases.push_back({file, format, 30, -1, 0});
    cases.push_back({file, format, -1, -1, 0});
    if (compressed) cases.push_back({file, format, 0, at, with});
  };
#ifdef MAV_HAVE_TIFF
  add("grey16.zip.tif", "TIFF", true, 400);
  add("rgb16.separate-tiles.tif", "TIFF", false, 0);
#endif
#ifdef MAV_HAVE_JPEG
  // JPEG data has no checksum: a marker inside it is the damage that shows.
  add("rgb8.jpg", "JPEG", true, 700, 0xFF);
  add("prog.jpg", "JPEG", true, 700, 0xFF);
#endif
#ifdef MAV_HAVE_WEBP
  add("rgba8.webp", "WebP", true, 14);
#endif
#ifdef MAV_HAVE_BMP
  add("rgb8.bmp", "BMP", true, 28);
  add("palette1.bmp", "BMP", false, 0);
#endif
#ifdef MAV_HAVE_EXR
  add("heights-y.exr", "EXR", true, 700);
  add("heights-tiled.exr", "EXR", false, 0);
#endif
  for (const Damage& c : cases) {
    Bytes b = read_file(dir->file(c.file));
    if (c.cut != 0) b.resize(c.cut > 0 ? size_t(c.cut) : b.size() / 2);
    if (c.at >= 0) b[size_t(c.at)] = uint8_t(c.with);
    write_file(dir->file("bad"), b);
    const std::string what = std::string(c.file) + " cut " + std::to_string(c.cut) + " at " + std::to_string(c.at);
    std::remove(dir->file("out.gif").c_str());
    const ProcResult depth = mav({"bad", "out.gif"});
    EXPECT_EQ(depth.code, 1) << what;
    const std::string start = std::string("ERROR: Error reading ") + c.format + " input file bad: ";
    EXPECT_NE(depth.out.find(start), std::string::npos) << what << "\n" << depth.out;
    EXPECT_EQ(depth.out.find("xres"), std::string::npos) << what;
    EXPECT_FALSE(file_exists(dir->file("out.gif"))) << what;
    write_file(dir->file("flat.tga"), grey_tga(30, 10, [](int, int) { return 9; }));
    const ProcResult pattern = mav({"flat.tga", "out.gif", "-pbad"});
    EXPECT_EQ(pattern.code, 1) << what;
    const std::string end = "\nERROR: Error reading pattern file bad\n";
    EXPECT_EQ(pattern.out.substr(pattern.out.size() - std::min(pattern.out.size(), end.size())), end) << what;
    EXPECT_FALSE(file_exists(dir->file("out.gif"))) << what;
  }
}

// Headers that declare a side above 32767: refused by the size message before any pixel is
// decoded (the files hold none).
TEST_F(LibraryFormats, SidesAbove32767AreRefusedUnread) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
#ifdef MAV_HAVE_JPEG
  // SOI, a baseline SOF0 of 40000 x 9 of one grey component, its SOS, then the end.
  cases.push_back({"big.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 9, 0x9C, 0x40, 1,    1,   0x11,
                               0,    0xFF, 0xDA, 0,    8, 1,  1, 0, 0, 0x3F, 0,    0xFF, 0xD9}});
#endif
#ifdef MAV_HAVE_BMP
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0x40, 0x9C, 0, 0, 9, 0, 0, 0, 1, 0, 24, 0};
  bmp.resize(54, 0);
  cases.push_back({"big.bmp", bmp});
#endif
#ifdef MAV_HAVE_TIFF
  // Little-endian, one directory of width 40000, height 9, 8-bit grey, one strip at 8.
  Bytes tiff = {'I', 'I', '*', 0, 8, 0, 0, 0, 6, 0};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    const uint8_t e[12] = {
        uint8_t(tag),        uint8_t(tag >> 8),    uint8_t(type),       0, 1, 0, 0, 0, uint8_t(value),
        uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    tiff.insert(tiff.end(), e, e + 12);
  };
  entry(256, 4, 40000);
  entry(257, 4, 9);
  entry(258, 3, 8);
  entry(262, 3, 1);
  entry(273, 4, 8);
  entry(279, 4, 360000);
  tiff.insert(tiff.end(), 4, 0);
  cases.push_back({"big.tif", tiff});
#endif
  for (const Case& c : cases) {
    write_file(dir->file(c.name), c.bytes);
    const ProcResult p = mav({c.name, "out.gif"});
    EXPECT_EQ(p.code, 1) << c.name;
    EXPECT_EQ(p.out, "ERROR: Image size 40000 x 9 exceeds 32767 x 32767\n") << c.name;
    write_file(dir->file("flat.tga"), grey_tga(30, 10, [](int, int) { return 9; }));
    const ProcResult q2 = mav({"flat.tga", "out.gif", std::string("-p") + c.name});
    const std::string end = "\nERROR: Image size 40000 x 9 exceeds 32767 x 32767\n";
    EXPECT_EQ(q2.out.substr(q2.out.size() - std::min(q2.out.size(), end.size())), end) << c.name;
  }
}

// Kinds the readers do not take: the reason, the library's or the reader's, before any output.
TEST_F(LibraryFormats, KindsNotReadAreRefusedWithTheirReason) {
  struct Case {
    const char* make;  // the command that makes `file` from the suite's pictures
    const char* file;
    const char* message;
  };
  std::vector<Case> cases;
#ifdef MAV_HAVE_JPEG
  cases.push_back({"convert rgb8.ppm -colorspace CMYK cmyk.jpg", "cmyk.jpg",
                   "ERROR: Error reading JPEG input file cmyk.jpg: Unsupported color conversion request\n"});
#endif
#ifdef MAV_HAVE_TIFF
  cases.push_back({"convert rgb8.ppm -colorspace CMYK cmyk.tif", "cmyk.tif",
                   "ERROR: Error reading TIFF input file cmyk.tif: unsupported photometric interpretation\n"});
#endif
#ifdef MAV_HAVE_BMP
  cases.push_back({"convert rgb8.ppm -colors 16 -compress RLE BMP3:rle.bmp", "rle.bmp",
                   "ERROR: Error reading BMP input file rle.bmp: BMP RLE or embedded image not supported\n"});
#endif
  for (const Case& c : cases) {
    ASSERT_EQ(run_shell("cd " + q(dir->path) + " && " + c.make).code, 0) << c.make;
    const ProcResult p = mav({c.file, "out.gif"});
    EXPECT_EQ(p.code, 1) << c.file;
    EXPECT_NE(p.out.find(c.message), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("xres"), std::string::npos) << p.out;
  }
}

// A small progressive JPEG that declares 30000 x 30000 pixels would need 5.4 GB of coefficients:
// the library's memory limit refuses it before taking them.
TEST_F(LibraryFormats, AProgressiveJpegBombIsRefusedByTheMemoryLimit) {
#ifdef MAV_HAVE_JPEG
  Bytes b = read_file(dir->file("prog.jpg"));
  size_t sof = 0;
  while (sof + 9 < b.size() && !(b[sof] == 0xFF && b[sof + 1] == 0xC2)) ++sof;
  ASSERT_LT(sof + 9, b.size());
  for (size_t at : {sof + 5, sof + 7}) b[at] = 30000 >> 8, b[at + 1] = 30000 & 255;
  write_file(dir->file("bomb.jpg"), b);
  const ProcResult p = mav({"bomb.jpg", "out.gif"});
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.out,
            "scanning JPEG input for depth ranges\nERROR: Error reading JPEG input file bomb.jpg: "
            "Backing store not supported\n");
#else
  GTEST_SKIP() << "JPEG input is not built in";
#endif
}

}  // namespace
}  // namespace mav::test
