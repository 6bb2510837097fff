// Smoothness: how closely the depth read back from the picture follows the ideal separation,
// at -q1, -q2, -q4 and -q8, on a sphere and a slow ramp (640 x 480, 16-bit). Runs the built
// mav, reads each picture with the sub-pixel matcher of the tests and prints the RMS error and
// the number of distinct recovered levels, with the goals: at -q4 at most a third of the RMS
// error of -q1 and at least three times its levels.
//
// Usage: build/bench/smooth_bench   (the speed at 4000 x 3000 is in bench/whole_run.sh)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/smooth_quality.h"

namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

int main() {
  using namespace mav::test;
  char pattern[] = "/tmp/mav-smooth-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string dir = made;
  struct Surface {
    const char* name;
    double (*depth)(double, int);
  };
  int missed = 0;
  for (const Surface& s : {Surface{"sphere", sphere_depth}, Surface{"ramp", ramp_depth}}) {
    const std::vector<uint8_t> map = depth_tga16(s.depth);
    std::ofstream(dir + "/d.tga", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    Quality q1{};
    for (int k : {1, 2, 4, 8}) {
      const std::string cmd =
          std::string(MAV_BINARY) + " " + dir + "/d.tga " + dir + "/out.tga -t -q" + std::to_string(k) + " > /dev/null";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "smooth_bench: %s failed\n", cmd.c_str());
        return 1;
      }
      const Quality q = picture_quality(s.depth, read_bytes(dir + "/out.tga"));
      if (k == 1) q1 = q;
      std::printf("%-6s -q%d: RMS error %.3f px, %3zu levels (%zu pixels matched)\n", s.name, k, q.rms, q.levels,
                  q.pixels);
      if (k == 4) {
        const double rms_ratio = q.rms / q1.rms, level_ratio = double(q.levels) / double(q1.levels);
        const bool met = rms_ratio <= 1.0 / 3.0 && level_ratio >= 3.0;
        missed += !met;
        std::printf("%-6s -q4 / -q1: RMS error %.2f (goal <= 0.33), levels %.1f (goal >= 3): %s\n", s.name, rms_ratio,
                    level_ratio, met ? "met" : "missed");
      }
    }
  }
  std::remove((dir + "/d.tga").c_str());
  std::remove((dir + "/out.tga").c_str());
  std::remove(dir.c_str());
  return missed == 0 ? 0 : 1;
}
