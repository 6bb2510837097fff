// The code packer of the GIF LZW compressor: codes into bytes, bytes into sub-blocks, the
// width changes and the table-full reset. State in Compressor; compress itself is in the header.
#include "output/lzw_compress.h"

namespace mav {

void cl_hash(Compressor& c, int32_t n) {
  for (int32_t i = 0; i < n && i < hsize; ++i) c.htab[static_cast<size_t>(i)] = -1;
}

void flush_char(Compressor& c) {
  if (c.a_count > 0) {
    std::fputc(c.a_count, c.g_outfile);
    std::fwrite(c.accum.data(), 1, static_cast<size_t>(c.a_count), c.g_outfile);
    c.a_count = 0;
  }
}

int output(Compressor& c, code_int code) {
  c.cur_accum &= code_mask[static_cast<size_t>(c.cur_bits)];
  if (c.cur_bits > 0)
    c.cur_accum |= static_cast<uint32_t>(code) << c.cur_bits;
  else
    c.cur_accum = static_cast<uint32_t>(code);
  c.cur_bits = static_cast<int16_t>(c.cur_bits + c.n_bits);
  while (c.cur_bits >= 8) {
    char_out(c, c.cur_accum & 0xFF);
    c.cur_accum >>= 8;
    c.cur_bits = static_cast<int16_t>(c.cur_bits - 8);
  }

  // The width changes only after the code has been packed: the code packed when free_ent first
  // passes maxcode still goes out at the old width, as a decoder expects.
  if (c.free_ent > c.maxcode || c.clear_flg) {
    if (c.clear_flg) {
      c.n_bits = c.g_init_bits;
      c.maxcode = static_cast<code_int>(code_mask[static_cast<size_t>(c.n_bits)]);
      c.clear_flg = 0;
    } else {
      c.n_bits = static_cast<int16_t>(c.n_bits + 1);
      c.maxcode = (c.n_bits == maxbits) ? maxmaxcode : static_cast<code_int>(code_mask[static_cast<size_t>(c.n_bits)]);
    }
  }

  if (code == c.EOFCode) {
    while (c.cur_bits > 0) {
      char_out(c, c.cur_accum & 0xFF);
      c.cur_accum >>= 8;
      c.cur_bits = static_cast<int16_t>(c.cur_bits - 8);
    }
    c.cur_bits = 0;
    flush_char(c);
    std::fflush(c.g_outfile);
    if (std::ferror(c.g_outfile)) return compress_write_error;
  }
  return compress_ok;
}

void cl_block(Compressor& c) {
  cl_hash(c, hsize);
  c.free_ent = static_cast<code_int>(c.ClearCode + 2);
  c.clear_flg = 1;
  output(c, c.ClearCode);
}

namespace {

// A string not in the table: its prefix is packed, and it is entered in slot i, where the
// search ended, unless the table is full, which resets it instead.
[[gnu::noinline]] void add_string(Compressor& c, code_int ent, int i, count_int fcode) {
  output(c, ent);
  if (c.free_ent < maxmaxcode) {
    c.codetab[static_cast<size_t>(i)] = static_cast<uint16_t>(c.free_ent);
    c.free_ent = static_cast<code_int>(c.free_ent + 1);
    c.htab[static_cast<size_t>(i)] = fcode;
  } else {
    cl_block(c);
  }
}

}  // namespace

code_int compress_run(Compressor& c, const uint8_t* p, size_t n, code_int ent) {
  // The primary slot is (pixel << hshift) XOR prefix, hshift being 8 minus the doublings that
  // take hsize to 65536 or more: 4 for 5003. Pixels, prefixes and slots are unsigned here so
  // that a slot number is an index as it stands.
  constexpr unsigned hshift = 4;
  const unsigned mask = static_cast<uint16_t>(c.pixel_mask);
  const count_int* const htab = c.htab.data();
  const uint16_t* const codetab = c.codetab.data();
  unsigned e = static_cast<uint16_t>(ent);
  for (const uint8_t* const end = p + n; p != end; ++p) {
    const unsigned pix = *p & mask;
    const count_int fcode = static_cast<count_int>((pix << maxbits) + e);
    unsigned i = (pix << hshift) ^ e;
    if (htab[i] == fcode) {
      e = codetab[i];
      continue;
    }
    // The primary slot is free only when negative; a probed slot ends the search when it holds
    // zero or less. So the key 0 (prefix 0, pixel 0) in its primary slot counts as taken, while
    // a probe that reaches it stops there and the new string takes the slot over.
    if (htab[i] >= 0) {
      const unsigned disp = (i == 0) ? 1 : hsize - i;
      bool found = false;
      for (;;) {
        i = i >= disp ? i - disp : i + hsize - disp;
        if (htab[i] == fcode) {
          found = true;
          break;
        }
        if (htab[i] <= 0) break;
      }
      if (found) {
        e = codetab[i];
        continue;
      }
    }
    add_string(c, static_cast<code_int>(e), static_cast<int>(i), fcode);
    e = pix;
  }
  return static_cast<code_int>(e);
}

}  // namespace mav
