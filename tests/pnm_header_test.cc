// The Netpbm header parser and sample reader on headers and samples written out by hand.
#include "input/pnm_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mav {
namespace {

// Feeds hand-written header and sample bytes to the Netpbm parser through in-memory streams and
// checks the result codes, the parsed fields and the samples. The table test looks at the fields
// only where a header is accepted. The sample tests read the header first, because the samples
// come from the same stream at the place where the header ended, and are read by the format and
// maxval it filled in. The stream wrapper keeps its own copy of the text, since fmemopen works on
// the caller's buffer, which must outlive the FILE.
struct Stream {
  std::string bytes;
  // Declared after bytes: members are initialised in declaration order, and fmemopen needs the
  // stored text.
  std::FILE* f;
  explicit Stream(std::string b) : bytes(std::move(b)), f(fmemopen(bytes.data(), bytes.size(), "rb")) {}
  ~Stream() { std::fclose(f); }
};

// The values in want go by position: format, plain, width, height, channels, maxval, alpha.
struct HeaderCase {
  const char* name;
  std::string text;
  PnmResult result;
  PnmHeader want;  // checked when the result is ok
};

// Refusals come in two kinds: bitmaps are unsupported, malformed headers are invalid. A number
// ends at white space or at a comment, so "4#c" is width 4, but a maxval that runs into the end of
// the stream is invalid. 4294967296 is 2^32, which would wrap to 0 in 32 bits and must be refused
// instead.
TEST(PnmHeader, ReadsEveryHeaderForm) {
  const HeaderCase cases[] = {
      {"raw grey", "P5\n3 2\n255\n", PnmResult::ok, {5, false, 3, 2, 1, 255, false}},
      {"plain rgb, comments",
       "P3 # made by hand\n#x\n 4\t5 # w h\n65535\n",
       PnmResult::ok,
       {3, true, 4, 5, 3, 65535, false}},
      {"comment right after a number", "P6\n4#c\n5 1000\n", PnmResult::ok, {6, false, 4, 5, 3, 1000, false}},
      {"pam grey alpha",
       "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 2\nMAXVAL 15\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
       PnmResult::ok,
       {7, false, 2, 3, 2, 15, true}},
      {"pam rgb alpha, comment and blank line",
       "P7\n# c\n\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
       PnmResult::ok,
       {7, false, 1, 1, 4, 255, true}},
      {"pam with a long comment",
       "P7\n# " + std::string(300, 'c') + "\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 9\nENDHDR\n",
       PnmResult::ok,
       {7, false, 1, 1, 1, 9, false}},
      {"pam without a tuple type",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
       PnmResult::ok,
       {7, false, 1, 1, 3, 255, false}},
      {"pbm plain", "P1\n1 1\n1\n", PnmResult::unsupported, {}},
      {"pbm raw", "P4\n1 1\n", PnmResult::unsupported, {}},
      {"pam bitmap",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
       PnmResult::unsupported,
       {}},
      {"no size", "P5\n", PnmResult::invalid, {}},
      {"no height", "P5\n3 \n", PnmResult::invalid, {}},
      {"maxval 0", "P5\n3 2\n0\n", PnmResult::invalid, {}},
      {"maxval 65536", "P5\n3 2\n65536\n", PnmResult::invalid, {}},
      {"letters for a size", "P2\nthree 2\n255\n", PnmResult::invalid, {}},
      {"size beyond 32 bits", "P5\n4294967296 2\n255\n", PnmResult::invalid, {}},
      {"maxval not ended", "P5\n3 2\n255", PnmResult::invalid, {}},
      {"pam unknown tuple type",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
       PnmResult::invalid,
       {}},
      {"pam depth mismatch",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
       PnmResult::invalid,
       {}},
      {"pam without depth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", PnmResult::invalid, {}},
      {"pam without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", PnmResult::invalid, {}},
      {"pam unknown line", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR red\nENDHDR\n", PnmResult::invalid, {}},
      {"not netpbm", "GIF89a", PnmResult::invalid, {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(c.text);
    // A fresh header for each case, so that no field left by an earlier one can satisfy the
    // checks.
    PnmHeader h;
    ASSERT_EQ(read_pnm_header(s.f, h), c.result);
    if (c.result != PnmResult::ok) continue;
    EXPECT_EQ(h.format, c.want.format);
    EXPECT_EQ(h.plain, c.want.plain);
    EXPECT_EQ(h.width, c.want.width);
    EXPECT_EQ(h.height, c.want.height);
    EXPECT_EQ(h.channels, c.want.channels);
    EXPECT_EQ(h.maxval, c.want.maxval);
    EXPECT_EQ(h.alpha, c.want.alpha);
  }
}

TEST(PnmHeader, SignatureNeedsADigitAndASeparator) {
  auto sig = [](const char* b) { return is_pnm_signature(reinterpret_cast<const uint8_t*>(b)); };
  EXPECT_TRUE(sig("P5\n"));
  EXPECT_TRUE(sig("P2 "));
  EXPECT_TRUE(sig("P7#"));
  EXPECT_TRUE(sig("P1\r"));
  EXPECT_FALSE(sig("P8\n"));
  EXPECT_FALSE(sig("P0\n"));
  EXPECT_FALSE(sig("P5x"));
  EXPECT_FALSE(sig("p5\n"));
}

// The length 15 is passed because the last sample is a zero byte, at which a string built from the
// bare literal would end: 11 header bytes and 4 samples.
TEST(PnmHeader, RawSamplesFollowTheSingleByteAfterMaxval) {
  // The byte after maxval is white space; the next one (a newline here) is already a sample.
  Stream s(std::string("P5 2 2 200\n\n\x05\xff\x00", 15));
  PnmHeader h;
  ASSERT_EQ(read_pnm_header(s.f, h), PnmResult::ok);
  std::vector<uint16_t> v(4);
  ASSERT_EQ(read_pnm_samples(s.f, h, v.data(), 4), PnmResult::ok);
  EXPECT_EQ(v, (std::vector<uint16_t>{'\n', 5, 200, 0}));  // 255 above maxval reads as 200
  EXPECT_EQ(read_pnm_samples(s.f, h, v.data(), 1), PnmResult::cut);
}

// A maxval above 255 takes two bytes a sample. 01 02 is 1 × 256 + 2 = 258; ff ff is 65535, above
// the maxval, and reads as 1000.
TEST(PnmHeader, SixteenBitSamplesAreBigEndian) {
  Stream s(std::string("P5 2 1 1000\n\x01\x02\xff\xff", 16));
  PnmHeader h;
  ASSERT_EQ(read_pnm_header(s.f, h), PnmResult::ok);
  EXPECT_EQ(pnm_sample_bytes(h), 2u);
  std::vector<uint16_t> v(2);
  ASSERT_EQ(read_pnm_samples(s.f, h, v.data(), 2), PnmResult::ok);
  EXPECT_EQ(v, (std::vector<uint16_t>{258, 1000}));
}

TEST(PnmHeader, PlainSamplesAreDecimalText) {
  Stream s("P2 3 2 300\n0 17\n299 # comment\n 300\n301 99999999999\n");
  PnmHeader h;
  ASSERT_EQ(read_pnm_header(s.f, h), PnmResult::ok);
  std::vector<uint16_t> v(6);
  ASSERT_EQ(read_pnm_samples(s.f, h, v.data(), 6), PnmResult::ok);
  EXPECT_EQ(v, (std::vector<uint16_t>{0, 17, 299, 300, 300, 300}));
  // Just a newline is left after the sixth number, so a seventh sample is a cut file, not a bad
  // one.
  EXPECT_EQ(read_pnm_samples(s.f, h, v.data(), 1), PnmResult::cut);

  Stream bad("P2 2 1 255\n1 x\n");
  ASSERT_EQ(read_pnm_header(bad.f, h), PnmResult::ok);
  EXPECT_EQ(read_pnm_samples(bad.f, h, v.data(), 2), PnmResult::bad_sample);
}

TEST(PnmHeader, RestOfHeaderAfterTheSignature) {
  Stream s("P6 # c\n1 1 255\n");
  ASSERT_EQ(std::getc(s.f), 'P');
  // The digit is handed on as the character code that getc returns, '6' here, not as the number 6.
  int digit = std::getc(s.f);
  PnmHeader h;
  ASSERT_EQ(read_pnm_header_rest(s.f, digit, h), PnmResult::ok);
  EXPECT_EQ(h.channels, 3u);
}

}  // namespace
}  // namespace mav
