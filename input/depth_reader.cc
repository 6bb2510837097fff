// Depth map reader: the TGA or GIF header, one pass over every pixel for the depth range,
// then one row of 16-bit samples per call, top row first. Owns the depth map's format state
// and its GIF decoder (r.in); writes r.zmin, r.zmax, r.tag_match and r.depths.
#include "input/depth_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "run_state.h"
#include "common/wrap.h"

namespace mav {

namespace {

constexpr char TAGstr[] = "Zorvane";

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Sample of a colour-mapped pixel: one byte of its entry in both halves; an index the map
// does not hold reads as zero bytes.
uint16_t mapped_sample(const DepthMap& m, size_t k, size_t entry_bytes, size_t byte) {
  if (k >= m.icmlen) return 0;
  return static_cast<uint16_t>(m.icmap[entry_bytes * k + byte] * 257u);
}

uint16_t gif_sample(const RunState& r, uint8_t k) {
  uint16_t s = mapped_sample(r.in, k, 3, 0);
  return r.opt.direction != 0 ? static_cast<uint16_t>(65535 - s) : s;
}

[[noreturn]] void read_failed(RunState& r) { error(r, "Error reading input file %s\n", r.opt.iname); }

[[noreturn]] void tga_eof(RunState& r) { error(r, "Premature EOF reading input file: %s\n", r.opt.iname); }

[[noreturn]] void bad_pixel_size(RunState& r) { error(r, "Invalid color map byte count, %i\n", int{r.in.ipsize}); }

int tga_byte(RunState& r) {
  int c = getc_unlocked(r.in.ifile);
  if (c == EOF) tga_eof(r);
  return c;
}

// Sample of a two- or three-byte TGA pixel (blue, the first of three, plays no part).
inline uint16_t wide_sample(const uint8_t* p, size_t bytes) {
  const uint8_t* q = p + (bytes - 2);
  return static_cast<uint16_t>(q[0] | (q[1] << 8));
}

// Passes the samples of the next `count` TGA pixels, in file order, to f(block, k): k samples
// of whole pixels at a time, read through the reader's block. The file ending first ends
// the run with the same message as a byte-by-byte read.
template <class F>
void for_tga_blocks(RunState& r, size_t count, F f) {
  DepthMap& m = r.in;
  if (m.ipsize < 1 || m.ipsize > 3) bad_pixel_size(r);
  const size_t bytes = m.ipsize;
  const size_t per_block = DepthMap::block_size / bytes;
  while (count > 0) {
    const size_t k = count < per_block ? count : per_block;
    if (std::fread(m.block, 1, k * bytes, m.ifile) != k * bytes) tga_eof(r);
    f(static_cast<const uint8_t*>(m.block), k);
    count -= k;
  }
}

// The sample of every byte value of a one-byte pixel, as get_value makes it.
void make_byte_samples(RunState& r) {
  DepthMap& m = r.in;
  for (size_t k = 0; k < 256; ++k) {
    uint16_t s = 0;
    if (m.ftype == 1)
      s = m.icmsize == 3 ? mapped_sample(m, k, 3, 2) : mapped_sample(m, k, 2, 0);
    else
      s = static_cast<uint16_t>(k << 8);
    m.byte_sample[k] = r.opt.direction != 0 ? static_cast<uint16_t>(65535 - s) : s;
  }
}

// One step of the depth range scan.
void scan_sample(RunState& r, uint16_t v) {
  int32_t s = v;
  if (r.opt.adapt != 0 && s == r.oldval) return;
  if (s > r.zmax) r.zmax = s;
  if (s < r.zmin) r.zmin = s;
}

// Adaptive background substitution of a row sample.
uint16_t adapt_sample(const RunState& r, uint16_t s) {
  if (r.opt.adapt != 0 && int32_t{s} == r.oldval) return u16(r.newval);
  return s;
}

void seek_input(RunState& r, off_t pos) {
  if (fseeko(r.in.ifile, pos, SEEK_SET) != 0) read_failed(r);
}

off_t tell_input(RunState& r) {
  off_t pos = ftello(r.in.ifile);
  if (pos < 0) read_failed(r);
  return pos;
}

void scan_tga(RunState& r) {
  DepthMap& m = r.in;
  m.first_pixel = tell_input(r);
  say(r, "scanning TGA input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  // Both sides are at most 32767 here, so the product fits.
  const int32_t count = int32_t{s16(m.width)} * int32_t{s16(m.height)};
  make_byte_samples(r);
  if (count > 0 && m.ftype == 3) {
    // A grey sample rises (negative image: falls) with its byte, so the smallest and the
    // largest byte settle the range, leaving out the byte that the adaptive background takes.
    int skip = -1;
    for (int k = 0; k < 256; ++k)
      if (r.opt.adapt != 0 && int32_t{m.byte_sample[k]} == r.oldval) skip = k;
    const uint8_t skip_byte = static_cast<uint8_t>(skip < 0 ? 0 : skip);
    uint8_t lo = 255, hi = 0;
    for_tga_blocks(r, static_cast<size_t>(count), [&lo, &hi, skip, skip_byte](const uint8_t* p, size_t k) {
      uint8_t l = lo, h = hi;
      if (skip < 0) {
        for (size_t i = 0; i < k; ++i) l = std::min(l, p[i]), h = std::max(h, p[i]);
      } else {
        for (size_t i = 0; i < k; ++i) {
          const bool left_out = p[i] == skip_byte;
          l = std::min(l, left_out ? uint8_t{255} : p[i]);
          h = std::max(h, left_out ? uint8_t{0} : p[i]);
        }
      }
      lo = l;
      hi = h;
    });
    // lo > hi: every byte was left out.
    if (lo <= hi) {
      scan_sample(r, m.byte_sample[lo]);
      scan_sample(r, m.byte_sample[hi]);
    }
  } else if (count > 0 && m.ipsize == 1) {
    // The range depends only on which byte values occur.
    bool seen[256] = {};
    for_tga_blocks(r, static_cast<size_t>(count), [&seen](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i) seen[p[i]] = true;
    });
    for (size_t v = 0; v < 256; ++v)
      if (seen[v]) scan_sample(r, m.byte_sample[v]);
  } else if (count > 0) {
    const size_t bytes = m.ipsize;
    const bool negative = r.opt.direction != 0;
    for_tga_blocks(r, static_cast<size_t>(count), [&r, bytes, negative](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i, p += bytes) {
        const uint16_t s = wide_sample(p, bytes);
        scan_sample(r, negative ? static_cast<uint16_t>(65535 - s) : s);
      }
    });
  }
  seek_input(r, m.first_pixel);
}

void read_tga_header(RunState& r, const uint8_t* start, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  const char* iname = r.opt.iname;
  uint8_t h[18];
  std::memcpy(h, start, 3);
  if (!read_exact(m.ifile, h + 3, 15)) error(r, "Couldn't read TGA header from input file %s\n", iname);
  m.idlen = h[0];
  m.ftype = h[2];
  m.icmlen = le16(h + 5);
  unsigned cmap_bits = h[7];
  m.width = le16(h + 12);
  m.height = le16(h + 14);
  unsigned bits = h[16];
  m.iorient = h[17] & 0x20;

  bool known = (m.ftype == 1 && bits <= 8) || (m.ftype == 2 && (bits == 16 || bits == 24)) ||
               (m.ftype == 3 && bits == 8);
  if (!known) error(r, "Unsupported Targa type: %d\n", int{m.ftype});
  if (m.icmlen > 256) error(r, "Can't handle color maps of length %u\n", unsigned{m.icmlen});
  if (m.icmlen > 0 && cmap_bits != 16 && cmap_bits != 24)
    error(r, "Color maps entries must be 16 or 24 bits, not: %d\n", int(cmap_bits));
  m.icmsize = static_cast<uint16_t>(cmap_bits / 8);
  if (bits != 8 && bits != 16 && bits != 24)
    error(r, "%d bits/pixel not supported in height field, must be 8/16/24\n", int(bits));
  m.ipsize = static_cast<uint16_t>(bits / 8);
  if (m.width > 32767 || m.height > 32767)
    error(r, "Image size %u x %u exceeds 32767 x 32767\n", unsigned{m.width}, unsigned{m.height});

  if (m.idlen > 0) {
    if (!read_exact(m.ifile, m.idbuf, m.idlen)) error(r, "Reading identification field of %s\n", iname);
    r.tag_match = (m.idlen >= 7 && std::memcmp(m.idbuf, TAGstr, 7) == 0) ? 1 : 0;
  }
  if (m.icmlen > 0) read_color_map(r, m.ifile, m.icmap, size_t{m.icmlen} * m.icmsize);
  if (m.ftype == 1 && m.icmlen == 0) error(r, "Targa color map must have entries\n");
  scan_tga(r);
  *width = m.width;
  *height = m.height;
}

// Keeps a colour index of an interlaced image for the rows; pixels beyond the image are
// never shown and not kept.
void keep_index(RunState& r, uint8_t k) {
  DepthMap& m = r.in;
  if (m.indices.size() >= size_t{m.width} * m.height) return;
  try {
    m.indices.push_back(k);
  } catch (const std::bad_alloc&) {
    error(r, "Failed to allocate memory for interlaced image\n");
  }
}

void scan_gif(RunState& r) {
  DepthMap& m = r.in;
  const char* iname = r.opt.iname;
  off_t start = tell_input(r);
  if (alloc_gif_stacks(m.dec) != 0) error(r, "Unable to allocate stack space for GIF decoder\n");
  say(r, "scanning GIF input for depth ranges\n");
  m.dec.file = m.ifile;
  m.dec.name = iname;
  m.dec.eof_message = "Premature EOF in GIF input file %s\n";
  m.dec.console = r.out;
  int16_t e = init_gif_decoder(m.dec);
  if (e != 0) error(r, "Error %d, initializing GIF decoder\n", e);
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);

  m.keep_indices = m.interlaced;
  m.igifend = 0;
  // The range depends only on which colour indices occur.
  bool seen[256] = {};
  for (;;) {
    const int16_t p = decode_gif(m.dec);
    if (p == m.dec.ending) {
      m.igifend = 1;
      break;
    }
    if (p < 0) read_failed(r);
    const uint8_t k = static_cast<uint8_t>(p);
    if (m.keep_indices) keep_index(r, k);
    seen[k] = true;
  }
  for (size_t k = 0; k < 256; ++k)
    if (seen[k]) scan_sample(r, gif_sample(r, static_cast<uint8_t>(k)));
  m.keep_indices = false;
  if (m.dec.bad_code_count > 0)
    error(r, "%d out of range codes encountered in GIF input file %s\n", m.dec.bad_code_count, iname);

  seek_input(r, start);
  e = init_gif_decoder(m.dec);
  if (e != 0) error(r, "Error %d, reinitializing GIF decoder\n", e);
}

void read_gif_header(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  const char* iname = r.opt.iname;
  uint8_t h[10];
  if (!read_exact(m.ifile, h, 10)) error(r, "Couldn't read GIF header from input file %s\n", iname);
  uint8_t flags = h[7];
  if ((flags & 0x80) == 0) error(r, "Input file %s, has no color map\n", iname);
  m.icmlen = static_cast<uint16_t>(1u << ((flags & 7) + 1));
  m.icmsize = 3;
  read_color_map(r, m.ifile, m.icmap, size_t{m.icmlen} * 3);

  const char* cut = "Premature EOF in input file, %s\n";
  if (find_gif_image(r, m.ifile, cut, iname)) {  // else no image: the size stays 0
    uint8_t d[9];
    if (!read_exact(m.ifile, d, 9)) error(r, "Couldn't read object header from input file: %s\n", iname);
    m.width = le16(d + 4);
    m.height = le16(d + 6);
    if (m.width > 32767 || m.height > 32767)
      error(r, "Image size %u x %u exceeds 32767 x 32767\n", unsigned{m.width}, unsigned{m.height});
    if ((d[8] & 0x80) != 0 && !skip_color_map(m.ifile, d[8])) error(r, cut, iname);
    m.interlaced = (d[8] & 0x40) != 0;
    scan_gif(r);
  }
  *width = m.width;
  *height = m.height;
}

[[noreturn]] void gif_cut(RunState& r) {
  error(r, "Premature end of object reading input GIF file %s\n", r.opt.iname);
}

// A row of an interlaced GIF, from the colour indices kept by the scan.
void read_interlaced_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  uint32_t y = static_cast<uint32_t>(m.row);
  size_t base = y < m.height ? size_t{interlaced_row(y, m.height)} * m.width : m.indices.size();
  uint16_t final_sample[256];
  for (size_t k = 0; k < 256; ++k) final_sample[k] = adapt_sample(r, gif_sample(r, static_cast<uint8_t>(k)));
  for (int16_t i = 0; i < n; ++i) {
    size_t at = base + static_cast<size_t>(i);
    if (at >= m.indices.size()) gif_cut(r);
    r.depths[static_cast<size_t>(i)] = final_sample[m.indices[at]];
  }
}

// A row of a TGA image from the current file position: the pixel bytes a block at a time.
void read_tga_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  uint16_t* out = r.depths.data();
  if (m.ipsize == 1) {
    uint16_t final_sample[256];
    for (size_t k = 0; k < 256; ++k) final_sample[k] = adapt_sample(r, m.byte_sample[k]);
    if (m.ftype == 3) {
      // The grey sample is the byte in the high half (all bits flipped for a negative
      // image); the adaptive background changes at most one byte value.
      const uint16_t flip = r.opt.direction != 0 ? 0xFFFF : 0;
      int changed = -1;
      for (int k = 0; k < 256; ++k)
        if (final_sample[k] != m.byte_sample[k]) changed = k;
      const uint8_t changed_byte = static_cast<uint8_t>(changed < 0 ? 0 : changed);
      const uint16_t replacement = final_sample[changed_byte];
      for_tga_blocks(r, static_cast<size_t>(n), [&out, flip, changed, changed_byte, replacement](const uint8_t* p, size_t k) {
        if (changed < 0) {
          for (size_t i = 0; i < k; ++i) out[i] = static_cast<uint16_t>((p[i] << 8) ^ flip);
        } else {
          for (size_t i = 0; i < k; ++i) {
            const uint16_t s = static_cast<uint16_t>((p[i] << 8) ^ flip);
            out[i] = p[i] == changed_byte ? replacement : s;
          }
        }
        out += k;
      });
      return;
    }
    for_tga_blocks(r, static_cast<size_t>(n), [&out, &final_sample](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i) out[i] = final_sample[p[i]];
      out += k;
    });
  } else {
    const size_t bytes = m.ipsize;
    for_tga_blocks(r, static_cast<size_t>(n), [&r, &out, bytes](const uint8_t* p, size_t k) {
      const bool negative = r.opt.direction != 0;
      for (size_t i = 0; i < k; ++i, p += bytes) {
        const uint16_t s = wide_sample(p, bytes);
        out[i] = adapt_sample(r, negative ? static_cast<uint16_t>(65535 - s) : s);
      }
      out += k;
    });
  }
}

}  // namespace

void read_color_map(RunState& r, std::FILE* f, std::vector<uint8_t>& map, size_t bytes) {
  try {
    map.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    error(r, "Failed to allocate memory for color map\n");
  }
  for (size_t i = 0; i < bytes; ++i) {
    int c = std::getc(f);
    if (c == EOF) error(r, "Premature EOF in color map\n");
    map[i] = static_cast<uint8_t>(c);
  }
}

bool find_gif_image(RunState& r, std::FILE* f, const char* cut, const char* name) {
  for (;;) {
    int c = std::getc(f);
    if (c == ',') return true;
    if (c == ';') return false;
    if (c != '!') error(r, "Unknown GIF format byte - %c\n", c);
    // An extension: its label, then sub-blocks up to a zero length, all dropped.
    if (std::getc(f) == EOF || !skip_sub_blocks(f)) error(r, cut, name);
  }
}

void read_header_data(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  r.zmax = 0;
  r.zmin = 65536;
  m.row = 0;
  uint8_t sig[3];
  if (!read_exact(m.ifile, sig, 3)) error(r, "Couldn't read header from input file: %s\n", r.opt.iname);
  m.intype = std::memcmp(sig, GIFstr, 3) == 0 ? 1 : 0;
  if (m.intype == 1)
    read_gif_header(r, width, height);
  else
    read_tga_header(r, sig, width, height);
}

uint16_t get_value(RunState& r) {
  DepthMap& m = r.in;
  if (m.intype == 1) {
    int16_t p = decode_gif(m.dec);
    if (p == m.dec.ending) {
      m.igifend = 1;
      return u16(p);
    }
    if (p < 0) read_failed(r);
    uint8_t k = static_cast<uint8_t>(p);
    if (m.keep_indices) keep_index(r, k);
    return gif_sample(r, k);
  }

  uint16_t s = 0;
  if (m.ftype == 1) {
    size_t k = static_cast<size_t>(tga_byte(r));
    // 24-bit entries are stored blue, green, red: the red byte is the third.
    s = m.icmsize == 3 ? mapped_sample(m, k, 3, 2) : mapped_sample(m, k, 2, 0);
  } else {
    switch (m.ipsize) {
      case 1:
        s = static_cast<uint16_t>(tga_byte(r) << 8);
        break;
      case 2: {
        int b0 = tga_byte(r);
        s = static_cast<uint16_t>((tga_byte(r) << 8) | b0);
        break;
      }
      case 3: {
        tga_byte(r);  // blue plays no part
        int b1 = tga_byte(r);
        s = static_cast<uint16_t>((tga_byte(r) << 8) | b1);
        break;
      }
      default:
        bad_pixel_size(r);
    }
  }
  return r.opt.direction != 0 ? static_cast<uint16_t>(65535 - s) : s;
}

void read_data_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  if (m.intype == 0) {
    // A TGA image stored from the bottom row up: each row is read from its own place.
    if (m.iorient == 0 && m.row < m.height) {
      off_t stored = m.height - 1 - m.row;
      seek_input(r, m.first_pixel + stored * m.width * m.ipsize);
    }
    read_tga_line(r, n);
  } else if (m.interlaced) {
    read_interlaced_line(r, n);
  } else {
    uint16_t final_sample[256];
    for (size_t k = 0; k < 256; ++k) final_sample[k] = adapt_sample(r, gif_sample(r, static_cast<uint8_t>(k)));
    for (int16_t i = 0; i < n; ++i) {
      const int16_t p = decode_gif(m.dec);
      if (p == m.dec.ending) {
        m.igifend = 1;
        gif_cut(r);
      }
      if (p < 0) read_failed(r);
      r.depths[static_cast<size_t>(i)] = final_sample[static_cast<uint8_t>(p)];
    }
  }
  ++m.row;
}

}  // namespace mav
