// Depth map reader: the TGA or GIF header, one pass over every pixel for the depth range,
// then one row of 16-bit samples per call, top row first. Owns the depth map's format state
// and its GIF decoder (r.in); writes r.zmin, r.zmax, r.tag_match and r.depths.
#include "input/depth_reader.h"

#include <cstring>
#include <new>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "common/run_state.h"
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

int tga_byte(RunState& r) {
  int c = std::getc(r.in.ifile);
  if (c == EOF) error(r, "Premature EOF reading input file: %s\n", r.opt.iname);
  return c;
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
  if (fseeko(r.in.ifile, pos, SEEK_SET) != 0) error(r, "Error reading input file %s\n", r.opt.iname);
}

off_t tell_input(RunState& r) {
  off_t pos = ftello(r.in.ifile);
  if (pos < 0) error(r, "Error reading input file %s\n", r.opt.iname);
  return pos;
}

void read_color_map(RunState& r, size_t bytes) {
  DepthMap& m = r.in;
  try {
    m.icmap.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    error(r, "Failed to allocate memory for color map\n");
  }
  for (size_t i = 0; i < bytes; ++i) {
    int c = std::getc(m.ifile);
    if (c == EOF) error(r, "Premature EOF in color map\n");
    m.icmap[i] = static_cast<uint8_t>(c);
  }
}

void scan_tga(RunState& r) {
  DepthMap& m = r.in;
  m.first_pixel = tell_input(r);
  say(r, "scanning TGA input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  // Both sides are at most 32767 here, so the product fits.
  int32_t count = int32_t{s16(m.width)} * int32_t{s16(m.height)};
  for (; count > 0; --count) scan_sample(r, get_value(r));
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
  if (m.icmlen > 0) read_color_map(r, size_t{m.icmlen} * m.icmsize);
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
  uint16_t s = get_value(r);
  while (m.igifend == 0) {
    scan_sample(r, s);
    s = get_value(r);
  }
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
  read_color_map(r, size_t{m.icmlen} * 3);

  for (;;) {
    int c = std::getc(m.ifile);
    if (c == '!') {
      if (std::getc(m.ifile) == EOF || !skip_sub_blocks(m.ifile))
        error(r, "Premature EOF in input file, %s\n", iname);
    } else if (c == ',') {
      uint8_t d[9];
      if (!read_exact(m.ifile, d, 9)) error(r, "Couldn't read object header from input file: %s\n", iname);
      m.width = le16(d + 4);
      m.height = le16(d + 6);
      if (m.width > 32767 || m.height > 32767)
        error(r, "Image size %u x %u exceeds 32767 x 32767\n", unsigned{m.width}, unsigned{m.height});
      if ((d[8] & 0x80) != 0 && !skip_color_map(m.ifile, d[8]))
        error(r, "Premature EOF in input file, %s\n", iname);
      m.interlaced = (d[8] & 0x40) != 0;
      scan_gif(r);
      break;
    } else if (c == ';') {
      break;  // no image: the size stays 0
    } else {
      error(r, "Unknown GIF format byte - %c\n", c);
    }
  }
  *width = m.width;
  *height = m.height;
}

// A row of an interlaced GIF, from the colour indices kept by the scan.
void read_interlaced_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  uint32_t y = static_cast<uint32_t>(m.row);
  size_t base = y < m.height ? size_t{interlaced_row(y, m.height)} * m.width : m.indices.size();
  for (int16_t i = 0; i < n; ++i) {
    size_t at = base + static_cast<size_t>(i);
    if (at >= m.indices.size()) error(r, "Premature end of object reading input GIF file %s\n", r.opt.iname);
    r.depths[static_cast<size_t>(i)] = adapt_sample(r, gif_sample(r, m.indices[at]));
  }
}

}  // namespace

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
    if (p < 0) error(r, "Error reading input file %s\n", r.opt.iname);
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
        error(r, "Invalid color map byte count, %i\n", int{m.ipsize});
    }
  }
  return r.opt.direction != 0 ? static_cast<uint16_t>(65535 - s) : s;
}

void read_data_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  if (m.intype == 1 && m.interlaced) {
    read_interlaced_line(r, n);
  } else {
    // A TGA image stored from the bottom row up: each row is read from its own place.
    if (m.intype == 0 && m.iorient == 0 && m.row < m.height) {
      off_t stored = m.height - 1 - m.row;
      seek_input(r, m.first_pixel + stored * m.width * m.ipsize);
    }
    for (int16_t i = 0; i < n; ++i) {
      uint16_t s = get_value(r);
      if (m.intype == 1 && m.igifend != 0)
        error(r, "Premature end of object reading input GIF file %s\n", r.opt.iname);
      r.depths[static_cast<size_t>(i)] = adapt_sample(r, s);
    }
  }
  ++m.row;
}

}  // namespace mav
