// Whole runs of the features a build of the program may leave out for want of a library on its
// platform (video files, the library image formats and 3-D models on Windows): a build with the
// feature uses it, and one without says so in one line, with exit code 1 and no output file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support.h"

namespace mav::test {
namespace {

TEST(BuiltFeatures, EachIsUsedOrSaidToBeLeftOut) {
  if (run_shell("ffmpeg -version >/dev/null 2>&1").code != 0) GTEST_SKIP() << "FFmpeg's ffmpeg is not here";
  TempDir dir;
  ASSERT_EQ(run_shell("cd '" + dir.path + "' && ffmpeg -v error -f lavfi -i testsrc2=s=64x32:r=10:d=0.2 " +
                      "-pix_fmt yuv420p -c:v libx264 clip.mp4")
                .code,
            0);
  for (int k = 1; k <= 2; ++k)
    write_file(dir.file("d" + std::to_string(k) + ".tga"),
               grey_tga(64, 32, [k](int x, int y) { return (x * 3 + y + 40 * k) % 256; }));
  // The same grey picture in each library format, by PIL; a model as ASCII STL (one tilted
  // square); and an OpenEXR start alone, which a build with EXR refuses as damaged.
  ASSERT_EQ(
      run_shell("cd '" + dir.path + "' && '" MAV_PYTHON3 "' -c \"from PIL import Image; i = Image.open('d1.tga'); " +
                "[i.save('d.' + e) for e in ('jpg', 'webp', 'tif', 'bmp')]\"")
          .code,
      0);
  const std::string stl =
      "solid m\n"
      "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0.5\n  vertex 1 1 0.5\n"
      " endloop\nendfacet\n"
      "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 1 0.5\n  vertex 0 1 0\n"
      " endloop\nendfacet\n"
      "endsolid m\n";
  write_file(dir.file("m.stl"), Bytes(stl.begin(), stl.end()));
  write_file(dir.file("d.exr"), Bytes{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 0, 0});
  struct Case {
    const char* feature;
    std::vector<std::string> args;
    const char* output;
    int built_code = 0;  // the exit code of a build with the feature
  };
  const Case cases[] = {
      {"Video input", {"clip.mp4", "out.gif"}, "out.gif"},
      {"Video output", {"d%d.tga", "out.mp4", "--animate"}, "out.mp4"},
      {"JPEG input", {"d.jpg", "jpg.gif"}, "jpg.gif"},
      {"WebP input", {"d.webp", "webp.gif"}, "webp.gif"},
      {"TIFF input", {"d.tif", "tif.gif"}, "tif.gif"},
      {"BMP input", {"d.bmp", "bmp.gif"}, "bmp.gif"},
      {"EXR input", {"d.exr", "exr.gif"}, "exr.gif", 1},
      {"3-D model input", {"m.stl", "stl.gif", "--size=96x64"}, "stl.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    const ProcResult r = run_mav(c.args, dir.path);
    const std::string left = std::string(c.feature) + " is not built into this mav\n";
    if (program_leaves_out(c.feature)) {
      EXPECT_EQ(r.out, left);
      EXPECT_EQ(r.code, 1);
      EXPECT_FALSE(file_exists(dir.file(c.output)));
    } else {
      EXPECT_EQ(r.code, c.built_code) << r.out << r.err;
      EXPECT_EQ(r.out.find(left), std::string::npos) << r.out;
      EXPECT_EQ(file_exists(dir.file(c.output)), c.built_code == 0);
    }
  }
}

}  // namespace
}  // namespace mav::test
