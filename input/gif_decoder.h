// GIF LZW decoder: one pixel index per call from the image data of one GIF image.
// A GifDecoder value holds all of one instance's state; the depth map and the background
// map each own one, differing only in file, name and end-of-file message.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mav {

struct GifDecoder {
  std::FILE* file = nullptr;          // positioned at the code size byte before init
  const char* name = "";              // file name for the end-of-file message
  const char* eof_message = "";       // printf format with one %s, printed on `console`
  std::FILE* console = nullptr;       // where the end-of-file message goes

  uint8_t byte_buff[257] = {};
  int16_t byte_ptr = 0;               // index of the next unread byte in byte_buff
  int16_t byte_count = 0;
  uint8_t byte = 0;
  int16_t bit_count = 0;
  int16_t code_size = 0, curr_size = 0, clear = 0, ending = 0, new_codes = 0;
  int16_t slot = 0, top_slot = 0, old_code = 0, out_value = 0;
  int16_t bad_code_count = 0;
  std::vector<uint8_t> dstack, suffix;  // 4096 each once allocated
  std::vector<int16_t> prefix;          // 4096 once allocated
  int16_t emit_index = 0;               // next free place in dstack; 0 = empty
};

// Next byte of the file, 0 to 255, or -1 at end of file (after printing the EOF message).
int16_t get_byte(GifDecoder& d);
// Next code, 0 to 4095, or a negative value when a read failed.
int16_t get_next_code(GifDecoder& d);
// Allocates the stack, suffix and prefix arrays; 0 on success.
int16_t alloc_gif_stacks(GifDecoder& d);
// Reads the code size byte and resets the state: 0, -1 at end of file, -20 for a bad size.
int16_t init_gif_decoder(GifDecoder& d);
// Next pixel index, the end code, or a negative value on a read error (also a corrupt chain).
int16_t decode_gif(GifDecoder& d);

}  // namespace mav
