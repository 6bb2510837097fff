// The GIF LZW decoder on raw code streams (clear codes, table growth, full table, codes
// beyond the table, corrupt chains, sub-block edges, end of file) and against giflib on
// GIF files that giflib wrote, a 4000 x 3000 random image among them; runs of pixels
// (decode_gif_pixels) against one pixel a call.
#include "input/gif_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/input_fixtures.h"

namespace mav::test {
namespace {

struct Decoded {
  std::vector<uint8_t> pixels;
  int16_t last = 0;  // the result that ended decoding: the end code or a negative value
  int16_t init = 0;
  int16_t bad = 0;
  std::string console;
};

// Decodes the image data `data` (code size byte, then sub-blocks) until the end code or an
// error, at most `limit` pixels: one pixel a call, or with `runs` runs of pixels of sizes up
// to `runs` (decode_gif_pixels).
Decoded decode_stream(const Bytes& data, size_t limit = 1u << 26, uint32_t runs = 0) {
  Decoded out;
  MemConsole con;
  GifDecoder d;
  const Console console = file_console(con.f);
  d.file = file_of(data);
  d.name = "pic.gif";
  d.kind = "input";
  d.console = &console;
  EXPECT_EQ(alloc_gif_stacks(d), 0);
  out.init = init_gif_decoder(d);
  std::mt19937 sizes(runs);
  std::vector<uint8_t> run(runs);
  while (out.init == 0 && runs > 0 && out.pixels.size() <= limit) {
    const size_t n = 1 + sizes() % runs;
    int16_t stop = 0;
    const size_t got = decode_gif_pixels(d, run.data(), n, &stop);
    out.pixels.insert(out.pixels.end(), run.begin(), run.begin() + static_cast<long>(got));
    if (got < n) {
      out.last = stop;
      break;
    }
  }
  if (out.init == 0 && runs == 0) {
    for (size_t n = 0; n <= limit; ++n) {
      int16_t p = decode_gif(d);
      if (p < 0 || p == d.ending) {
        out.last = p;
        break;
      }
      out.pixels.push_back(static_cast<uint8_t>(p));
    }
  }
  out.bad = d.bad_code_count;
  out.console = con.text();
  std::fclose(d.file);
  return out;
}

Bytes with_size(int code_size, const Bytes& blocks) {
  Bytes b(blocks.size() + 1);
  b[0] = static_cast<uint8_t>(code_size);
  std::copy(blocks.begin(), blocks.end(), b.begin() + 1);
  return b;
}

// Code size 2: clear 4, end 5, first table code 6; widths start at 3 bits.
struct CodeCase {
  const char* what;
  std::vector<std::pair<int, int>> codes;  // code, width
  std::vector<uint8_t> pixels;
  int16_t bad;
};

TEST(GifDecoderCodes, RawStreamsDecodeAsLzwDefines) {
  const std::vector<CodeCase> cases = {
      {"literals after a clear", {{4, 3}, {1, 3}, {2, 3}, {5, 3}}, {1, 2}, 0},
      {"a run of clear codes acts as one", {{4, 3}, {4, 3}, {4, 3}, {3, 3}, {5, 3}}, {3}, 0},
      {"a clear code followed by the end code", {{4, 3}, {5, 3}}, {}, 0},
      {"first code after a clear beyond the single pixels reads as 0", {{4, 3}, {7, 3}, {1, 3}, {5, 3}}, {0, 1}, 0},
      // 1, then 6 (= the next free entry): "1" + its first pixel.
      {"code equal to the next free entry", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}, 0},
      // 1, then 7 (beyond the next free entry 6): counted, decoded as if it were 6.
      {"code beyond the next free entry", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, {1, 1, 1}, 1},
      // 0 (no entry), 1 adds 6 = "01", 2 adds 7 = "12": the table reaches 8 entries and the
      // width grows to 4 bits; 6 then reads "01" and adds 8 = "20".
      {"width grows after entry 7", {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {6, 4}, {8, 4}, {5, 4}}, {0, 1, 2, 0, 1, 2, 0}, 0},
      // Without a clear code the first code adds entry 6 with prefix 0: 2 -> "02".
      {"no clear code at the start", {{2, 3}, {6, 3}, {5, 3}}, {2, 0, 2}, 0},
      {"clear resets the table and width",
       {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {4, 4}, {3, 3}, {6, 3}, {5, 3}},
       {0, 1, 2, 3, 3, 3},
       0},
  };
  for (const auto& c : cases) {
    Decoded d = decode_stream(with_size(2, sub_blocks(pack_codes(c.codes))));
    EXPECT_EQ(d.init, 0) << c.what;
    EXPECT_EQ(d.pixels, c.pixels) << c.what;
    EXPECT_EQ(d.last, 5) << c.what;
    EXPECT_EQ(d.bad, c.bad) << c.what;
    EXPECT_EQ(d.console, "") << c.what;
  }
}

TEST(GifDecoderCodes, InitialisationResults) {
  struct Case {
    Bytes data;
    int16_t init;
    std::string console;
  } cases[] = {
      {{1, 0}, -20, ""}, {{10, 0}, -20, ""}, {{}, -1, "Premature EOF in GIF input file pic.gif\n"},
      {{2, 0}, 0, ""},   {{9, 0}, 0, ""},
  };
  for (const auto& c : cases) {
    Decoded d = decode_stream(c.data);
    EXPECT_EQ(d.init, c.init);
    if (c.init != 0) EXPECT_EQ(d.console, c.console);
  }
}

TEST(GifDecoderCodes, CodeSize8WidensAt511AndFullTableKeepsTwelveBits) {
  // Code size 8: 9 bits until entry 511 is added, then 10. With all-zero pixels each literal
  // code adds an entry "00"; fill the whole table, then code 4095 (12 bits) still reads "00"
  // and adds nothing; no code is out of range.
  std::vector<int> codes{256, 0};
  for (int slot = 258; slot < 4096; ++slot) codes.push_back(0);
  codes.push_back(4095);
  codes.push_back(0);
  codes.push_back(257);
  Decoded d = decode_stream(with_size(8, sub_blocks(lzw_codes(8, codes))));
  EXPECT_EQ(d.last, 257);
  EXPECT_EQ(d.bad, 0);
  ASSERT_EQ(d.pixels.size(), 1u + 3838u + 2u + 1u);
  for (uint8_t p : d.pixels) EXPECT_EQ(p, 0);

  // Once the table is full a code that names no entry is impossible: at 12 bits every code
  // is below 4096. The next clear code starts again at 9 bits.
  codes.pop_back();
  codes.push_back(256);
  codes.push_back(7);
  codes.push_back(257);
  d = decode_stream(with_size(8, sub_blocks(lzw_codes(8, codes))));
  EXPECT_EQ(d.last, 257);
  EXPECT_EQ(d.pixels.back(), 7);
}

TEST(GifDecoderCodes, CodesStraddleSubBlocks) {
  std::vector<uint8_t> pixels = random_pixels(3000, 16, 7);
  Bytes stream = literal_stream(4, pixels);
  for (size_t block : {1u, 2u, 3u, 7u, 254u, 255u}) {
    Decoded d = decode_stream(with_size(4, sub_blocks(stream, block)));
    EXPECT_EQ(d.pixels, pixels) << "block " << block;
    EXPECT_EQ(d.last, 17) << "block " << block;
  }
}

TEST(GifDecoderCodes, ZeroLengthSubBlockBeforeTheEndCodeEndsTheData) {
  // No end code: the data runs into the terminator, which delivers the end code.
  // Code size 3: four 4-bit codes fill two bytes exactly.
  Bytes stream = pack_codes({{8, 4}, {1, 4}, {2, 4}, {3, 4}});
  Decoded d = decode_stream(with_size(3, sub_blocks(stream)));
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(d.last, 9);
  EXPECT_EQ(d.console, "");
}

TEST(GifDecoderCodes, EndOfFileInsideTheDataIsAReadError) {
  Bytes stream = sub_blocks(literal_stream(4, random_pixels(500, 16, 3)));
  struct Case {
    size_t keep;  // bytes of the sub-blocks kept
  } cases[] = {{0}, {1}, {100}, {256}, {stream.size() - 2}};
  for (const auto& c : cases) {
    Bytes cut(stream.begin(), stream.begin() + static_cast<long>(c.keep));
    Decoded d = decode_stream(with_size(4, cut));
    EXPECT_LT(d.last, 0) << c.keep;
    EXPECT_EQ(d.console, "Premature EOF in GIF input file pic.gif\n") << c.keep;
    Decoded runs = decode_stream(with_size(4, cut), 1u << 26, 64);
    EXPECT_EQ(runs.pixels, d.pixels) << c.keep;
    EXPECT_EQ(runs.last, d.last) << c.keep;
    EXPECT_EQ(runs.console, d.console) << c.keep;
  }
}

TEST(GifDecoderCodes, CircularChainIsRefusedWithoutOverrunningTheStack) {
  // 0; 7 (beyond the table) adds entry 6 and leaves 7 unfilled; 7 (now the next free entry)
  // walks the unfilled 7 and becomes entry 7 with itself as prefix; 7 then names a string
  // that never ends.
  Bytes stream = pack_codes({{4, 3}, {0, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}});
  Decoded d = decode_stream(with_size(2, sub_blocks(stream)));
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d.last, gif_corrupt_chain);
  EXPECT_EQ(d.bad, 1);
}

TEST(GifDecoderCodes, OutOfRangeCountStopsAt32767) {
  // Alternate a literal 0 with the widest code that lies beyond the next free entry; clear
  // the table when it fills. About 2000 such codes per table, 20 tables.
  std::vector<int> codes;
  int bad = 0;
  for (int table = 0; table < 20; ++table) {
    codes.push_back(4);
    codes.push_back(0);
    int slot = 6, width = 3;
    bool literal = true;
    while (slot < 4096) {
      int c = 0;
      if (!literal && (1 << width) - 1 > slot) {
        c = (1 << width) - 1;
        ++bad;
      }
      literal = !literal;
      codes.push_back(c);
      ++slot;
      if (slot >= (1 << width) && width < 12) ++width;
    }
  }
  codes.push_back(5);
  ASSERT_GT(bad, 32767);
  Decoded d = decode_stream(with_size(2, sub_blocks(lzw_codes(2, codes))));
  EXPECT_EQ(d.last, 5);
  EXPECT_EQ(d.bad, 32767);
}

// The decoding rules step by step over a list of codes, as a second opinion for streams no
// encoder writes: out-of-range codes, entries named before they are filled, stale entries
// from before a clear. Returns the pixels, then -1 if a string outgrew 4096 pixels.
std::vector<int> rule_by_rule(int code_size, const std::vector<int>& codes, int& bad) {
  const int clear = 1 << code_size, ending = clear + 1, new_codes = clear + 2;
  std::vector<int> prefix(4096, 0), suffix(4096, 0), out;
  int slot = new_codes, top = 1 << (code_size + 1), width = code_size + 1, old_code = 0, out_value = 0;
  bad = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    int c = codes[i];
    if (c == ending) return out;
    if (c == clear) {
      width = code_size + 1;
      slot = new_codes;
      top = 1 << width;
      while (i + 1 < codes.size() && codes[i + 1] == clear) ++i;
      if (++i == codes.size() || codes[i] == ending) return out;
      c = codes[i] >= slot ? 0 : codes[i];
      old_code = out_value = c;
      out.push_back(c & 0xFF);
      continue;
    }
    std::vector<int> stack;
    int code = c;
    if (code >= slot) {
      if (code > slot) bad = std::min(bad + 1, 32767);
      stack.push_back(out_value);
      code = old_code;
    }
    while (code >= new_codes) {
      if (stack.size() >= 4096) {
        out.push_back(-1);
        return out;
      }
      stack.push_back(suffix[static_cast<size_t>(code)]);
      code = prefix[static_cast<size_t>(code)];
    }
    if (stack.size() >= 4096) {
      out.push_back(-1);
      return out;
    }
    stack.push_back(code & 0xFF);
    if (slot < top) {
      out_value = code;
      suffix[static_cast<size_t>(slot)] = code & 0xFF;
      prefix[static_cast<size_t>(slot)] = old_code;
      ++slot;
      old_code = c;
    }
    if (slot >= top && width < 12) {
      top <<= 1;
      ++width;
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) out.push_back(*it);
  }
  return out;
}

TEST(GifDecoderCodes, RandomHostileStreamsDecodeRuleByRule) {
  std::mt19937 g(2024);
  int corrupt = 0, with_bad = 0;
  for (int round = 0; round < 3000; ++round) {
    const int code_size = 2 + static_cast<int>(g() % 7);
    const int clear = 1 << code_size;
    // Codes as a decoder sees their widths: track the table as the packer does.
    std::vector<int> codes;
    int slot = clear + 2, width = code_size + 1;
    bool first = false;
    const int n = 50 + static_cast<int>(g() % 6000);
    if (g() % 2) {
      codes.push_back(clear);
      first = true;
    }
    for (int i = 0; i < n; ++i) {
      int c;
      uint32_t pick = g() % 100;
      if (pick < 2)
        c = clear;
      else if (pick < 30)
        c = static_cast<int>(g() % static_cast<uint32_t>(clear));
      else if (pick < 80)
        c = clear + 2 + static_cast<int>(g() % static_cast<uint32_t>(std::max(1, slot - clear - 2)));
      else if (pick < 90)
        c = slot;
      else
        c = static_cast<int>(g() % static_cast<uint32_t>(1 << width));  // anything that fits
      c = std::min(c, (1 << width) - 1);
      if (c == clear + 1) c = 0;
      codes.push_back(c);
      if (c == clear) {
        slot = clear + 2;
        width = code_size + 1;
        first = true;
        continue;
      }
      if (first) {
        first = false;
        continue;
      }
      if (slot < (1 << width)) ++slot;
      if (slot >= (1 << width) && width < 12) ++width;
    }
    codes.push_back(clear + 1);
    int bad = 0;
    std::vector<int> want = rule_by_rule(code_size, codes, bad);
    Decoded d = decode_stream(with_size(code_size, sub_blocks(lzw_codes(code_size, codes), 1 + g() % 255)));
    std::vector<int> got(d.pixels.begin(), d.pixels.end());
    if (d.last == gif_corrupt_chain) {
      got.push_back(-1);
      ++corrupt;
    } else {
      ASSERT_EQ(d.last, clear + 1) << "round " << round;
      EXPECT_EQ(d.bad, bad) << "round " << round;
      with_bad += bad > 0;
    }
    // A refused chain may leave the string's first pixels unreturned in either: compare up
    // to the refusal.
    ASSERT_EQ(got, want) << "round " << round;
    // Runs of pixels are the same pixels, with the same ending and counts.
    const Decoded runs = decode_stream(with_size(code_size, sub_blocks(lzw_codes(code_size, codes), 1 + round % 255)),
                                       1u << 26, 1 + g() % 9000);
    const Decoded single =
        decode_stream(with_size(code_size, sub_blocks(lzw_codes(code_size, codes), 1 + round % 255)));
    ASSERT_EQ(runs.pixels, single.pixels) << "round " << round;
    EXPECT_EQ(runs.last, single.last) << "round " << round;
    EXPECT_EQ(runs.bad, single.bad) << "round " << round;
  }
  EXPECT_GT(corrupt, 0);
  EXPECT_GT(with_bad, 100);
}

// Offset of the code size byte of the first image of a GIF file.
size_t image_data_offset(const Bytes& f) {
  size_t i = 13;
  if (f[10] & 0x80) i += 3u << ((f[10] & 7) + 1);
  while (f[i] == '!') {
    i += 2;
    while (f[i] != 0) i += f[i] + 1u;
    ++i;
  }
  EXPECT_EQ(f[i], ',');
  uint8_t flags = f[i + 9];
  i += 10;
  if (flags & 0x80) i += 3u << ((flags & 7) + 1);
  return i;
}

// The image data of a giflib file, its sub-blocks cut again into blocks of `block` bytes.
Bytes reblocked_data(const Bytes& file, size_t block) {
  size_t i = image_data_offset(file);
  Bytes data;
  uint8_t code_size = file[i++];
  while (file[i] != 0) {
    data.insert(data.end(), file.begin() + static_cast<long>(i + 1), file.begin() + static_cast<long>(i + 1 + file[i]));
    i += file[i] + 1u;
  }
  return with_size(code_size, sub_blocks(data, block));
}

TEST(GifDecoderGiflib, SamePixelsAsGiflib) {
  TempDir dir;
  struct Case {
    int w, h, bits;
    int limit;  // pixel values below this
    size_t block;
  } cases[] = {
      {17, 5, 1, 2, 255},    {64, 48, 2, 4, 255}, {100, 33, 4, 16, 255},  {200, 150, 8, 256, 255},
      {300, 200, 8, 256, 1}, {123, 77, 3, 8, 13}, {640, 480, 8, 12, 255}, {1, 1, 8, 256, 255},
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    GiflibImage im;
    im.width = c.w;
    im.height = c.h;
    im.bits = c.bits;
    im.pixels = random_pixels(static_cast<size_t>(c.w * c.h), c.limit, seed++);
    std::string path = dir.file("r.gif");
    ASSERT_TRUE(giflib_write(path, im));
    GiflibPixels ref = giflib_read(path);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.pixels, im.pixels);
    Decoded d = decode_stream(reblocked_data(read_file(path), c.block));
    EXPECT_EQ(d.pixels, ref.pixels) << c.w << "x" << c.h << " bits " << c.bits << " block " << c.block;
    EXPECT_EQ(d.bad, 0);
    for (uint32_t runs : {1u, 7u, 5000u}) {
      Decoded in_runs = decode_stream(reblocked_data(read_file(path), c.block), 1u << 26, runs);
      EXPECT_EQ(in_runs.pixels, ref.pixels) << c.w << "x" << c.h << " in runs up to " << runs;
      EXPECT_EQ(in_runs.last, d.last);
    }
  }
}

TEST(GifDecoderGiflib, LargeRandomImageWithManyClearCodes) {
  TempDir dir;
  GiflibImage im;
  im.width = 4000;
  im.height = 3000;
  im.pixels = random_pixels(4000u * 3000u, 256, 42);
  std::string path = dir.file("big.gif");
  ASSERT_TRUE(giflib_write(path, im));
  GiflibPixels ref = giflib_read(path);
  ASSERT_TRUE(ref.ok);
  Bytes file = read_file(path);
  Decoded d = decode_stream(Bytes(file.begin() + static_cast<long>(image_data_offset(file)), file.end()));
  ASSERT_EQ(d.pixels.size(), ref.pixels.size());
  EXPECT_TRUE(d.pixels == ref.pixels);
  EXPECT_EQ(d.last, 257);
  EXPECT_EQ(d.bad, 0);
}

}  // namespace
}  // namespace mav::test
