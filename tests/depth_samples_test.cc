// The one rule from a stored pixel to its depth sample, worked by hand for every form a
// container hands over (indices, grey of 1 to 16 bits, colour, alpha, a transparent colour,
// both byte orders, Netpbm maxvals), with the negative image; and the depth range scan and the
// rows with the adaptive background, which take short cuts for some forms, against the rule
// applied pixel by pixel.
#include "input/depth_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "input/depth_reader.h"
#include "run_state.h"

namespace mav::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

// Fields not set here keep PixelForm's defaults, so a case that needs alpha, a key, a byte order
// or a maxval sets it on the returned copy.
PixelForm form(PixelForm::Kind kind, uint8_t bits, uint8_t channels = 1) {
  PixelForm f;
  f.kind = kind;
  f.bits = bits;
  f.channels = channels;
  return f;
}

// 16-bit samples as libspng hands them over: in the machine's order.
Bytes machine16(std::initializer_list<uint16_t> v) {
  // Two bytes per value. The memcpy keeps the host's byte order, so the expected samples hold on
  // either kind of machine.
  Bytes b(2 * v.size());
  std::memcpy(b.data(), std::data(v), b.size());
  return b;
}

// Works on its own copy, so the case's expected samples stay as they are. 0x1212 (4626) becomes
// 60909, and a transparent pixel's 0 becomes 65535.
Samples flipped(Samples s) {
  for (uint16_t& v : s) v = static_cast<uint16_t>(65535 - v);
  return s;
}

TEST(DepthSamples, EveryFormByHand) {
  using K = PixelForm::Kind;
  Palette palette;
  palette.held[0] = palette.held[1] = palette.held[2] = true;
  // Three bytes per entry, so 0, 3 and 6 are the reds of entries 0, 1 and 2. Entry 2 has a red of
  // 0x80 and is still expected as 0, because being clear outranks its colour.
  palette.rgb[0] = 0x12;
  palette.rgb[3] = 0xFF;
  palette.rgb[6] = 0x80;
  palette.clear[2] = true;  // index 3 has no entry

  PixelForm keyed_grey = form(K::grey, 8), keyed_rgb = form(K::colour, 8, 3), keyed16 = form(K::grey, 16);
  keyed_grey.keyed = keyed_rgb.keyed = keyed16.keyed = true;
  keyed_grey.key[0] = 7;
  // All three channels must match the key: 1, 52, 16 gives 0, while 1, 52, 17 differs in blue
  // alone and stays 1 x 256 + 52 = 308.
  keyed_rgb.key[0] = 1, keyed_rgb.key[1] = 52, keyed_rgb.key[2] = 16;
  keyed16.key[0] = 0x1234;
  PixelForm tga16 = form(K::grey, 16), bgr = form(K::colour, 8, 3), rgba = form(K::colour, 8, 4);
  tga16.little_endian = true;
  // Red is the third byte of the pixel here, so 16, 52, 1 is read as red 1 and green 52, again
  // 308.
  bgr.red = 2;
  rgba.alpha = true;
  PixelForm grey_alpha = form(K::grey, 8, 2), rgba16 = form(K::colour, 16, 4);
  grey_alpha.alpha = rgba16.alpha = true;

  struct Case {
    const char* what;
    PixelForm form;
    Bytes bytes;
    size_t pixels;
    // Samples for the plain direction. Packed pixels come from the high bits down, so 0b00011011
    // is 0, 1, 2, 3. Grey fills the high byte alone (4-bit 1 becomes 0x11, then 0x1100), while an
    // index repeats its red in both bytes.
    Samples want;
  } cases[] = {
      {"indices: red in both bytes, 0 for transparent or missing",
       form(K::index, 8),
       {0, 1, 2, 3},
       4,
       {0x1212, 0xFFFF, 0, 0}},
      {"indices of 2 bits", form(K::index, 2), {0b00011011}, 4, {0x1212, 0xFFFF, 0, 0}},
      {"grey of 1 bit, widened to 8", form(K::grey, 1), {0b10110000}, 4, {0xFF00, 0, 0xFF00, 0xFF00}},
      {"grey of 2 bits", form(K::grey, 2), {0b00011011}, 4, {0, 0x5500, 0xAA00, 0xFF00}},
      {"grey of 4 bits", form(K::grey, 4), {0x1F, 0x80}, 4, {0x1100, 0xFF00, 0x8800, 0}},
      {"grey bytes", form(K::grey, 8), {0, 1, 255}, 3, {0, 0x100, 0xFF00}},
      {"grey bytes, a transparent level", keyed_grey, {7, 8}, 2, {0, 0x800}},
      {"16-bit grey, machine order", form(K::grey, 16), machine16({0x1234, 0xFFFF}), 2, {0x1234, 0xFFFF}},
      {"16-bit grey, a transparent level", keyed16, machine16({0x1234, 0x1235}), 2, {0, 0x1235}},
      {"16 bits low byte first (TGA): 52, 1", tga16, {52, 1}, 1, {308}},
      {"blue, green, red (TGA): 16, 52, 1", bgr, {16, 52, 1}, 1, {308}},
      {"red, green, blue", form(K::colour, 8, 3), {1, 52, 16, 2, 0, 0}, 2, {308, 0x200}},
      {"red, green, blue, a transparent colour", keyed_rgb, {1, 52, 16, 1, 52, 17}, 2, {0, 308}},
      {"with alpha: 0 is transparent", rgba, {1, 52, 16, 0, 1, 52, 16, 1}, 2, {0, 308}},
      {"grey and alpha", grey_alpha, {200, 0, 200, 5}, 2, {0, 200 << 8}},
      {"16-bit colour and alpha: red", rgba16, machine16({0x4321, 9, 9, 1, 0x4321, 9, 9, 0}), 2, {0x4321, 0}},
  };
  for (const Case& c : cases) {
    for (int16_t negative : {0, 1}) {
      RunState r;
      // Set before make_sample_rule: widen gets no RunState, so the direction can reach it only
      // through the rule.
      r.opt.direction = negative;
      SampleRule s;
      make_sample_rule(r, s, c.form, &palette);
      Samples out(c.pixels);
      widen(s, c.bytes.data(), c.pixels, out.data());
      EXPECT_EQ(out, negative ? flipped(c.want) : c.want) << c.what << (negative ? ", negative" : "");
    }
  }
}

TEST(DepthSamples, NetpbmValuesByMaxval) {
  using K = PixelForm::Kind;
  struct Case {
    uint32_t maxval;
    PixelForm::Kind kind;
    uint8_t channels;
    bool alpha;
    std::vector<uint16_t> values;
    // One sample per pixel, whatever the channels. With maxval 100, 50 gives 32767.5 and rounds to
    // 32768; with maxval 1000, red 1 gives 65.535, so 66, and the 999s in green and blue add
    // nothing.
    Samples want;
  } cases[] = {
      {255, K::grey, 1, false, {0, 1, 255}, {0, 0x100, 0xFF00}},
      {255, K::colour, 3, false, {1, 52, 16}, {308}},
      {255, K::colour, 4, true, {1, 52, 16, 0, 1, 52, 16, 7}, {0, 308}},
      {65535, K::grey, 1, false, {0, 0x1234, 65535}, {0, 0x1234, 65535}},
      {65535, K::grey, 2, true, {0x1234, 0, 0x1234, 1}, {0, 0x1234}},
      // Any other maxval: v x 65535 / maxval, rounded.
      {100, K::grey, 1, false, {0, 1, 50, 100}, {0, 655, 32768, 65535}},
      {1000, K::colour, 3, false, {1, 999, 999, 1000, 0, 0}, {66, 65535}},
      {1, K::grey, 1, false, {0, 1}, {0, 65535}},
  };
  for (const Case& c : cases) {
    RunState r;
    PixelForm f = form(c.kind, c.maxval <= 255 ? 8 : 16, c.channels);
    f.alpha = c.alpha;
    f.maxval = c.maxval;
    SampleRule s;
    // No case here holds indices, so there is no palette to pass.
    make_sample_rule(r, s, f, nullptr);
    Samples out(c.want.size());
    widen(s, c.values.data(), out.size(), out.data());
    EXPECT_EQ(out, c.want) << "maxval " << c.maxval << ", " << int{c.channels} << " channels";
  }
}

// The scan and the rows against the rule pixel by pixel: scan_samples over the widened pixels,
// and adapt_samples on them.
TEST(DepthSamples, ScanAndRowsTakeEveryPixelByTheRule) {
  using K = PixelForm::Kind;
  // A fixed seed gives the same palette and pixels on each run, so a failure can be repeated.
  std::mt19937 g(11);
  Palette grey_map, mixed_map;
  for (uint32_t k = 0; k < 256; ++k) {
    grey_map.held[k] = true;
    // Entries 200 to 255 are missing, so random index bytes also hit the rule for absent entries.
    mixed_map.held[k] = k < 200;
    grey_map.rgb[3 * k] = static_cast<uint8_t>(k);
    mixed_map.rgb[3 * k] = static_cast<uint8_t>(g());
  }
  mixed_map.rgb[3 * 5] = 0;  // an entry the adaptive background takes
  const PixelForm forms[] = {form(K::grey, 8), form(K::index, 8), form(K::grey, 4), form(K::colour, 8, 3),
                             form(K::grey, 16)};
  for (const PixelForm& f : forms) {
    for (const Palette* palette : {&grey_map, &mixed_map}) {
      for (int16_t negative : {0, 1}) {
        for (int16_t adapt : {0, 3}) {
          RunState r;
          r.opt.direction = negative;
          r.opt.adapt = adapt;
          r.oldval = adaptive_oldval(0, negative);
          r.newval = 1234;
          SampleRule s;
          make_sample_rule(r, s, f, palette);
          // Rounded up to whole bytes: 3000 pixels of 4 bits take 1500.
          const size_t n = 3000, bytes = (n * f.channels * f.bits + 7) / 8;
          Bytes in(bytes);
          // Often 0 and 5, whose samples the adaptive background takes.
          for (uint8_t& b : in) b = static_cast<uint8_t>(g() % 5 == 0 ? (g() % 2) * 5 : g());
          Samples want(n), wide(n);
          // The reference: plain samples by the rule, used first for the scan and later adapted in
          // place for the rows.
          widen(s, in.data(), n, want.data());
          // The scan in uneven pieces.
          DepthScan scan;
          start_scan(r, s, scan, wide.data());
          // 65536 lies above any 16-bit sample and zmax starts at 0, so the first samples seen set
          // both ends.
          r.zmin = 65536;
          r.zmax = 0;
          size_t done = 0;
          // The pieces add up to n, and each is an even count so that 4-bit pixels start on a
          // whole byte: after 1000 pixels the next piece begins at byte 500.
          for (size_t k : {size_t{1000}, size_t{1200}, size_t{800}}) {
            scan_pixels(r, s, scan, in.data() + done * f.channels * f.bits / 8, k);
            done += k;
          }
          end_scan(r, s, scan);
          // Kept after end_scan has finished the range, because r is reset to the same start for
          // the reference scan.
          const int32_t zmin = r.zmin, zmax = r.zmax;
          r.zmin = 65536;
          r.zmax = 0;
          // Has to come before adapt_samples, which changes want; the range is compared on samples
          // not yet adapted.
          scan_samples(r, want.data(), n);
          EXPECT_EQ(zmin, r.zmin);
          EXPECT_EQ(zmax, r.zmax);
          Samples row(n);
          // Goes from stored pixels to adapted samples in one call, which must equal widen
          // followed by adapt_samples.
          row_samples(r, s, in.data(), n, row.data());
          adapt_samples(r, want.data(), n);
          EXPECT_EQ(row, want) << int(f.kind) << " " << int{f.bits} << " negative " << negative << " adapt " << adapt;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mav::test
