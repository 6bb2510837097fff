// The code packer of the GIF LZW compressor: codes into bytes, bytes into sub-blocks, the
// width changes and the table-full reset. State in Compressor; compress itself is in the header.
#include "output/lzw_compress.h"

#include <new>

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

void start_codes(Compressor& c, int16_t init_bits, std::FILE* outfile) {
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
  // A pixel outside the colour range would give a key beyond the table; the mask keeps every
  // key inside it (pixel sources never give such values).
  c.pixel_mask = static_cast<int16_t>(c.ClearCode - 1);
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

void empty_table(Compressor& c) {
  // Each entry set since the last clear belongs to one code given out.
  if (c.child)
    for (code_int code = static_cast<code_int>(c.ClearCode + 2); code < c.free_ent; ++code)
      c.child[c.key_of[static_cast<size_t>(code)]] = 0;
  if (c.tracking) cl_hash(c, hsize);
  c.tracking = false;
  c.slot0 = Slot0::free;
}

void start_table(Compressor& c, code_int clear_code) {
  const size_t size = static_cast<size_t>(clear_code) << maxbits;
  if (c.child_size != size) {
    c.child.reset();
    c.child_size = 0;
  }
  empty_table(c);
  if (!c.child) {
    c.child.reset(static_cast<uint16_t*>(std::calloc(size, sizeof(uint16_t))));
    if (!c.child) throw std::bad_alloc();
    c.child_size = size;
    cl_hash(c, hsize);
  }
}

void cl_block(Compressor& c) {
  empty_table(c);
  c.free_ent = static_cast<code_int>(c.ClearCode + 2);
  c.clear_flg = 1;
  output(c, c.ClearCode);
}

namespace {

// The hash table's slot for a new string of key `fcode`, as its search finds one: the primary
// slot (pixel << 4) XOR prefix when it is free, else the first probed slot that is free or
// holds the key 0; the probes step back by hsize minus the primary slot (1 from slot 0),
// wrapping round. The primary slot is free only when negative, so the key 0 there counts as
// taken.
unsigned new_slot(const Compressor& c, uint32_t fcode) {
  unsigned i = ((fcode >> maxbits) << 4) ^ (fcode & code_mask[maxbits]);
  if (c.htab[i] < 0) return i;
  const unsigned disp = (i == 0) ? 1 : static_cast<unsigned>(hsize) - i;
  do i = i >= disp ? i - disp : i + static_cast<unsigned>(hsize) - disp;
  while (c.htab[i] > 0);
  return i;
}

// Enters fcode in the tracked slots; taking over the slot of the key 0 loses the string (0, 0).
void place(Compressor& c, uint32_t fcode) {
  const unsigned i = new_slot(c, fcode);
  if (c.htab[i] == 0) c.child[0] = 0;
  c.htab[i] = fcode == 0 ? int8_t{0} : int8_t{1};
}

// Keeps the slots' story for a new string while they are not tracked. Until (0, 0) is entered
// with slot 0 held by another string, the hash table finds every string it holds and nothing
// else, like the child table: the key 0 can only sit in slot 0, which no probe reaches (the
// probes from slot i visit 2i, 3i, ... modulo the prime 5003, and from 0 they go down from
// 5002). When that entry comes, the slots of all strings since the clear are worked out in
// the order they were entered, and tracked from then on.
void note_slots(Compressor& c, uint32_t fcode) {
  const bool primary_0 = (fcode & code_mask[maxbits]) == ((fcode >> maxbits) << 4);
  if (!primary_0) return;
  if (c.slot0 == Slot0::free) {
    c.slot0 = fcode == 0 ? Slot0::key0 : Slot0::other;
  } else if (fcode == 0 && c.slot0 == Slot0::other) {
    for (code_int code = static_cast<code_int>(c.ClearCode + 2); code < c.free_ent; ++code)
      place(c, c.key_of[static_cast<size_t>(code)]);
    place(c, 0);
    c.tracking = true;
  }
}

// The slots' side of a new string: tracked, or noted while not.
[[gnu::noinline]] void slots_for(Compressor& c, uint32_t fcode) {
  if (c.tracking)
    place(c, fcode);
  else
    note_slots(c, fcode);
}

}  // namespace

code_int compress_run(Compressor& c, const uint8_t* p, size_t n, code_int ent) {
  // The code packer's state is held in locals (what output() does for a code, written out);
  // Compressor has it again whenever a function is called.
  const unsigned mask = static_cast<uint16_t>(c.pixel_mask);
  uint16_t* const child = c.child.get();
  uint8_t* const block = c.accum.data();
  unsigned e = static_cast<uint16_t>(ent);
  uint32_t accum = c.cur_accum & code_mask[static_cast<size_t>(c.cur_bits)];
  unsigned bits = static_cast<uint16_t>(c.cur_bits);
  unsigned n_bits = static_cast<uint16_t>(c.n_bits);
  unsigned maxcode = static_cast<uint16_t>(c.maxcode);
  unsigned free_ent = static_cast<uint16_t>(c.free_ent);
  unsigned count = static_cast<uint16_t>(c.a_count);
  const auto store = [&] {
    c.cur_accum = accum;
    c.cur_bits = static_cast<int16_t>(bits);
    c.n_bits = static_cast<int16_t>(n_bits);
    c.maxcode = static_cast<code_int>(maxcode);
    c.free_ent = static_cast<code_int>(free_ent);
    c.a_count = static_cast<int16_t>(count);
  };
  for (const uint8_t* const end = p + n; p != end; ++p) {
    const unsigned pix = *p & mask;
    const uint32_t fcode = (pix << maxbits) | e;
    const unsigned next = child[fcode];
    if (next != 0) {
      e = next;
      continue;
    }
    // Not in the table: the prefix is packed, then the width grows once free_ent has passed
    // the largest code of the width (clear_flg is never set here).
    accum |= static_cast<uint32_t>(e) << bits;
    bits += n_bits;
    while (bits >= 8) {
      block[count] = static_cast<uint8_t>(accum);
      accum >>= 8;
      bits -= 8;
      if (++count >= 254) {
        c.a_count = static_cast<int16_t>(count);
        flush_char(c);
        count = 0;
      }
    }
    if (free_ent > maxcode) {
      ++n_bits;
      maxcode = n_bits == maxbits ? static_cast<unsigned>(maxmaxcode) : code_mask[n_bits];
    }
    if (free_ent < static_cast<unsigned>(maxmaxcode)) {
      const bool primary_0 = (fcode & code_mask[maxbits]) == ((fcode >> maxbits) << 4);
      if (c.tracking || primary_0) {
        store();
        slots_for(c, fcode);
      }
      child[fcode] = static_cast<uint16_t>(free_ent);
      c.key_of[free_ent] = fcode;
      ++free_ent;
    } else {
      store();
      cl_block(c);
      accum = c.cur_accum;
      bits = static_cast<uint16_t>(c.cur_bits);
      n_bits = static_cast<uint16_t>(c.n_bits);
      maxcode = static_cast<uint16_t>(c.maxcode);
      free_ent = static_cast<uint16_t>(c.free_ent);
      count = static_cast<uint16_t>(c.a_count);
    }
    e = pix;
  }
  store();
  return static_cast<code_int>(e);
}

}  // namespace mav
