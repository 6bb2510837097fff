// The compressor's child table against the classic hash table (tests/lzw_reference.h): the
// same bytes for images of every colour count from 2 to 256, fed in spans of any length, with
// table-full clears and the strings that take over the slot of the key 0; one compressor
// serves every image, so nothing of an image is left for the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "output/lzw_compress.h"
#include "tests/lzw_reference.h"

namespace mav::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes child_table_bytes(Compressor& c, const std::vector<uint8_t>& px, int16_t bits, std::mt19937& gen) {
  const size_t longest = 1 + gen() % 9000;
  return bytes_written([&](std::FILE* f) {
    size_t next = 0;
    EXPECT_EQ(compress_spans(c, bits, f,
                             [&](const uint8_t*& p) -> size_t {
                               const size_t n = std::min<size_t>(px.size() - next, 1 + gen() % longest);
                               p = px.data() + next;
                               next += n;
                               return n;
                             }),
              compress_ok);
  });
}

TEST(LzwTable, SameBytesAsTheHashTableForEveryColourCount) {
  std::mt19937 gen(2024);
  auto c = std::make_unique<Compressor>();
  for (unsigned colours = 2; colours <= 256; ++colours) {
    const int16_t bits = init_bits_for(colours);
    bool takeover = false;
    for (unsigned kind = 0; kind < 4; ++kind) {
      const auto px = table_workout(gen, colours, 5000 + gen() % 40000, kind);
      const ReferenceResult want = reference_compress(px.data(), px.size(), bits);
      ASSERT_EQ(want.status, compress_ok);
      ASSERT_EQ(child_table_bytes(*c, px, bits, gen), want.bytes) << colours << " colours, kind " << kind;
      takeover = takeover || want.key0_takeovers > 0;
    }
    // Every colour count meets the hash table's odd case: when none of the images above did,
    // images where colour 0 is rare at first are drawn until one does.
    for (int tries = 0; !takeover && tries < 200; ++tries) {
      const auto px = table_workout(gen, colours, 45000, 1);
      const ReferenceResult want = reference_compress(px.data(), px.size(), bits);
      if (want.key0_takeovers == 0) continue;
      ASSERT_EQ(child_table_bytes(*c, px, bits, gen), want.bytes) << colours << " colours, a take-over";
      takeover = true;
    }
    EXPECT_TRUE(takeover) << colours << " colours: no image took over the slot of the key 0";
  }
}

// Two colours, 17 and 256: a stream whose table loses (0, 0), cut short at every length
// around the string that takes its slot over, and at lengths up to the whole.
TEST(LzwTable, StreamsCutAroundATakeOver) {
  auto c = std::make_unique<Compressor>();
  std::mt19937 gen(5);
  for (unsigned colours : {2u, 17u, 256u}) {
    const int16_t bits = init_bits_for(colours);
    std::vector<uint8_t> px;
    ReferenceResult whole;
    for (int tries = 0; tries < 100 && whole.key0_takeovers == 0; ++tries) {
      px = table_workout(gen, colours, 45000, 1);
      whole = reference_compress(px.data(), px.size(), bits);
    }
    ASSERT_GT(whole.key0_takeovers, 0) << colours;
    std::vector<size_t> lengths;
    for (size_t n = whole.first_takeover - 40; n <= whole.first_takeover + 40; ++n) lengths.push_back(n);
    for (size_t n = 0; n <= px.size(); n += 1 + n / 4) lengths.push_back(n);
    lengths.push_back(px.size());
    for (size_t n : lengths) {
      const std::vector<uint8_t> head(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(n));
      ASSERT_EQ(child_table_bytes(*c, head, bits, gen), reference_compress(head.data(), n, bits).bytes)
          << colours << " colours, " << n << " pixels";
    }
  }
}

}  // namespace
}  // namespace mav::test
