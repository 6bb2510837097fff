// GIF LZW decoder: variable-width codes, least significant bit first, read from the data
// sub-blocks one sub-block at a time; each code's string is unwound onto the pixel stack and
// handed out one pixel per call. All state is in the GifDecoder.
#include "input/gif_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/gif_common.h"

namespace mav {

namespace {

void report_eof(const GifDecoder& d) {
  if (d.console != nullptr) say(*d.console, "Premature EOF in GIF %s file %s\n", d.kind, d.name);
}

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
    report_eof(d);
    d.byte_count = 0;
    return -1;
  }
  return n;
}

}  // namespace

int16_t get_byte(GifDecoder& d) {
  int c = std::getc(d.file);
  if (c == EOF) {
    report_eof(d);
    return -1;
  }
  return static_cast<int16_t>(c);
}

// The code reader. Data bytes of the current sub-block are taken four at a time when the
// sub-block has them; the file is read (the next sub-block) only when a code needs its bits,
// so nothing is read beyond the last code that is asked for.
inline int16_t next_code(GifDecoder& d) {
  const int size = d.curr_size;
  uint64_t buf = d.bit_buf;
  int count = d.bit_count;
  if (count < size) {
    if (d.byte_count >= 4) {
      uint32_t four;
      std::memcpy(&four, d.byte_buff + d.byte_ptr, 4);
      if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
      buf |= static_cast<uint64_t>(four) << count;
      count += 32;
      d.byte_ptr = static_cast<int16_t>(d.byte_ptr + 4);
      d.byte_count = static_cast<int16_t>(d.byte_count - 4);
    } else {
      do {
        if (d.byte_count <= 0) {
          if (d.data_ended) return d.ending;
          int16_t n = refill(d);
          if (n < 0) return n;
          if (n == 0) return d.ending;
        }
        buf |= static_cast<uint64_t>(d.byte_buff[d.byte_ptr++]) << count;
        count += 8;
        --d.byte_count;
      } while (count < size);
    }
  }
  d.bit_buf = buf >> size;
  d.bit_count = static_cast<int16_t>(count - size);
  return static_cast<int16_t>(buf & code_mask[static_cast<size_t>(size)]);
}

int16_t alloc_gif_stacks(GifDecoder& d) {
  try {
    d.dstack.assign(gif_table_size + 8, 0);
    d.suffix.assign(gif_table_size, 0);
    d.prefix.assign(gif_table_size, 0);
    d.tail.assign(gif_table_size, 0);
    d.tail_len.assign(gif_table_size, 9);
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
  d.bit_buf = 0;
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
  // Single-pixel codes (the clear and end codes too) are their own low 8 bits.
  for (int c = 0; c < d.new_codes; ++c) {
    d.tail[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
    d.tail_len[static_cast<size_t>(c)] = 1;
  }
  return 0;
}

size_t decode_gif_pixels(GifDecoder& d, uint8_t* out, size_t n, int16_t* stop) {
  size_t got = 0;
  while (got < n) {
    if (d.emit_index > 0) {
      // The pixels left on the stack, last pixel lowest: handed out from the top.
      const size_t m = std::min<size_t>(size_t(d.emit_index), n - got);
      const uint8_t* top = d.dstack.data() + d.emit_index;
      for (size_t i = 0; i < m; ++i) out[got + i] = *--top;
      d.emit_index = static_cast<int16_t>(d.emit_index - static_cast<int16_t>(m));
      got += m;
      continue;
    }
    const int16_t p = decode_gif_code(d);
    if (p == d.ending || p < 0) {
      *stop = p;
      return got;
    }
    out[got++] = static_cast<uint8_t>(p);
  }
  return got;
}

int16_t decode_gif_code(GifDecoder& d) {
  int16_t c = next_code(d);
  if (c == d.ending || c < 0) return c;

  if (c == d.clear) {
    d.curr_size = static_cast<int16_t>(d.code_size + 1);
    d.slot = d.new_codes;
    d.top_slot = static_cast<int16_t>(1 << d.curr_size);
    do {
      c = next_code(d);
    } while (c == d.clear);
    if (c == d.ending || c < 0) return c;
    if (c >= d.slot) c = 0;  // no single-pixel code: read as pixel 0, not counted as out of range
    d.old_code = d.out_value = c;
    return c;
  }

  uint8_t* const stack = d.dstack.data();
  const uint8_t* const suffix = d.suffix.data();
  const int16_t* const prefix = d.prefix.data();
  uint64_t* const tail = d.tail.data();
  uint8_t* const tail_len = d.tail_len.data();
  const int slot = d.slot;
  int sp = 0;  // the stack is empty whenever a code is read
  int code = c;
  if (code >= slot) {
    if (code > slot && d.bad_code_count < 32767) ++d.bad_code_count;
    stack[sp++] = static_cast<uint8_t>(d.out_value);
    code = d.old_code;
  }
  // The string's pixels go onto the stack last pixel first: one by one along the prefix
  // chain, then the last (at most 8) in one store. Codes not filled since the last clear are
  // always followed one by one, so a corrupt stream decodes exactly as the chain says. Such
  // a chain can loop or outgrow the stack: it is refused there.
  while (code >= slot || tail_len[code] > 8) {
    if (sp >= gif_table_size) {
      d.emit_index = 0;
      return gif_corrupt_chain;
    }
    stack[sp++] = suffix[code];
    code = prefix[code];
  }
  const int n = tail_len[code];
  if (sp + n > gif_table_size) {
    d.emit_index = 0;
    return gif_corrupt_chain;
  }
  uint64_t chunk = tail[code];
  const uint8_t first = static_cast<uint8_t>(chunk >> (8 * (n - 1)));
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(stack + sp, &chunk, 8);  // the last pixel lands lowest
  } else {
    for (int i = 0; i < 8; ++i, chunk >>= 8) stack[sp + i] = static_cast<uint8_t>(chunk);
  }
  sp += n;

  if (slot < d.top_slot) {
    const int old = d.old_code;
    d.out_value = static_cast<int16_t>(first);
    d.suffix[static_cast<size_t>(slot)] = first;
    d.prefix[static_cast<size_t>(slot)] = static_cast<int16_t>(old);
    // The new string is the old code's string and `first`: short only when that one is.
    uint8_t len = old < slot ? static_cast<uint8_t>(std::min(tail_len[old] + 1, 9)) : uint8_t{9};
    tail_len[slot] = len;
    tail[slot] = (tail[old] << 8) | first;
    d.slot = static_cast<int16_t>(slot + 1);
    d.old_code = c;
    if (slot + 1 >= d.top_slot && d.curr_size < 12) {
      d.top_slot = static_cast<int16_t>(d.top_slot << 1);
      ++d.curr_size;
    }
  }
  // The first pixel would be taken off at once: it is returned directly.
  d.emit_index = static_cast<int16_t>(sp - 1);
  return first;
}

}  // namespace mav
