// GIF LZW decoder: one pixel index per call, or a run of them, from the image data of one GIF
// image. A GifDecoder value holds all of one instance's state; the depth map, the background
// map and the pattern each own one, differing only in file, name and the word for the file in
// the end-of-file message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/fatal.h"

namespace mav {

// Size of the string table and of the pixel stack: codes are at most 12 bits wide.
inline constexpr int16_t gif_table_size = 4096;

// decode_gif's result for a prefix chain that would overrun the pixel stack (corrupt stream).
inline constexpr int16_t gif_corrupt_chain = -3;

struct GifDecoder {
  std::FILE* file = nullptr;         // positioned at the code size byte before init
  const char* name = "";             // file name for the end-of-file message
  const char* kind = "input";        // its word for the file: "Premature EOF in GIF input file ..."
  const Console* console = nullptr;  // where the end-of-file message goes; null: nowhere

  uint8_t byte_buff[257] = {};
  int16_t byte_ptr = 0;  // index of the next unread byte in byte_buff
  int16_t byte_count = 0;
  uint64_t bit_buf = 0;   // bits taken from the data bytes and not yet used, low first
  int16_t bit_count = 0;  // how many bits bit_buf holds
  int16_t code_size = 0, curr_size = 0, clear = 0, ending = 0, new_codes = 0;
  int16_t slot = 0, top_slot = 0, old_code = 0, out_value = 0;
  int16_t bad_code_count = 0;
  std::vector<uint8_t> dstack, suffix;  // 4096 each once allocated (the stack 8 more)
  std::vector<int16_t> prefix;          // 4096 once allocated
  int16_t emit_index = 0;               // next free place in dstack; 0 = empty
  bool data_ended = false;              // a zero-length sub-block ended the data

  // A shortcut for short strings, 4096 entries each: for a code filled since the last clear
  // whose string has at most 8 pixels, `tail` holds them in stack order (last pixel in the
  // low byte) and `tail_len` their count; 9 means "follow prefix and suffix".
  std::vector<uint64_t> tail;
  std::vector<uint8_t> tail_len;
};

// Next byte of the file, 0 to 255, or -1 at end of file (after printing the EOF message).
int16_t get_byte(GifDecoder& d);
// Allocates the stack, suffix and prefix arrays and the short-string tables; 0 on success.
int16_t alloc_gif_stacks(GifDecoder& d);
// Reads the code size byte and resets the state: 0, -1 at end of file, -20 for a bad size.
int16_t init_gif_decoder(GifDecoder& d);
// Reads the next code and decodes it: the string's pixels go onto the stack and the first
// one is returned (or the end code, or a negative value). Called by decode_gif.
int16_t decode_gif_code(GifDecoder& d);

// Next pixel index, the end code, or a negative value on a read error (also a corrupt chain).
// Pixels left on the stack from the last string are handed out without reading.
inline int16_t decode_gif(GifDecoder& d) {
  if (d.emit_index > 0) return d.dstack[static_cast<size_t>(--d.emit_index)];
  return decode_gif_code(d);
}

// Decodes up to n pixels into out and returns how many: fewer when the data gives the end code
// or a negative value first, which *stop then holds. The same pixels as n decode_gif calls.
size_t decode_gif_pixels(GifDecoder& d, uint8_t* out, size_t n, int16_t* stop);

}  // namespace mav
