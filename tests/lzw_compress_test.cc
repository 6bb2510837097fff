// The LZW compressor and code packer: the exact code streams of small inputs, the sub-block
// cut, the hash table's two free-slot tests, the width changes and the table-full clear codes,
// checked by unpacking the codes as a standard GIF decoder does; and the same bytes whatever
// spans the pixels come in.
#include "output/lzw_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "tests/lzw_reference.h"

namespace mav::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes that run(compressor, file) writes; its status goes to `status`, or must be
// compress_ok when no place is given.
template <class Run>
Bytes written(Run run, int* status = nullptr) {
  auto c = std::make_unique<Compressor>();
  return bytes_written([&](std::FILE* f) {
    const int s = run(*c, f);
    if (status)
      *status = s;
    else
      EXPECT_EQ(s, compress_ok);
  });
}

// Runs compress on `pixels` and returns the bytes written.
Bytes compress_pixels(const std::vector<int>& pixels, int16_t init_bits, int* status = nullptr) {
  int s = 0;
  Bytes out = written(
      [&](Compressor& c, std::FILE* f) {
        size_t next = 0;
        return compress(c, init_bits, f, [&]() -> int { return next < pixels.size() ? pixels[next++] : -1; });
      },
      &s);
  if (status) *status = s;
  return out;
}

// One code as a decoder reads it.
struct Code {
  int value, width;
};

// Joins the data sub-blocks (checking that all but the last hold 254 bytes and that nothing
// follows), then reads the codes as a GIF decoder does: LSB first, the width growing after
// each table entry that reaches 2^width (up to 12), back to the start after a clear code.
// Decodes the pixels on the way.
struct Unpacked {
  std::vector<Code> codes;
  std::vector<int> pixels;
  std::vector<size_t> blocks;
  bool ok = true;
};

Unpacked unpack(const Bytes& data, int init_bits) {
  Unpacked u;
  Bytes joined;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t n = data[pos++];
    if (n == 0 || pos + n > data.size()) {
      u.ok = false;
      return u;
    }
    u.blocks.push_back(n);
    joined.insert(joined.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                  data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  for (size_t i = 0; i + 1 < u.blocks.size(); ++i)
    if (u.blocks[i] != 254) u.ok = false;

  const int clear = 1 << (init_bits - 1), eof = clear + 1;
  int width = init_bits, next = clear + 2, prev = -1;
  std::vector<std::vector<int>> table(4096);
  for (int i = 0; i < clear; ++i) table[static_cast<size_t>(i)] = {i};
  size_t bit = 0;
  for (;;) {
    if (bit + static_cast<size_t>(width) > joined.size() * 8) {
      u.ok = false;
      return u;
    }
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit)
      if (joined[bit / 8] >> (bit % 8) & 1) code |= 1 << k;
    u.codes.push_back({code, width});
    if (code == eof) break;
    if (code == clear) {
      width = init_bits;
      next = clear + 2;
      prev = -1;
      continue;
    }
    std::vector<int> s;
    if (code < next && !table[static_cast<size_t>(code)].empty()) {
      s = table[static_cast<size_t>(code)];
      if (prev >= 0 && next < 4096) {
        auto e = table[static_cast<size_t>(prev)];
        e.push_back(s[0]);
        table[static_cast<size_t>(next++)] = e;
      }
    } else if (code == next && prev >= 0) {
      s = table[static_cast<size_t>(prev)];
      s.push_back(s[0]);
      table[static_cast<size_t>(next++)] = s;
    } else {
      u.ok = false;
      return u;
    }
    u.pixels.insert(u.pixels.end(), s.begin(), s.end());
    prev = code;
    if (next == (1 << width) && width < 12) ++width;
  }
  // Only the zero padding of the last byte may follow the end code.
  if ((bit + 7) / 8 != joined.size()) u.ok = false;
  if (bit % 8 != 0 && (joined.back() >> (bit % 8)) != 0) u.ok = false;
  return u;
}

std::vector<int> values(const std::vector<Code>& codes) {
  std::vector<int> v;
  for (const Code& c : codes) v.push_back(c.value);
  return v;
}

struct ByteCase {
  const char* name;
  std::vector<int> pixels;
  int16_t init_bits;
  Bytes expected;
};

TEST(LzwCompress, SmallStreamsByteForByte) {
  const ByteCase cases[] = {
      // Codes 256, 0, 258, 0, 257 at 9 bits.
      {"four zeros", {0, 0, 0, 0}, 9, {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10}},
      // Codes 256, 1, 2, 258, 258, 257.
      {"1 2 1 2 1 2", {1, 2, 1, 2, 1, 2}, 9, {0x07, 0x00, 0x03, 0x08, 0x10, 0x28, 0x30, 0x20}},
      // Codes 256, 5, 257.
      {"single 5", {5}, 9, {0x04, 0x00, 0x0B, 0x04, 0x04}},
      // 1-bit pixels: clear 4, end 5, codes 4, 1, 0, 5 at 3 bits.
      {"1-bit", {1, 0}, 3, {0x02, 0x0C, 0x0A}},
      // No pixels: the clear code and the end code, 256 and 257 at 9 bits.
      {"empty", {}, 9, {0x03, 0x00, 0x03, 0x02}},
  };
  for (const ByteCase& c : cases) {
    int status = -1;
    EXPECT_EQ(compress_pixels(c.pixels, c.init_bits, &status), c.expected) << c.name;
    EXPECT_EQ(status, compress_ok) << c.name;
  }
}

TEST(LzwCompress, SubBlocksOf254Bytes) {
  auto c = std::make_unique<Compressor>();
  char* buf = nullptr;
  size_t len = 0;
  c->g_outfile = open_memstream(&buf, &len);
  char_init(*c);
  for (int i = 0; i < 600; ++i) char_out(*c, static_cast<uint32_t>(i));
  flush_char(*c);
  flush_char(*c);  // an empty buffer writes nothing
  std::fclose(c->g_outfile);
  Bytes out(buf, buf + len);
  std::free(buf);
  ASSERT_EQ(out.size(), 603u);
  EXPECT_EQ(out[0], 254);
  EXPECT_EQ(out[255], 254);
  EXPECT_EQ(out[510], 92);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[256], 254 & 0xFF);  // byte 254 of the stream opens the second block
  EXPECT_EQ(out[602], (599 & 0xFF));
}

// The primary slot counts as free only when it holds a negative key; a probed slot ends the
// search when it holds zero or less. Worked out by hand:
//  16,1   -> key (16,1) = 4112 in its primary slot 0, code 258; packs 16
//  1,0    -> key 1 in slot 1, code 259; packs 1
//  0,0    -> key 0: slot 0 is taken (4112 is not negative), probe step 1 -> slot 5002 (free),
//            code 260; packs 0
//  0,5    -> slot 80, code 261; packs 0
//  5,156  -> key 638981 in slot (156<<4)^5 = 2501, code 262; packs 5
//  156,21 -> slot 460, code 263; packs 156
//  21,157 -> primary (157<<4)^21 = 2501 is taken, probe step 2502 -> slot 5002, which holds the
//            key 0: the search ends there and the new string takes it over, code 264; packs 21
//  157,0  -> slot 157, code 265; packs 157
//  0,0    -> slot 0 taken, probe -> 5002 (now 643093, positive, go on) -> 5001 free: the pair
//            (0,0) is no longer found, so 0 is packed again
//  end    -> packs 0, then the end code.
// Letting a probe pass a 0 gives other codes.
TEST(LzwCompress, FreeSlotTestsDecideTheCodes) {
  const std::vector<int> pixels = {16, 1, 0, 0, 5, 156, 21, 157, 0, 0};
  Unpacked u = unpack(compress_pixels(pixels, 9), 9);
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(values(u.codes), (std::vector<int>{256, 16, 1, 0, 0, 5, 156, 21, 157, 0, 0, 257}));
  EXPECT_EQ(u.pixels, pixels);

  // The key 0 in its primary slot counts as taken: (0,0) gets slot 0 and code 258; (0,16)
  // slot 256; (16,1), whose primary slot is also 0, probes on to slot 5002; (1,0) slot 1; so
  // the second (0,0) is found in slot 0 and its code 258 is packed. Taking slot 0 for (16,1)
  // would lose (0,0) and pack 0, 0 instead.
  Unpacked z = unpack(compress_pixels({0, 0, 16, 1, 0, 0}, 9), 9);
  ASSERT_TRUE(z.ok);
  EXPECT_EQ(values(z.codes), (std::vector<int>{256, 0, 0, 16, 1, 258, 257}));
}

// Code widths of the stream after each clear code, for 8-bit pixels: codes 1 to 255 after it
// are 9 bits, 256 to 767 are 10, 768 to 1791 are 11, then 12; a clear code follows every 3839
// codes, at 12 bits (the first one at 9).
TEST(LzwCompress, RandomPixelsClearCodesAndWidths) {
  std::mt19937 gen(12345);
  std::vector<int> pixels(60000);
  for (int& p : pixels) p = static_cast<int>(gen() & 0xFF);
  int status = -1;
  Bytes data = compress_pixels(pixels, 9, &status);
  EXPECT_EQ(status, compress_ok);
  Unpacked u = unpack(data, 9);
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.pixels, pixels);

  std::vector<size_t> clears;
  for (size_t i = 0; i < u.codes.size(); ++i)
    if (u.codes[i].value == 256) clears.push_back(i);
  ASSERT_GE(clears.size(), 3u);
  EXPECT_EQ(clears[0], 0u);
  EXPECT_EQ(u.codes[0].width, 9);
  for (size_t k = 1; k < clears.size(); ++k) {
    EXPECT_EQ(clears[k] - clears[k - 1], 3840u) << k;  // 3839 codes between two clear codes
    EXPECT_EQ(u.codes[clears[k]].width, 12) << k;
  }
  for (size_t i = 1; i < 3840; ++i) {
    const int expected = i <= 255 ? 9 : i <= 767 ? 10 : i <= 1791 ? 11 : 12;
    ASSERT_EQ(u.codes[i].width, expected) << i;
    ASSERT_EQ(u.codes[clears[1] + i].width, expected) << i;
  }
}

// Long runs of one value make long strings; any value of the 8-bit range in any order
// decodes back unchanged, and the end code may come one bit wider than the code before it.
TEST(LzwCompress, RoundTripsOfAssortedStreams) {
  std::mt19937 gen(7);
  for (int round = 0; round < 40; ++round) {
    const int16_t bits = static_cast<int16_t>(3 + round % 7);  // 3 to 9
    const int colours = 1 << (bits - 1);
    std::vector<int> pixels(static_cast<size_t>(gen() % 20000));
    const int runs = static_cast<int>(gen() % 4);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = runs == 0 ? static_cast<int>(gen() % static_cast<unsigned>(colours))
                            : static_cast<int>((i / static_cast<size_t>(1 + runs * 50)) % static_cast<size_t>(colours));
    Unpacked u = unpack(compress_pixels(pixels, bits), bits);
    ASSERT_TRUE(u.ok) << round;
    ASSERT_EQ(u.pixels, pixels) << round;
  }
}

TEST(LzwCompress, WriteErrorIsReported) {
  std::FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  auto c = std::make_unique<Compressor>();
  std::vector<int> pixels(5000, 3);
  size_t next = 0;
  int s = compress(*c, 9, f, [&]() -> int { return next < pixels.size() ? pixels[next++] : -1; });
  EXPECT_EQ(s, compress_write_error);
  std::fclose(f);
}

TEST(LzwCompress, OutOfRangeWidthWritesNothing) {
  for (int16_t bits : {int16_t{2}, int16_t{10}}) {
    int status = -1;
    EXPECT_TRUE(compress_pixels({1, 2}, bits, &status).empty());
    EXPECT_EQ(status, compress_bad_width);
  }
}

// The compressor fed in spans: however a pixel stream is cut into spans, the bytes are those
// of the same pixels handed over one at a time, across width changes and table-full clears.
TEST(LzwSpans, SpanCutsDoNotChangeTheBytes) {
  std::mt19937 gen(11);
  for (int round = 0; round < 60; ++round) {
    const int16_t bits = static_cast<int16_t>(3 + round % 7);
    const unsigned colours = 1u << (bits - 1);
    // Random colours, two colours, or runs: short and long strings, keys with pixel 0.
    std::vector<uint8_t> pixels(gen() % 70000);
    const int kind = round % 3;
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(kind == 0   ? gen() % colours
                                       : kind == 1 ? (gen() & 1) * (colours - 1)
                                                   : (i / 40) % colours);
    const Bytes one_by_one = written([&](Compressor& c, std::FILE* f) {
      size_t next = 0;
      return compress(c, bits, f, [&]() -> int { return next < pixels.size() ? pixels[next++] : -1; });
    });
    const size_t longest = round % 2 == 0 ? 7 : 5000;
    const Bytes in_spans = written([&](Compressor& c, std::FILE* f) {
      size_t next = 0;
      return compress_spans(c, bits, f, [&](const uint8_t*& p) -> size_t {
        const size_t n = std::min<size_t>(pixels.size() - next, 1 + gen() % longest);
        p = pixels.data() + next;
        next += n;
        return n;
      });
    });
    ASSERT_EQ(in_spans, one_by_one) << "round " << round << ", " << pixels.size() << " pixels";
  }
}

TEST(LzwSpans, NoSpanGivesTheClearAndEndCodes) {
  const Bytes none = written(
      [](Compressor& c, std::FILE* f) { return compress_spans(c, 9, f, [](const uint8_t*&) -> size_t { return 0; }); });
  // Clear code 256 and end code 257 at 9 bits, one sub-block of 3 bytes.
  EXPECT_EQ(none, (Bytes{3, 0x00, 0x03, 0x02}));
}

}  // namespace
}  // namespace mav::test
