// GIF LZW decoder: variable-width codes, least significant bit first, read from the data
// sub-blocks one sub-block at a time; each code's string is unwound onto the pixel stack and
// handed out one pixel per call. All state is in the GifDecoder.
#include "input/gif_decoder.h"

#include <algorithm>
#include <new>

#include "common/gif_common.h"

namespace mav {

namespace {

// Starts the next sub-block: > 0 its length, 0 for the zero-length block that ends the data,
// < 0 when the file ended.
int16_t refill(GifDecoder& d) {
  d.byte_ptr = 0;
  int16_t n = get_byte(d);
  if (n < 0) return n;
  d.byte_count = n;
  if (n == 0) {
    d.data_ended = true;
    return 0;
  }
  size_t got = std::fread(d.byte_buff, 1, static_cast<size_t>(n), d.file);
  if (got != static_cast<size_t>(n)) {
    std::fprintf(d.console, d.eof_message, d.name);
    d.byte_count = 0;
    return -1;
  }
  return n;
}

}  // namespace

bool read_exact(std::FILE* f, void* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

bool skip_sub_blocks(std::FILE* f) {
  uint8_t block[255];
  for (;;) {
    int len = std::getc(f);
    if (len == EOF) return false;
    if (len == 0) return true;
    if (!read_exact(f, block, static_cast<size_t>(len))) return false;
  }
}

bool skip_color_map(std::FILE* f, uint8_t flags) {
  uint8_t map[3 * 256];
  return read_exact(f, map, 3u << ((flags & 7) + 1));
}

int16_t get_byte(GifDecoder& d) {
  int c = std::getc(d.file);
  if (c == EOF) {
    std::fprintf(d.console, d.eof_message, d.name);
    return -1;
  }
  return static_cast<int16_t>(c);
}

int16_t get_next_code(GifDecoder& d) {
  if (d.data_ended) return d.ending;
  if (d.bit_count == 0) {
    if (d.byte_count <= 0) {
      int16_t s = refill(d);
      if (s < 0) return s;
      if (s == 0) return d.ending;
    }
    d.byte = d.byte_buff[d.byte_ptr++];
    d.bit_count = 8;
    --d.byte_count;
  }
  uint32_t ret = static_cast<uint32_t>(d.byte) >> (8 - d.bit_count);
  while (d.curr_size > d.bit_count) {
    if (d.byte_count <= 0) {
      int16_t s = refill(d);
      if (s < 0) return s;
      if (s == 0) return d.ending;
    }
    d.byte = d.byte_buff[d.byte_ptr++];
    ret |= static_cast<uint32_t>(d.byte) << d.bit_count;
    d.bit_count = static_cast<int16_t>(d.bit_count + 8);
    --d.byte_count;
  }
  d.bit_count = static_cast<int16_t>(d.bit_count - d.curr_size);
  return static_cast<int16_t>(ret & code_mask[static_cast<size_t>(d.curr_size)]);
}

int16_t alloc_gif_stacks(GifDecoder& d) {
  try {
    d.dstack.assign(gif_table_size, 0);
    d.suffix.assign(gif_table_size, 0);
    d.prefix.assign(gif_table_size, 0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int16_t init_gif_decoder(GifDecoder& d) {
  d.code_size = get_byte(d);
  if (d.code_size < 0) return d.code_size;
  if (d.code_size < 2 || d.code_size > 9) return -20;
  d.curr_size = static_cast<int16_t>(d.code_size + 1);
  d.top_slot = static_cast<int16_t>(1 << d.curr_size);
  d.clear = static_cast<int16_t>(1 << d.code_size);
  d.ending = static_cast<int16_t>(d.clear + 1);
  d.new_codes = d.slot = static_cast<int16_t>(d.ending + 1);
  d.bit_count = 0;
  d.byte_count = 0;
  d.byte_ptr = 0;
  d.data_ended = false;
  d.out_value = 0;
  d.old_code = 0;
  d.bad_code_count = 0;
  d.emit_index = 0;
  std::fill(d.prefix.begin(), d.prefix.end(), int16_t{0});
  std::fill(d.suffix.begin(), d.suffix.end(), uint8_t{0});
  return 0;
}

int16_t decode_gif_code(GifDecoder& d) {
  int16_t c = get_next_code(d);
  if (c == d.ending || c < 0) return c;

  if (c == d.clear) {
    d.curr_size = static_cast<int16_t>(d.code_size + 1);
    d.slot = d.new_codes;
    d.top_slot = static_cast<int16_t>(1 << d.curr_size);
    do {
      c = get_next_code(d);
    } while (c == d.clear);
    if (c == d.ending || c < 0) return c;
    if (c >= d.slot) c = 0;  // no single-pixel code: read as pixel 0, not counted as out of range
    d.old_code = d.out_value = c;
    return c;
  }

  uint8_t* stack = d.dstack.data();
  const uint8_t* suffix = d.suffix.data();
  const int16_t* prefix = d.prefix.data();
  int sp = 0;  // the stack is empty whenever a code is read
  int code = c;
  if (code >= d.slot) {
    if (code > d.slot && d.bad_code_count < 32767) ++d.bad_code_count;
    stack[sp++] = static_cast<uint8_t>(d.out_value);
    code = d.old_code;
  }
  // A corrupt stream can chain entries into a loop or past the stack: refuse it there.
  while (code >= d.new_codes) {
    if (sp >= gif_table_size) return gif_corrupt_chain;
    stack[sp++] = suffix[code];
    code = prefix[code];
  }
  if (sp >= gif_table_size) return gif_corrupt_chain;
  stack[sp++] = static_cast<uint8_t>(code);

  if (d.slot < d.top_slot) {
    d.out_value = static_cast<int16_t>(code);
    d.suffix[static_cast<size_t>(d.slot)] = static_cast<uint8_t>(code);
    d.prefix[static_cast<size_t>(d.slot)] = d.old_code;
    ++d.slot;
    d.old_code = c;
  }
  if (d.slot >= d.top_slot && d.curr_size < 12) {
    d.top_slot = static_cast<int16_t>(d.top_slot << 1);
    ++d.curr_size;
  }
  d.emit_index = static_cast<int16_t>(sp - 1);
  return stack[sp - 1];
}

}  // namespace mav
