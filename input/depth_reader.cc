// Depth map reader: the TGA or GIF header, one pass over every pixel for the depth range,
// then one row of 16-bit samples per call, top row first; PNG and Netpbm files are told by
// their first bytes and handed to their own readers. Owns the depth map's format state and its
// GIF decoder (r.in); writes r.zmin, r.zmax, r.tag_match and r.depths.
#include "input/depth_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "common/wrap.h"
#include "input/gif_file.h"
#include "run_state.h"

namespace mav {

namespace {

constexpr char TAGstr[] = "Zorvane";

// The negative image (-n) turns every sample upside down: 65535 - s is s with all 16 bits
// flipped, so a sample is its stored value XOR this mask.
uint16_t negative_mask(const RunState& r) { return r.opt.direction != 0 ? uint16_t{0xFFFF} : uint16_t{0}; }

// Sample of a colour-mapped pixel whose index takes the map's entry `entry` (-1: none): one
// byte of the entry in both halves; an entry the map does not hold reads as zero bytes.
uint16_t mapped_sample(const DepthMap& m, int32_t entry, size_t entry_bytes, size_t byte) {
  if (entry < 0 || entry >= m.icmlen) return 0;
  return static_cast<uint16_t>(m.icmap[entry_bytes * static_cast<size_t>(entry) + byte] * 257u);
}

// The sample of every value of a one-byte pixel: a GIF colour index takes the red byte of
// its entry; a TGA type 1 index the red byte too, of the entry counted from the map's first
// index (24-bit entries are stored blue, green, red; a 16-bit entry gives its low byte); a
// type 3 grey byte goes in the high half.
void make_samples(RunState& r) {
  DepthMap& m = r.in;
  for (uint32_t k = 0; k < 256; ++k) {
    uint16_t s = 0;
    if (m.intype == 1) {
      s = mapped_sample(m, static_cast<int32_t>(k), 3, 0);
    } else if (m.ftype == 1) {
      const int32_t entry = tga_map_entry(k, m.icmfirst, m.icmlen);
      s = m.icmsize == 3 ? mapped_sample(m, entry, 3, 2) : mapped_sample(m, entry, 2, 0);
    } else {
      s = static_cast<uint16_t>(k << 8);
    }
    m.sample[k] = static_cast<uint16_t>(s ^ negative_mask(r));
  }
}

[[noreturn]] void bad_pixel_size(RunState& r) { error(r, "Invalid color map byte count, %i\n", int{r.in.ipsize}); }

// Sample of a two- or three-byte TGA pixel (blue, the first of three, plays no part).
inline uint16_t wide_sample(const uint8_t* p, size_t bytes, uint16_t mask) {
  return static_cast<uint16_t>(le16(p + (bytes - 2)) ^ mask);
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
    if (std::fread(m.block, 1, k * bytes, m.ifile) != k * bytes) depth_cut_short(r);
    f(static_cast<const uint8_t*>(m.block), k);
    count -= k;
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

// The row table: made at the first row, once oldval and newval are settled.
void make_row_samples(RunState& r) {
  DepthMap& m = r.in;
  m.changed = -1;
  for (size_t k = 0; k < 256; ++k) {
    m.row_sample[k] = adapt_sample(r, m.sample[k]);
    if (m.row_sample[k] != m.sample[k]) m.changed = static_cast<int16_t>(k);
  }
  m.rows_ready = true;
}

void seek_input(RunState& r, file_offset pos) {
  if (!seek_file(r.in.ifile, pos)) depth_read_failed(r);
}

file_offset tell_input(RunState& r) {
  const file_offset pos = tell_file(r.in.ifile);
  if (pos < 0) depth_read_failed(r);
  return pos;
}

void scan_tga(RunState& r) {
  DepthMap& m = r.in;
  m.first_pixel = tell_input(r);
  say(r, "scanning TGA input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  // Both sides are at most 32767 here, so the product fits.
  const int32_t count = int32_t{s16(m.width)} * int32_t{s16(m.height)};
  make_samples(r);
  if (count > 0 && m.ftype == 3) {
    // A grey sample rises (negative image: falls) with its byte, so the smallest and the
    // largest byte settle the range, leaving out the byte that the adaptive background takes.
    int skip = -1;
    for (int k = 0; k < 256; ++k)
      if (r.opt.adapt != 0 && int32_t{m.sample[k]} == r.oldval) skip = k;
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
      scan_sample(r, m.sample[lo]);
      scan_sample(r, m.sample[hi]);
    }
  } else if (count > 0 && m.ipsize == 1) {
    // The range depends only on which byte values occur.
    bool seen[256] = {};
    for_tga_blocks(r, static_cast<size_t>(count), [&seen](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i) seen[p[i]] = true;
    });
    for (size_t v = 0; v < 256; ++v)
      if (seen[v]) scan_sample(r, m.sample[v]);
  } else if (count > 0) {
    const size_t bytes = m.ipsize;
    const uint16_t mask = negative_mask(r);
    for_tga_blocks(r, static_cast<size_t>(count), [&r, bytes, mask](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i, p += bytes) scan_sample(r, wide_sample(p, bytes, mask));
    });
  }
  seek_input(r, m.first_pixel);
}

// A TGA header whose first `read` bytes are already read into `start`.
void read_tga_header(RunState& r, const uint8_t* start, size_t read, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  const char* iname = r.opt.iname;
  uint8_t h[18];
  std::memcpy(h, start, read);
  if (!read_exact(m.ifile, h + read, 18 - read)) error(r, "Couldn't read TGA header from input file %s\n", iname);
  m.idlen = h[0];
  m.ftype = h[2];
  m.icmfirst = le16(h + 3);
  m.icmlen = le16(h + 5);
  unsigned cmap_bits = h[7];
  m.width = le16(h + 12);
  m.height = le16(h + 14);
  unsigned bits = h[16];
  m.iorder = tga_order(h[17]);

  bool known =
      (m.ftype == 1 && bits <= 8) || (m.ftype == 2 && (bits == 16 || bits == 24)) || (m.ftype == 3 && bits == 8);
  if (!known) error(r, "Unsupported Targa type: %d\n", int{m.ftype});
  if (m.icmlen > 256) error(r, "Can't handle color maps of length %u\n", unsigned{m.icmlen});
  if (m.icmlen > 0 && cmap_bits != 16 && cmap_bits != 24)
    error(r, "Color maps entries must be 16 or 24 bits, not: %d\n", int(cmap_bits));
  m.icmsize = static_cast<uint16_t>(cmap_bits / 8);
  if (bits != 8 && bits != 16 && bits != 24)
    error(r, "%d bits/pixel not supported in height field, must be 8/16/24\n", int(bits));
  m.ipsize = static_cast<uint16_t>(bits / 8);
  check_depth_size(r, m.width, m.height);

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
    interlaced_too_large(r);
  }
}

void scan_gif(RunState& r) {
  DepthMap& m = r.in;
  const char* iname = r.opt.iname;
  const file_offset start = tell_input(r);
  if (alloc_gif_stacks(m.dec) != 0) error(r, "Unable to allocate stack space for GIF decoder\n");
  say(r, "scanning GIF input for depth ranges\n");
  m.dec.file = m.ifile;
  m.dec.name = iname;
  m.dec.kind = "input";
  m.dec.console = &r.out;
  int16_t e = init_gif_decoder(m.dec);
  if (e != 0) error(r, "Error %d, initializing GIF decoder\n", e);
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);

  m.igifend = 0;
  // The range depends only on which colour indices occur.
  bool seen[256] = {};
  for (;;) {
    const int16_t p = decode_gif(m.dec);
    if (p == m.dec.ending) {
      m.igifend = 1;
      break;
    }
    if (p < 0) depth_read_failed(r);
    const uint8_t k = static_cast<uint8_t>(p);
    if (m.interlaced) keep_index(r, k);
    seen[k] = true;
  }
  for (size_t k = 0; k < 256; ++k)
    if (seen[k]) scan_sample(r, m.sample[k]);
  if (m.dec.bad_code_count > 0)
    error(r, "%d out of range codes encountered in GIF input file %s\n", m.dec.bad_code_count, iname);

  seek_input(r, start);
  e = init_gif_decoder(m.dec);
  if (e != 0) error(r, "Error %d, reinitializing GIF decoder\n", e);
}

void read_gif_header(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  const GifFile g{m.ifile, r.opt.iname, "input", "Input"};
  m.icmlen = read_gif_screen(r, g, m.icmap);
  m.icmsize = 3;
  make_samples(r);
  if (find_gif_image(r, g)) {  // else no image: the size stays 0
    const GifImage img = read_gif_image(r, g);
    m.width = img.width;
    m.height = img.height;
    check_depth_size(r, m.width, m.height);
    skip_local_map(r, g, img);
    m.interlaced = img.interlaced;
    scan_gif(r);
  }
  *width = m.width;
  *height = m.height;
}

[[noreturn]] void gif_cut(RunState& r) { error(r, "Premature end of object reading input GIF file %s\n", r.opt.iname); }

// A row of an interlaced GIF, from the colour indices kept by the scan.
void read_interlaced_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  uint32_t y = static_cast<uint32_t>(m.row);
  size_t base = y < m.height ? size_t{interlaced_row(y, m.height)} * m.width : m.indices.size();
  for (int16_t i = 0; i < n; ++i) {
    size_t at = base + static_cast<size_t>(i);
    if (at >= m.indices.size()) gif_cut(r);
    r.depths[static_cast<size_t>(i)] = m.row_sample[m.indices[at]];
  }
}

// A row of a TGA image from the current file position: the pixel bytes a block at a time.
void read_tga_line(RunState& r, int16_t n) {
  if (n <= 0) return;
  DepthMap& m = r.in;
  uint16_t* out = r.depths.data();
  if (m.ipsize == 1 && m.ftype == 3) {
    // The table of a grey byte is the byte in the high half XOR the negative mask, so the
    // rows need no look-up; the adaptive background changes at most one byte value.
    const uint16_t flip = negative_mask(r);
    assert(m.sample[0] == flip && m.sample[255] == static_cast<uint16_t>(0xFF00 ^ flip));
    const int changed = m.changed;
    const uint8_t changed_byte = static_cast<uint8_t>(changed < 0 ? 0 : changed);
    const uint16_t replacement = m.row_sample[changed_byte];
    for_tga_blocks(r, static_cast<size_t>(n),
                   [&out, flip, changed, changed_byte, replacement](const uint8_t* p, size_t k) {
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
  } else if (m.ipsize == 1) {
    const uint16_t* table = m.row_sample;
    for_tga_blocks(r, static_cast<size_t>(n), [&out, table](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i) out[i] = table[p[i]];
      out += k;
    });
  } else {
    const size_t bytes = m.ipsize;
    const uint16_t mask = negative_mask(r);
    for_tga_blocks(r, static_cast<size_t>(n), [&r, &out, bytes, mask](const uint8_t* p, size_t k) {
      for (size_t i = 0; i < k; ++i, p += bytes) out[i] = adapt_sample(r, wide_sample(p, bytes, mask));
      out += k;
    });
  }
}

}  // namespace

void read_header_data(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  r.zmax = 0;
  r.zmin = 65536;
  m.row = 0;
  m.rows_ready = false;
  uint8_t sig[4];
  if (!read_exact(m.ifile, sig, 3)) error(r, "Couldn't read header from input file: %s\n", r.opt.iname);
  m.intype = std::memcmp(sig, GIFstr, 3) == 0 ? 1 : 0;
  if (m.intype == 1) return read_gif_header(r, width, height);
  if (is_pnm_signature(sig)) {
    m.intype = 3;
    return read_pnm_header(r, sig, width, height);
  }
  // PNG is told by its first four bytes; any other file is a TGA, whose header goes on from
  // the bytes read.
  size_t known = 3;
  if (std::memcmp(sig, png_start, 3) == 0) {
    int c = std::getc(m.ifile);
    if (c == png_start[3]) {
      m.intype = 2;
      return read_png_header(r, width, height);
    }
    if (c != EOF) sig[known++] = static_cast<uint8_t>(c);
  }
  read_tga_header(r, sig, known, width, height);
}

void depth_read_failed(RunState& r) { error(r, "Error reading input file %s\n", r.opt.iname); }

void depth_cut_short(RunState& r) { error(r, "Premature EOF reading input file: %s\n", r.opt.iname); }

void interlaced_too_large(RunState& r) { error(r, "Failed to allocate memory for interlaced image\n"); }

void check_depth_size(RunState& r, uint32_t width, uint32_t height) {
  if (width > 32767 || height > 32767) error(r, "Image size %u x %u exceeds 32767 x 32767\n", width, height);
}

void scan_samples(RunState& r, const uint16_t* s, size_t n) {
  uint16_t lo = 65535, hi = 0;
  if (r.opt.adapt == 0) {
    for (size_t i = 0; i < n; ++i) lo = std::min(lo, s[i]), hi = std::max(hi, s[i]);
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (int32_t{s[i]} == r.oldval) continue;
      lo = std::min(lo, s[i]);
      hi = std::max(hi, s[i]);
    }
  }
  // lo > hi: no sample was taken.
  if (lo <= hi) {
    scan_sample(r, lo);
    scan_sample(r, hi);
  }
}

void adapt_samples(const RunState& r, uint16_t* s, size_t n) {
  if (r.opt.adapt == 0) return;
  for (size_t i = 0; i < n; ++i) s[i] = adapt_sample(r, s[i]);
}

void read_data_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  if (!m.rows_ready) make_row_samples(r);
  if (m.intype == 2) {
    read_png_line(r, n);
  } else if (m.intype == 3) {
    read_pnm_line(r, n);
  } else if (m.intype == 0) {
    // A TGA image stored from the bottom row up: each row is read from its own place.
    if (!m.iorder.from_top && m.row < m.height) {
      const auto stored = static_cast<file_offset>(tga_place(static_cast<size_t>(m.row), m.height, true));
      seek_input(r, m.first_pixel + stored * m.width * m.ipsize);
    }
    read_tga_line(r, n);
    // A row stored from the right is turned round (the rows asked for are whole rows).
    if (m.iorder.from_right && n > 0) std::reverse(r.depths.begin(), r.depths.begin() + n);
  } else if (m.interlaced) {
    read_interlaced_line(r, n);
  } else {
    for (int16_t i = 0; i < n; ++i) {
      const int16_t p = decode_gif(m.dec);
      if (p == m.dec.ending) {
        m.igifend = 1;
        gif_cut(r);
      }
      if (p < 0) depth_read_failed(r);
      r.depths[static_cast<size_t>(i)] = m.row_sample[static_cast<uint8_t>(p)];
    }
  }
  ++m.row;
}

}  // namespace mav
