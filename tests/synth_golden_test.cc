// The synthesis against the golden whole runs: the depth maps of the golden cases are read
// here with a few lines of TGA parsing, the run's parameters are set up by the run driver's
// own preparation, and every row that gen_mav_line (and add_index) makes must equal the corresponding
// row of the expected output image, decoded by giflib or read from the 24-bit TGA.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "common/fatal.h"
#include "engine/run.h"
#include "tests/support.h"
#include "tests/synth_support.h"

namespace mav::test {
namespace {

const std::string golden = std::string(MAV_SOURCE_DIR) + "/tests/data/golden";

// The depth samples of an uncompressed TGA file, rows in display order (top row first).
struct DepthImage {
  uint16_t width = 0, height = 0;
  int16_t tag_match = 0;
  std::vector<std::vector<uint16_t>> rows;
};

DepthImage read_tga_depths(const std::string& path, bool negative) {
  Bytes f = read_file(path);
  DepthImage img;
  if (f.size() < 18) return img;
  size_t idlen = f[0];
  uint8_t type = f[2];
  size_t cmlen = size_t(f[5] | (f[6] << 8)), cmbits = f[7];
  img.width = uint16_t(f[12] | (f[13] << 8));
  img.height = uint16_t(f[14] | (f[15] << 8));
  size_t bpp = f[16] / 8;
  bool top_down = (f[17] & 0x20) != 0;
  img.tag_match = idlen >= 7 && std::string(f.begin() + 18, f.begin() + 25) == "Zorvane";
  size_t cmap = 18 + idlen, pix = cmap + cmlen * (cmbits / 8);
  img.rows.assign(img.height, std::vector<uint16_t>(img.width));
  for (size_t y = 0; y < img.height; ++y) {
    size_t stored = top_down ? y : img.height - 1 - y;
    for (size_t x = 0; x < img.width; ++x) {
      const uint8_t* p = &f[pix + (stored * img.width + x) * bpp];
      uint32_t s = 0;
      if (type == 3) s = uint32_t(p[0]) * 256;
      if (type == 2) s = uint32_t(p[2]) * 256 + p[1];
      if (type == 1) s = uint32_t(f[cmap + 3 * p[0] + 2]) * 257;
      img.rows[y][x] = uint16_t(negative ? 65535 - s : s);
    }
  }
  return img;
}

// The colour indices of the expected output: a GIF through giflib, or a grey-ramp 24-bit TGA.
std::vector<std::vector<uint8_t>> read_expected(const std::string& path) {
  std::vector<std::vector<uint8_t>> rows;
  if (path.ends_with(".tga")) {
    Bytes f = read_file(path);
    size_t w = size_t(f[12] | (f[13] << 8)), h = size_t(f[14] | (f[15] << 8));
    for (size_t y = 0; y < h; ++y) {
      rows.emplace_back(w);
      for (size_t x = 0; x < w; ++x) rows.back()[x] = f[18 + f[0] + (y * w + x) * 3];
    }
    return rows;
  }
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (!g) return rows;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0) {
    const SavedImage& im = g->SavedImages[0];
    size_t w = size_t(im.ImageDesc.Width), h = size_t(im.ImageDesc.Height);
    for (size_t y = 0; y < h; ++y) rows.emplace_back(im.RasterBits + y * w, im.RasterBits + (y + 1) * w);
  }
  DGifCloseFile(g, &err);
  return rows;
}

struct GoldenRun {
  const char* name;
  std::vector<std::string> args;  // after the program name; inputs named relative to inputs/
  const char* output;
};

void check_case(const GoldenRun& c) {
  SCOPED_TRACE(c.name);
  std::vector<std::string> args = {"mav"};
  for (const std::string& a : c.args) {
    if (a.ends_with(".tga") && a != c.output)
      args.push_back(golden + "/inputs/" + a);
    else if (a.starts_with("-m"))
      args.push_back("-m" + golden + "/inputs/" + a.substr(2));
    else
      args.push_back(a);
  }
  MemConsole con;
  RunState r;
  r.out = file_console(con.f);
  ASSERT_TRUE(settings_from(r, args, con));
  const Settings& o = r.opt;

  DepthImage img = read_tga_depths(o.iname, o.direction != 0);
  ASSERT_GT(img.height, 0);
  r.xres = img.width;
  r.yres = img.height;
  r.tag_match = img.tag_match;
  // The range scan leaves out the value the adaptive background will replace.
  int32_t oldval = (img.tag_match != 0) != (o.direction != 0) ? 65535 : 0;
  r.zmin = 65536;
  r.zmax = 0;
  for (const auto& row : img.rows)
    for (uint16_t s : row) {
      if (o.adapt != 0 && s == oldval) continue;
      r.zmax = std::max<int32_t>(r.zmax, s);
      r.zmin = std::min<int32_t>(r.zmin, s);
    }
  check_geometry(r);
  prepare_rows(r);
  ASSERT_EQ(r.oldval, o.adapt != 0 ? oldval : 0);

  auto want = read_expected(golden + "/" + c.name + "/" + c.output);
  ASSERT_EQ(want.size(), img.height);
  for (size_t y = 0; y < img.height; ++y) {
    for (size_t x = 0; x < r.xres; ++x) {
      uint16_t s = img.rows[y][x];
      r.depths[x] = o.adapt != 0 && s == r.oldval ? u16(r.newval) : s;
    }
    gen_mav_line(r, int16_t(r.xres));
    if (o.index_points && int(y) < r.point_max) add_index(r, int16_t(y));
    ASSERT_EQ(r.odata, want[y]) << "row " << y;
  }
  if (r.bg.bfile) std::fclose(r.bg.bfile);
}

TEST(SynthGolden, RowsOfTheGoldenRuns) {
  const GoldenRun runs[] = {
      {"defaults", {"sphere.tga", "out.gif"}, "out.gif"},
      {"tga_output", {"sphere.tga", "out.tga", "-t"}, "out.tga"},
      {"strip_expand_origin", {"sphere_top.tga", "out.gif", "-a1", "-e", "-o20", "-s6"}, "out.gif"},
      {"links_deep_field", {"steps24.tga", "out.gif", "-a3", "-f4"}, "out.gif"},
      {"perspective_width_seed", {"steps24.tga", "out.gif", "-a4", "-w6", "-r777"}, "out.gif"},
      {"colours_index", {"sphere128.tga", "out.gif", "-c", "-i", "-s4"}, "out.gif"},
      {"mapped_negative_adaptive", {"torus_mapped.tga", "out.tga", "-t", "-n", "-b4"}, "out.tga"},
      {"background_shifts", {"sphere.tga", "out.gif", "-mpattern16.gif", "-x5", "-y3"}, "out.gif"},
  };
  for (const auto& c : runs) check_case(c);
}

}  // namespace
}  // namespace mav::test
