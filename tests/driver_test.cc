// The run driver's checks through the built program: the information lines, the strip count
// and origin against the width, and the background map's presence, size and height.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace mav::test {
namespace {

// An 8-bit grey TGA stored from the top, every pixel `grey`.
Bytes flat_tga(uint16_t w, uint16_t h, uint8_t grey) {
  return grey_tga(w, h, [grey](int, int) { return grey; });
}

std::string head(int w, int h, const char* zrange = "zmin: 0, zmax: 0\n") {
  return "scanning TGA input for depth ranges\nxres: " + std::to_string(w) + ", yres: " + std::to_string(h) + "\n" +
         zrange;
}

struct DriverCase {
  uint16_t w, h;
  std::vector<std::string> args;
  std::string out;  // expected output, after the common head
};

TEST(RunDriver, GeometryChecks) {
  const DriverCase cases[] = {
      {100, 2, {"-s101"}, "ERROR: Strip count value, 101, is out of range\n"},
      {100, 2, {"-s0"}, "ERROR: Strip count value, 0, is out of range\n"},
      {100, 2, {"-s-3"}, "ERROR: Strip count value, -3, is out of range\n"},
      {0, 5, {}, "ERROR: Strip count value, 8, is out of range\n"},
      {640, 1, {"-o640"}, "ERROR: Origin value, 640, is out of range\n"},
      {640, 1, {"-o32767"}, "ERROR: Origin value, 32767, is out of range\n"},
      {100, 2, {"-mnope.gif"}, "ERROR: Cannot open background map file \"nope.gif\"."},
      {100, 2, {"-mdepth.tga"}, "ERROR: Background map file, depth.tga, is not in GIF format\n"},
  };
  for (const DriverCase& c : cases) {
    TempDir dir;
    write_file(dir.file("depth.tga"), flat_tga(c.w, c.h, 0));
    std::vector<std::string> args{"depth.tga", "out.gif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcResult p = run_mav(args, dir.path);
    // A width of 0 scans nothing: zmin stays 65536 and shows as 0, like the flat maps' 0.
    EXPECT_EQ(p.out, head(c.w, c.h) + c.out) << c.args.size();
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
  }
}

TEST(RunDriver, AcceptedEdgesReachTheWriter) {
  // Width 100 with 100 strips (strip width 1) and origin 639 of 640 pass the checks.
  const DriverCase cases[] = {{100, 2, {"-s100", "-t"}, ""}, {640, 1, {"-o639", "-t"}, ""}};
  for (const DriverCase& c : cases) {
    TempDir dir;
    write_file(dir.file("depth.tga"), flat_tga(c.w, c.h, 7));
    std::vector<std::string> args{"depth.tga", "out.tga"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcResult p = run_mav(args, dir.path);
    EXPECT_EQ(p.out.rfind(head(c.w, c.h, "zmin: 1792, zmax: 1792\n") + "Generating TGA output file\n", 0), 0u) << p.out;
    EXPECT_EQ(p.code, 0) << p.out;
    EXPECT_EQ(read_file(dir.file("out.tga")).size(), 18 + 3 * size_t(c.w) * c.h);
  }
}

// A background GIF of the given size written by giflib, 16 colours, a diagonal pattern.
void write_background(const std::string& path, int w, int h) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  ASSERT_NE(g, nullptr);
  ColorMapObject* map = GifMakeMapObject(16, nullptr);
  for (int i = 0; i < 16; ++i) map->Colors[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)};
  EGifPutScreenDesc(g, w, h, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> row(size_t(w > 0 ? w : 1));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[size_t(x)] = GifPixelType((x + y) % 16);
    EGifPutLine(g, row.data(), w);
  }
  GifFreeMapObject(map);
  EGifCloseFile(g, &err);
}

TEST(RunDriver, BackgroundMapSize) {
  const struct {
    uint16_t w, h;
    int bw, bh;
    std::string out;
  } cases[] = {
      {640, 480, 320, 200, "ERROR: Background map file resolution (320 x 200) does not match input resolution\n"},
      {64, 48, 64, 47, "ERROR: Background map file resolution (64 x 47) does not match input resolution\n"},
      {640, 60, 640, 60, "ERROR: Background map file resolution (640 x 60) is less than strip width, 80\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("depth.tga"), flat_tga(c.w, c.h, 0));
    write_background(dir.file("map.gif"), c.bw, c.bh);
    ProcResult p = run_mav({"depth.tga", "out.gif", "-mmap.gif"}, dir.path);
    EXPECT_EQ(p.out, head(c.w, c.h) + c.out);
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
  }
}

}  // namespace
}  // namespace mav::test
