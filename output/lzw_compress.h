// GIF LZW compressor and code packer: variable-width codes (up to 12 bits), packed least
// significant bit first into data sub-blocks of at most 254 bytes. All of its state, tables
// included, lives in Compressor.
//
// The string table answers exactly as an open-addressing hash table of 5003 slots (the classic
// GIF encoder's) would, but finds a string with one load from a direct child table,
// child[pixel << 12 | prefix]. The hash table's one departure from a plain dictionary is kept:
// its search stops at a probed slot that holds the key 0 (prefix 0, pixel 0), so a new string
// whose probes reach that slot takes it over and the string (0, 0) is lost. That can happen
// only when (0, 0) was entered while slot 0 was held by another string; from then until the
// table is cleared, the slots are tracked in htab to tell when it does.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/gif_common.h"

namespace mav {

using code_int = int16_t;   // codes and slot numbers
using count_int = int32_t;  // hash keys

inline constexpr int16_t maxbits = 12;        // widest code
inline constexpr code_int maxmaxcode = 4096;  // 2^maxbits: no code reaches it
inline constexpr int16_t hsize = 5003;        // hash slots (a prime)

// Frees memory from calloc.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Where the string table's slot 0 stands since the last clear.
enum class Slot0 : uint8_t { free, key0, other };

struct Compressor {
  // child[pixel << maxbits | prefix]: the code of the string prefix + pixel, 0 when absent
  // (no string has a code below ClearCode + 2). ClearCode << maxbits entries from calloc, so
  // only the pages of the pixel values that occur are ever touched.
  std::unique_ptr<uint16_t[], FreeDeleter> child;
  size_t child_size = 0;
  std::array<uint32_t, maxmaxcode> key_of{};  // key of each code given out since the clear
  Slot0 slot0 = Slot0::free;
  bool tracking = false;  // htab holds the slot of every string
  // While tracking, what each slot holds: -1 free, 0 the key 0, 1 any other key.
  std::array<int8_t, hsize> htab{};
  code_int free_ent = 0;    // next code to give out
  int16_t n_bits = 0;       // current code width
  code_int maxcode = 0;     // largest code of that width (4096 at 12 bits)
  int16_t g_init_bits = 0;  // starting width
  code_int ClearCode = 0, EOFCode = 0;
  int16_t clear_flg = 0;  // the next packed code is the table-full clear code
  std::FILE* g_outfile = nullptr;
  uint32_t cur_accum = 0;            // pending bits, lowest first
  int16_t cur_bits = 0;              // number of pending bits
  std::array<uint8_t, 256> accum{};  // the sub-block being filled
  int16_t a_count = 0;               // bytes in accum
  int16_t pixel_mask = 0;            // ClearCode - 1: the bits of a pixel that count
};

// Results of compress.
inline constexpr int compress_ok = 0;
inline constexpr int compress_write_error = 1;  // the stream's error flag was set after the end code
inline constexpr int compress_bad_width = 2;    // init_bits outside 3..9: nothing written

// Sets the first n slots of htab free.
void cl_hash(Compressor& c, int32_t n);
// Empties the string table of the strings entered since the last clear (the codes from
// ClearCode + 2 to free_ent - 1).
void empty_table(Compressor& c);
// Readies an empty string table for pixels below clear_code, before ClearCode and free_ent
// are set for a new image: the strings of an image before are removed.
void start_table(Compressor& c, code_int clear_code);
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
// Readies the code packer for an image at init_bits (3 to 9) on outfile: codes from
// ClearCode + 2, nothing pending; pixels are taken modulo ClearCode.
void start_codes(Compressor& c, int16_t init_bits, std::FILE* outfile);
// The table-full reset: the table empties, codes restart, a clear code is packed.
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
  start_table(c, static_cast<code_int>(1 << (init_bits - 1)));
  start_codes(c, init_bits, outfile);
  const uint8_t* p = nullptr;
  size_t count = next_span(p);
  // The first pixel is read before the clear code is packed.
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
