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
  int16_t pixel_mask = 0;                 // ClearCode - 1: the bits of a pixel that count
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
// Compresses the pixels p[0..n-1] (taken modulo ClearCode) that follow the pending string
// `ent`: each string found in the table grows, each one not found has its prefix packed and
// is entered. Returns the string left pending.
code_int compress_run(Compressor& c, const uint8_t* p, size_t n, code_int ent);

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
  c.pixel_mask = static_cast<int16_t>(c.ClearCode - 1);
  const uint8_t* p = nullptr;
  size_t count = next_span(p);
  // The first pixel is read before the clear code is packed.
  cl_hash(c, hsize);
  output(c, c.ClearCode);
  if (count == 0) return output(c, c.EOFCode);
  code_int ent = compress_run(c, p + 1, count - 1, static_cast<code_int>(p[0] & c.pixel_mask));
  while ((count = next_span(p)) != 0) ent = compress_run(c, p, count, ent);
  output(c, ent);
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
