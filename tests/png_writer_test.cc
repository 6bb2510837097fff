// PNG output: the name rule, the layout and row packing, and whole runs whose PNG decodes
// (libspng, ImageMagick, PIL) to exactly the GIF output's pixels and colours, with the same
// console text but for the format line; the refusals and write failures.
#include "output/png_writer.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <string>
#include <vector>

#include "tests/input_fixtures.h"
#include "tests/png_fixtures.h"

namespace mav::test {
namespace {

TEST(PngWriter, NameRule) {
  for (const char* name : {"out.png", "OUT.PNG", "a.b.PnG", ".png", "dir.gif/x.png"})
    EXPECT_TRUE(is_png_name(name)) << name;
  for (const char* name : {"out.gif", "png", "out.png.gif", "outpng", "out.pn", "out.png "})
    EXPECT_FALSE(is_png_name(name)) << name;
}

TEST(PngWriter, LayoutFollowsTheColoursTheRunCanMake) {
  RunState dots;
  for (size_t i = 0; i < 768; ++i) dots.palette[i] = static_cast<uint8_t>(i / 3);
  PngLayout l = png_layout(dots, 1);
  EXPECT_EQ(l.color_type, 3);
  EXPECT_EQ(l.bit_depth, 1);
  EXPECT_EQ(l.palette, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));

  RunState colours;  // random colours: the starting 16-colour table, then black
  colours.opt.color_back = 1;
  l = png_layout(colours, 1);
  EXPECT_EQ(l.bit_depth, 8);
  ASSERT_EQ(l.palette.size(), 768u);
  EXPECT_EQ(l.palette[3 * 6], 127);
  EXPECT_EQ(l.palette[3 * 6 + 1], 31);
  EXPECT_EQ(l.palette[3 * 16], 0);

  RunState map;
  map.opt.map_file = 1;
  EXPECT_EQ(png_layout(map, 1).bit_depth, 8);
}

TEST(PngWriter, RowsPackedOneBitAPixelFromTheHighBit) {
  PngLayout one;
  one.bit_depth = 1;
  const std::vector<uint8_t> row = {255, 0, 0, 255, 255, 255, 0, 255, 0, 255, 255};
  EXPECT_EQ(png_row_bytes(one, 11), 2u);
  std::vector<uint8_t> out(2);
  pack_png_row(one, row.data(), 11, out.data());
  EXPECT_EQ(out, (std::vector<uint8_t>{0x9D, 0x60}));
  PngLayout eight;
  EXPECT_EQ(png_row_bytes(eight, 11), 11u);
  out.assign(11, 0);
  pack_png_row(eight, row.data(), 11, out.data());
  EXPECT_EQ(out, row);
}

// Rows from memory, colour indices and true colour, written and read back by libspng.
TEST(PngWriter, RowsFromMemoryIncludingTrueColour) {
  TempDir dir;
  MemConsole con;
  RunState r;
  r.out = file_console(con.f);
  r.opt.color_back = 1;  // indices other than 0 and 255: the 8-bit palette
  const std::vector<uint8_t> indices = {0, 1, 2, 3, 15, 16, 7, 7, 9, 0, 1, 2};
  RowSource rows = memory_source(indices.data(), 4, 3);
  PNGEncode(r, dir.file("i.png").c_str(), rows);
  spng_ctx* ctx = spng_ctx_new(0);
  Bytes file = read_file(dir.file("i.png"));
  spng_set_png_buffer(ctx, file.data(), file.size());
  std::vector<uint8_t> got(12);
  ASSERT_EQ(spng_decode_image(ctx, got.data(), got.size(), SPNG_FMT_PNG, 0), 0);
  spng_ctx_free(ctx);
  EXPECT_EQ(got, indices);
  EXPECT_EQ(ihdr_of(file).depth, 8);

  std::vector<uint8_t> rgb(3 * 5 * 2);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37);
  RowSource colour = memory_source(rgb.data(), 5, 2, 3);
  PNGEncode(r, dir.file("c.png").c_str(), colour);
  file = read_file(dir.file("c.png"));
  EXPECT_EQ(ihdr_of(file).type, 2);
  EXPECT_EQ(ihdr_of(file).depth, 8);
  ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  got.assign(rgb.size(), 0);
  ASSERT_EQ(spng_decode_image(ctx, got.data(), got.size(), SPNG_FMT_RGB8, 0), 0);
  spng_ctx_free(ctx);
  EXPECT_EQ(got, rgb);
  EXPECT_EQ(con.text(), "");
}

// --- whole runs ---------------------------------------------------------------------------

// The PNG's pixels as colour indices and its palette, decoded by libspng.
struct Decoded {
  Ihdr ihdr;
  std::vector<uint8_t> indices, palette, rgb;
  bool ok = false;
};
Decoded spng_decode(const Bytes& file) {
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr h{};
  size_t n = 0;
  if (spng_get_ihdr(ctx, &h) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &n) == 0) {
    d.ihdr = {h.width, h.height, h.bit_depth, h.color_type, h.interlace_method};
    d.rgb.resize(n);
    spng_plte plte{};
    d.ok = spng_decode_image(ctx, d.rgb.data(), n, SPNG_FMT_RGB8, 0) == 0 && spng_get_plte(ctx, &plte) == 0;
    for (uint32_t k = 0; k < plte.n_entries; ++k)
      d.palette.insert(d.palette.end(), {plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
  }
  spng_ctx_free(ctx);
  // The indices, from the same file decoded in its own format.
  ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  if (d.ok && spng_decoded_image_size(ctx, SPNG_FMT_PNG, &n) == 0) {
    std::vector<uint8_t> packed(n);
    d.ok = spng_decode_image(ctx, packed.data(), n, SPNG_FMT_PNG, 0) == 0;
    const size_t stride = n / h.height;
    for (uint32_t y = 0; y < h.height; ++y)
      for (uint32_t x = 0; x < h.width; ++x) {
        const uint8_t* row = packed.data() + y * stride;
        d.indices.push_back(h.bit_depth == 8 ? row[x] : static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1));
      }
  }
  spng_ctx_free(ctx);
  return d;
}

std::vector<uint8_t> rgb_of(const GiflibPixels& g) {
  std::vector<uint8_t> rgb;
  for (uint8_t k : g.pixels) rgb.insert(rgb.end(), g.palette.begin() + 3 * k, g.palette.begin() + 3 * k + 3);
  return rgb;
}

std::vector<uint8_t> tool_rgb(const std::string& command) {
  ProcResult p = run_shell(command);
  EXPECT_EQ(p.code, 0) << command << ": " << p.err;
  return std::vector<uint8_t>(p.out.begin(), p.out.end());
}

std::string without_format_line(std::string out) {
  for (const char* line : {"Generating PNG output file\n", "Generating GIF output file\n"}) {
    size_t at = out.find(line);
    if (at != std::string::npos) out.erase(at, std::string(line).size());
  }
  return out;
}

TEST(PngWriterProgram, PngHoldsTheGifsPixelsAndColours) {
  TempDir dir;
  write_file(dir.file("in.tga"),
             grey_tga(97, 41, [](int x, int y) { return (x * 5 + y * 3) % 200 + (x > 40 && x < 70 ? 50 : 0); }));
  // A 16-colour background map of the same size.
  ASSERT_EQ(run_shell("cd " + dir.path +
                      " && convert -size 97x41 plasma:fractal -seed 4 -colors 16 map.gif 2>/dev/null"
                      " || convert -size 97x41 gradient:red-blue -colors 16 map.gif")
                .code,
            0);
  struct Case {
    std::vector<std::string> options;
    int depth;  // the PNG's bit depth
  } cases[] = {
      {{}, 1}, {{"-i"}, 1}, {{"-c"}, 8}, {{"-mmap.gif"}, 8}, {{"-a3", "-n", "-r77"}, 1}, {{"-a4", "-c", "-i"}, 8},
  };
  for (const Case& c : cases) {
    std::vector<std::string> gif_args = {"in.tga", "out.gif"}, png_args = {"in.tga", "out.png"};
    gif_args.insert(gif_args.end(), c.options.begin(), c.options.end());
    png_args.insert(png_args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(png_args.back());
    ProcResult gif_run = run_mav(gif_args, dir.path);
    ProcResult png_run = run_mav(png_args, dir.path);
    ASSERT_EQ(gif_run.code, 0) << gif_run.out;
    ASSERT_EQ(png_run.code, 0) << png_run.out;
    EXPECT_NE(png_run.out.find("\nGenerating PNG output file\nLine: 0  \r"), std::string::npos) << png_run.out;
    EXPECT_EQ(without_format_line(png_run.out), without_format_line(gif_run.out));
    EXPECT_EQ(png_run.err, "");

    const GiflibPixels gif = giflib_read(dir.file("out.gif"));
    ASSERT_TRUE(gif.ok);
    const std::vector<uint8_t> want = rgb_of(gif);
    const Bytes png = read_file(dir.file("out.png"));
    const Decoded d = spng_decode(png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.ihdr.w, 97u);
    EXPECT_EQ(d.ihdr.h, 41u);
    EXPECT_EQ(d.ihdr.type, 3);
    EXPECT_EQ(d.ihdr.depth, c.depth);
    EXPECT_EQ(d.rgb, want);
    if (c.depth == 8) {
      EXPECT_EQ(d.indices, gif.pixels);
      EXPECT_EQ(d.palette, gif.palette);
    } else {
      std::vector<uint8_t> bits;
      for (uint8_t k : gif.pixels) bits.push_back(k == 255 ? 1 : 0);
      EXPECT_EQ(d.indices, bits);
      std::vector<uint8_t> two(gif.palette.begin(), gif.palette.begin() + 3);
      two.insert(two.end(), gif.palette.begin() + 3 * 255, gif.palette.begin() + 3 * 256);
      EXPECT_EQ(d.palette, two);
    }
    EXPECT_EQ(tool_rgb("convert " + dir.file("out.png") + " -depth 8 rgb:-"), want);
    EXPECT_EQ(tool_rgb("'" MAV_PYTHON3 "' -c \"import sys; from PIL import Image; "
                       "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" " +
                       dir.file("out.png")),
              want);
    // Only the four chunks a colour-mapped image needs: no time stamp or text.
    std::vector<std::string> types;
    for (const Chunk& k : chunks_of(png)) types.push_back(k.type);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types[1], "PLTE");
    EXPECT_EQ(types.back(), "IEND");
    for (size_t i = 2; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
    // A second run writes the same bytes.
    ASSERT_EQ(run_mav(png_args, dir.path).code, 0);
    EXPECT_EQ(read_file(dir.file("out.png")), png);
  }
}

TEST(PngWriterProgram, RefusalsAndWriteFailures) {
  TempDir dir;
  write_file(dir.file("in.tga"), grey_tga(40, 20, [](int x, int) { return x * 6; }));
  write_file(dir.file("flat.tga"), grey_tga(40, 0, [](int, int) { return 0; }));
  ASSERT_EQ(run_shell("cd " + dir.path + " && mkdir folder.png && cp in.tga same.png && ln -s in.tga link.png").code,
            0);
  const std::string head =
      "scanning TGA input for depth ranges\nxres: 40, yres: 20\nzmin: 0, zmax: 59904\nGenerating PNG output file\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"in.tga", "out.png", "-t"}, "ERROR: TGA output (-t) cannot be written to a .png file\n"},
      {{"in.tga", "OUT.Png", "-t"}, "ERROR: TGA output (-t) cannot be written to a .png file\n"},
      // The existing cross-checks come first.
      {{"in.tga", "out.png", "-t", "-r0"}, "ERROR: Random number seed value, 0, is out of range\n"},
      {{"in.tga", "out.png", "-t", "-a3", "-o5"}, "ERROR: Origin option cannot be used with algorithm three\n"},
      {{"in.tga", "folder.png"}, head + "ERROR: Failed to open output file folder.png\n"},
      {{"in.tga", "no/such/folder.png"}, head + "ERROR: Failed to open output file no/such/folder.png\n"},
      {{"same.png", "same.png"},
       "scanning TGA input for depth ranges\nxres: 40, yres: 20\nzmin: 0, zmax: 59904\n"
       "Generating PNG output file\nERROR: Output file \"same.png\" is also an input file\n"},
      {{"in.tga", "link.png"}, head + "ERROR: Output file \"link.png\" is also an input file\n"},
      {{"flat.tga", "out.png", "-s1"},
       "scanning TGA input for depth ranges\nxres: 40, yres: 0\nzmin: 0, zmax: 0\n"
       "Generating PNG output file\nERROR: PNG output cannot hold an image of 40 x 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    ProcResult p = run_mav(c.args, dir.path);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, 1);
    EXPECT_FALSE(file_exists(dir.file("out.png")));
    EXPECT_FALSE(file_exists(dir.file("OUT.Png")));
  }
  EXPECT_EQ(read_file(dir.file("same.png")), read_file(dir.file("in.tga")));

  // A disk that is full: the write failure is never reported as success.
  ProcResult full = run_shell("cd " + dir.path + " && ln -s /dev/full full.png && " MAV_BINARY " in.tga full.png");
  EXPECT_EQ(full.out.substr(full.out.size() - 26), "error writing output file\n");
  EXPECT_EQ(full.code, 1);
}

}  // namespace
}  // namespace mav::test
