// GIF LZW compressor and code packer: variable-width codes (up to 12 bits) from an
// open-addressing string table of 5003 slots, packed least significant bit first into data
// sub-blocks of at most 254 bytes. All of its state, tables included, lives in Compressor.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/gif_common.h"

namespace mav {

using code_int = int16_t;   // codes and slot numbers
using count_int = int32_t;  // hash keys

inline constexpr int16_t maxbits = 12;        // widest code
inline constexpr code_int maxmaxcode = 4096;  // 2^maxbits: no code reaches it
inline constexpr int16_t hsize = 5003;        // hash slots (a prime)

struct Compressor {
  std::array<count_int, hsize> htab{};   // key of the string in each slot, -1 when free
  std::array<uint16_t, hsize> codetab{};  // code of the string in each slot
  code_int free_ent = 0;                  // next code to give out
  int16_t n_bits = 0;                     // current code width
  code_int maxcode = 0;                   // largest code of that width (4096 at 12 bits)
  int16_t g_init_bits = 0;                // starting width
  code_int ClearCode = 0, EOFCode = 0;
  int16_t clear_flg = 0;                  // the next packed code is the table-full clear code
  std::FILE* g_outfile = nullptr;
  uint32_t cur_accum = 0;                 // pending bits, lowest first
  int16_t cur_bits = 0;                   // number of pending bits
  std::array<uint8_t, 256> accum{};       // the sub-block being filled
  int16_t a_count = 0;                    // bytes in accum
};

// Results of compress.
inline constexpr int compress_ok = 0;
inline constexpr int compress_write_error = 1;  // the stream's error flag was set after the end code
inline constexpr int compress_bad_width = 2;    // init_bits outside 3..9: nothing written

// Sets the first n slots of htab free.
void cl_hash(Compressor& c, int32_t n);
// Empties the sub-block buffer.
inline void char_init(Compressor& c) { c.a_count = 0; }
// Writes the pending sub-block (length byte, then the bytes) when it holds any byte.
void flush_char(Compressor& c);
// Appends one byte to the sub-block; a full sub-block (254 bytes) is written out.
inline void char_out(Compressor& c, uint32_t byte) {
  c.accum[static_cast<size_t>(c.a_count)] = static_cast<uint8_t>(byte);
  if (++c.a_count >= 254) flush_char(c);
}
// Packs one code at the current width, then widens (or returns to the starting width after a
// clear). For the end code it also writes the last bits and sub-block, flushes the stream and
// returns compress_write_error when the stream's error flag is set; otherwise compress_ok.
int output(Compressor& c, code_int code);
// The table-full reset: all slots free, codes restart, a clear code is packed.
void cl_block(Compressor& c);

// Compresses the pixels handed out in spans by next_span(p): it points p at the next pixels
// (colour indices below 2^(init_bits-1), kept valid until the following call) and returns
// their number, 0 after the last pixel. Codes go into image data sub-blocks on outfile,
// starting at init_bits bits (the minimum code size plus 1). The stream is flushed and left
// open. An image without pixels gives the clear code and the end code. Returns compress_ok,
// compress_write_error or compress_bad_width.
template <class SpanSource>
int compress_spans(Compressor& c, int16_t init_bits, std::FILE* outfile, SpanSource&& next_span) {
  if (init_bits < 3 || init_bits > 9) return compress_bad_width;
  c.g_init_bits = init_bits;
  c.g_outfile = outfile;
  c.clear_flg = 0;
  c.n_bits = init_bits;
  c.maxcode = static_cast<code_int>(code_mask[static_cast<size_t>(init_bits)]);
  c.ClearCode = static_cast<code_int>(1 << (init_bits - 1));
  c.EOFCode = static_cast<code_int>(c.ClearCode + 1);
  c.free_ent = static_cast<code_int>(c.ClearCode + 2);
  c.cur_accum = 0;
  c.cur_bits = 0;
  char_init(c);

  // A pixel outside the colour range would give a key and a slot beyond the table; the mask
  // keeps every slot inside it (pixel sources never give such values).
  const int pixel_mask = c.ClearCode - 1;
  const uint8_t* p = nullptr;
  size_t count = next_span(p);
  const uint8_t* end = p + count;
  // The first pixel is read before the clear code is packed.
  cl_hash(c, hsize);
  output(c, c.ClearCode);
  if (count == 0) return output(c, c.EOFCode);
  int ent = *p++ & pixel_mask;

  // The packer's state lives in locals here and goes back to c before the last two codes;
  // put_code packs one code exactly as output does.
  uint32_t acc = c.cur_accum;
  int bits = c.cur_bits;
  int n_bits = c.n_bits;
  int maxcode = c.maxcode;
  int free_ent = c.free_ent;
  const int clear_code = c.ClearCode;
  const int first_free = clear_code + 2;
  uint8_t* const block = c.accum.data();
  int a_count = c.a_count;
  auto put_code = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += n_bits;
    while (bits >= 8) {
      block[a_count++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
      if (a_count >= 254) {
        c.a_count = static_cast<int16_t>(a_count);
        flush_char(c);
        a_count = 0;
      }
    }
  };

  // The primary slot is (pixel << hshift) XOR prefix, hshift being 8 minus the doublings that
  // take hsize to 65536 or more: 4 for 5003.
  constexpr int hshift = 4;
  count_int* const htab = c.htab.data();
  uint16_t* const codetab = c.codetab.data();
  for (;;) {
    if (p == end) {
      count = next_span(p);
      if (count == 0) break;
      end = p + count;
    }
    const int pix = *p++ & pixel_mask;
    const count_int fcode = (static_cast<count_int>(pix) << maxbits) + ent;
    int i = (pix << hshift) ^ ent;
    if (htab[i] == fcode) {
      ent = codetab[i];
      continue;
    }
    // The primary slot is free only when negative; a probed slot ends the search when it holds
    // zero or less. So the key 0 (prefix 0, pixel 0) in its primary slot counts as taken, while
    // a probe that reaches it stops there and the new string takes the slot over.
    if (htab[i] >= 0) {
      const int disp = (i == 0) ? 1 : hsize - i;
      bool found = false;
      for (;;) {
        i -= disp;
        if (i < 0) i += hsize;
        if (htab[i] == fcode) {
          found = true;
          break;
        }
        if (htab[i] <= 0) break;
      }
      if (found) {
        ent = codetab[i];
        continue;
      }
    }
    put_code(ent);
    // The width changes only after the code has been packed: the code packed when free_ent
    // first passes maxcode still goes out at the old width, as a decoder expects.
    if (free_ent > maxcode) {
      ++n_bits;
      maxcode = n_bits == maxbits ? maxmaxcode : static_cast<int>(code_mask[static_cast<size_t>(n_bits)]);
    }
    ent = pix;
    if (free_ent < maxmaxcode) {
      codetab[i] = static_cast<uint16_t>(free_ent++);
      htab[i] = fcode;
    } else {
      // The table-full reset (cl_block): every slot free, codes restart, and the clear code
      // goes out at the current width before the width returns to the start.
      cl_hash(c, hsize);
      free_ent = first_free;
      put_code(clear_code);
      n_bits = init_bits;
      maxcode = static_cast<int>(code_mask[static_cast<size_t>(init_bits)]);
    }
  }
  c.cur_accum = acc;
  c.cur_bits = static_cast<int16_t>(bits);
  c.n_bits = static_cast<int16_t>(n_bits);
  c.maxcode = static_cast<code_int>(maxcode);
  c.free_ent = static_cast<code_int>(free_ent);
  c.a_count = static_cast<int16_t>(a_count);
  output(c, static_cast<code_int>(ent));
  return output(c, c.EOFCode);
}

// The same for pixels given one at a time by next_pixel() (an int, 0 to 2^(init_bits-1) - 1,
// or -1 after the last pixel).
template <class PixelSource>
int compress(Compressor& c, int16_t init_bits, std::FILE* outfile, PixelSource&& next_pixel) {
  uint8_t held = 0;
  return compress_spans(c, init_bits, outfile, [&held, &next_pixel](const uint8_t*& p) -> size_t {
    const int px = next_pixel();
    if (px < 0) return 0;
    // Only the bits below the colour count matter, so the low byte is enough.
    held = static_cast<uint8_t>(px);
    p = &held;
    return 1;
  });
}

}  // namespace mav
