// The reference the compressor's string table is checked against: the classic GIF encoder's
// open-addressing hash table of 5003 slots, searched exactly as it always was, driving the
// program's code packer. Used by the tests and the fuzz target to compare bytes.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/lzw_compress.h"

namespace mav::test {

// The bytes write(f) puts on a stream f in memory.
template <class Write>
std::vector<uint8_t> bytes_written(Write write) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  write(f);
  std::fclose(f);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

struct ReferenceResult {
  std::vector<uint8_t> bytes;
  int status = compress_ok;
  int key0_takeovers = 0;     // new strings that took over the slot holding the key 0
  size_t first_takeover = 0;  // the pixel that made the first of them
};

// Compresses pixels[0..n-1] at init_bits (3 to 9) with the hash table.
inline ReferenceResult reference_compress(const uint8_t* pixels, size_t n, int16_t init_bits) {
  struct Table {
    std::array<count_int, hsize> htab;
    std::array<uint16_t, hsize> codetab;
  };
  auto t = std::make_unique<Table>();
  auto c = std::make_unique<Compressor>();
  ReferenceResult res;
  res.bytes = bytes_written([&](std::FILE* f) {
    start_codes(*c, init_bits, f);
    t->htab.fill(-1);
    output(*c, c->ClearCode);
    if (n == 0) {
      res.status = output(*c, c->EOFCode);
      return;
    }
    // The primary slot is (pixel << 4) XOR prefix. It is free only when negative; a probed
    // slot ends the search when it holds zero or less.
    const unsigned mask = static_cast<uint16_t>(c->pixel_mask);
    unsigned e = pixels[0] & mask;
    for (size_t k = 1; k < n; ++k) {
      const unsigned pix = pixels[k] & mask;
      const count_int fcode = static_cast<count_int>((pix << maxbits) + e);
      unsigned i = (pix << 4) ^ e;
      if (t->htab[i] == fcode) {
        e = t->codetab[i];
        continue;
      }
      if (t->htab[i] >= 0) {
        const unsigned disp = (i == 0) ? 1 : hsize - i;
        bool found = false;
        for (;;) {
          i = i >= disp ? i - disp : i + hsize - disp;
          if (t->htab[i] == fcode) {
            found = true;
            break;
          }
          if (t->htab[i] <= 0) break;
        }
        if (found) {
          e = t->codetab[i];
          continue;
        }
      }
      output(*c, static_cast<code_int>(e));
      if (c->free_ent < maxmaxcode) {
        if (t->htab[i] == 0 && res.key0_takeovers++ == 0) res.first_takeover = k;
        t->codetab[i] = static_cast<uint16_t>(c->free_ent);
        c->free_ent = static_cast<code_int>(c->free_ent + 1);
        t->htab[i] = fcode;
      } else {
        t->htab.fill(-1);
        c->free_ent = static_cast<code_int>(c->ClearCode + 2);
        c->clear_flg = 1;
        output(*c, c->ClearCode);
      }
      e = pix;
    }
    output(*c, static_cast<code_int>(e));
    res.status = output(*c, c->EOFCode);
  });
  return res;
}

// Random pixels below `colours` (2 to 256) that exercise the table (kind 0 to 3): uniform
// colours; stretches where colour 0 is rare, so that a string whose primary slot is 0 is
// entered before (0, 0), each followed by uniform colours in which later strings take over the
// slot of (0, 0); long runs; and a mix that changes every few thousand pixels.
template <class Gen>
std::vector<uint8_t> table_workout(Gen& gen, unsigned colours, size_t n, unsigned kind) {
  std::vector<uint8_t> px(n);
  unsigned run_colour = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned k = kind == 3 ? static_cast<unsigned>(i / 3000) % 3 : kind;
    unsigned v = 0;
    if (k == 0) {
      v = static_cast<unsigned>(gen() % colours);
    } else if (k == 1) {
      const bool rare = i % 40000 < 2000;
      v = !rare || gen() % 64 == 0 ? static_cast<unsigned>(gen() % colours)
                                   : 1 + static_cast<unsigned>(gen() % (colours - 1));
    } else {
      if (gen() % 20 == 0) run_colour = static_cast<unsigned>(gen() % colours);
      v = run_colour;
    }
    px[i] = static_cast<uint8_t>(v);
  }
  return px;
}

// The minimum code size plus 1 for `colours` colours, as the GIF writer gives it.
inline int16_t init_bits_for(unsigned colours) {
  int16_t bits = 1;
  while ((1u << bits) < colours) ++bits;
  return static_cast<int16_t>((bits > 1 ? bits : 2) + 1);
}

}  // namespace mav::test
