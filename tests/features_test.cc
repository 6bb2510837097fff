// Whole runs of the features a build of the program may leave out for want of a library on its
// platform (video files on Windows): a build with the feature uses it, and one without says so
// in one line, with exit code 1 and no output file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frames/frame_input.h"
#include "tests/support.h"

namespace mav::test {
namespace {

// What the program under test leaves out: for another build of it (MAV_PROGRAM), the names
// in MAV_PROGRAM_LEAVES_OUT, separated by commas; else what this build leaves out.
bool left_out(const std::string& feature) {
  const char* program = std::getenv("MAV_PROGRAM");
  if (program && *program) {
    const char* names = std::getenv("MAV_PROGRAM_LEAVES_OUT");
    return names && ("," + std::string(names) + ",").find("," + feature + ",") != std::string::npos;
  }
  if (feature == "Video input" || feature == "Video output") return !video_built();
  ADD_FAILURE() << "no such feature: " << feature;
  return false;
}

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
  struct Case {
    const char* feature;
    std::vector<std::string> args;
    const char* output;
  };
  const Case cases[] = {
      {"Video input", {"clip.mp4", "out.gif"}, "out.gif"},
      {"Video output", {"d%d.tga", "out.mp4", "--animate"}, "out.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    const ProcResult r = run_mav(c.args, dir.path);
    if (left_out(c.feature)) {
      EXPECT_EQ(r.out, std::string(c.feature) + " is not built into this mav\n");
      EXPECT_EQ(r.code, 1);
      EXPECT_FALSE(file_exists(dir.file(c.output)));
    } else {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_TRUE(file_exists(dir.file(c.output)));
    }
  }
}

}  // namespace
}  // namespace mav::test
