// Pattern reader: tells the format from the first bytes, reads the whole picture as colours
// (16-bit channels to their high 8 bits, alpha dropped), and turns them into one byte per
// pixel: the exact colours when there are at most 256, else the quantizer's 256. Owns r.pat.
#include "input/pattern_reader.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "common/wrap.h"
#include "input/gif_decoder.h"
#include "input/gif_file.h"
#include "input/png_file.h"
#include "input/pnm_header.h"
#include "input/quantize.h"
#include "input/tga_file.h"
#include "platform/files.h"
#include "run_state.h"

namespace mav {

namespace {

[[noreturn]] void bad_file(RunState& r) { error(r, "Error reading pattern file %s\n", r.opt.pname); }

[[noreturn]] void no_memory(RunState& r) { error(r, "Failed to allocate memory for pattern file\n"); }

template <class T>
void allocate(RunState& r, std::vector<T>& v, size_t n) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
}

// Bytes from the stream's position to its end; UINT64_MAX when the stream cannot tell (a pipe).
uint64_t bytes_left(std::FILE* f) {
  const file_offset here = tell_file(f), end = file_length(f);
  if (here < 0 || end < 0) return UINT64_MAX;
  return end >= here ? static_cast<uint64_t>(end - here) : 0;
}

// Sets the size once it is known: a side above 32767 or an empty picture ends the run.
void set_size(RunState& r, uint32_t width, uint32_t height) {
  if (width > 32767 || height > 32767) error(r, "Image size %u x %u exceeds 32767 x 32767\n", width, height);
  if (width == 0 || height == 0) bad_file(r);
  r.pat.width = static_cast<uint16_t>(width);
  r.pat.height = static_cast<uint16_t>(height);
}

size_t pixel_count(const Pattern& p) { return size_t{p.width} * p.height; }

// The distinct colours met so far, in order of first appearance, at most 256, found through
// a small open-addressing table keyed by the colour 0xRRGGBB.
struct ColourTable {
  static constexpr size_t slots = 1024;
  uint32_t key[slots] = {};  // colour + 1; 0 is an empty slot
  uint8_t index[slots] = {};
  size_t count = 0;
  uint8_t rgb[3 * 256] = {};

  // The colour's index, entered when new; -1 when it would be the 257th colour.
  int find(uint32_t colour) {
    size_t at = (colour * 2654435761u) >> 22;
    for (;; at = (at + 1) % slots) {
      if (key[at] == colour + 1) return index[at];
      if (key[at] != 0) continue;
      if (count == 256) return -1;
      key[at] = colour + 1;
      index[at] = static_cast<uint8_t>(count);
      rgb[3 * count] = static_cast<uint8_t>(colour >> 16);
      rgb[3 * count + 1] = static_cast<uint8_t>(colour >> 8);
      rgb[3 * count + 2] = static_cast<uint8_t>(colour);
      return static_cast<int>(count++);
    }
  }
};

void take_palette(RunState& r, const uint8_t* rgb, size_t colours) { r.pat.palette.assign(rgb, rgb + 3 * colours); }

// Pixels that are indices into `table` (256 entries of red, green, blue): each index becomes
// the index of its colour among the distinct colours, in order of first appearance.
void index_table_colours(RunState& r, const uint8_t* table) {
  ColourTable seen;
  int lut[256];
  for (int& k : lut) k = -1;
  for (uint8_t& k : r.pat.indices) {
    if (lut[k] < 0) {
      const uint8_t* c = table + 3 * size_t{k};
      lut[k] = seen.find(uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
    }
    k = static_cast<uint8_t>(lut[k]);
  }
  take_palette(r, seen.rgb, seen.count);
}

// More than 256 colours: the quantizer chooses 256, and the pixels are dithered onto them.
void quantize_colours(RunState& r, const uint8_t* rgb) {
  Pattern& p = r.pat;
  try {
    quantize(rgb, p.width, p.height, 256, p.palette, p.indices);
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
}

// The first three bytes of the file, read to tell its format, handed out before the rest.
struct Source {
  std::FILE* f = nullptr;
  uint8_t head[3] = {};
  size_t have = 0, used = 0;

  bool read(uint8_t* out, size_t n) {
    while (n > 0 && used < have) *out++ = head[used++], --n;
    return n == 0 || std::fread(out, 1, n, f) == n;
  }
};

// GIF: the first image, its local colour map or else the global one, rows in display order.
void read_gif(RunState& r, Source& in) {
  Pattern& p = r.pat;
  std::FILE* f = in.f;
  uint8_t h[13];
  if (!in.read(h, sizeof h)) bad_file(r);
  uint8_t table[3 * 256] = {};  // entries beyond the colour map are black
  bool have_map = false;
  auto take_map = [&](uint8_t flags) {
    if (!read_exact(f, table, 3u << ((flags & 7) + 1))) bad_file(r);
    have_map = true;
  };
  if ((h[10] & 0x80) != 0) take_map(h[10]);
  for (;;) {
    int c = std::getc(f);
    if (c == ',') break;
    if (c != '!' || std::getc(f) == EOF || !skip_sub_blocks(f)) bad_file(r);  // the trailer included
  }
  uint8_t d[9];
  if (!read_exact(f, d, sizeof d)) bad_file(r);
  set_size(r, le16(d + 4), le16(d + 6));
  if ((d[8] & 0x80) != 0) {
    std::memset(table, 0, sizeof table);
    take_map(d[8]);
  }
  if (!have_map) bad_file(r);

  GifDecoder dec;
  if (alloc_gif_stacks(dec) != 0) no_memory(r);
  dec.file = f;
  dec.name = r.opt.pname;
  dec.kind = "pattern";
  dec.console = nullptr;  // a cut file is reported once, as a read error
  if (init_gif_decoder(dec) != 0) bad_file(r);
  // A code takes at least 3 bits and gives at most gif_table_size + 8 pixels: a file too short
  // for the picture is refused before its memory is taken.
  const uint64_t left = bytes_left(f);
  if (left != UINT64_MAX && pixel_count(p) > (left * 8 / 3 + 1) * (gif_table_size + 8)) bad_file(r);
  allocate(r, p.indices, pixel_count(p));

  const bool interlaced = (d[8] & 0x40) != 0;
  const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
    for (uint32_t y = interlaced ? start[pass] : 0; y < p.height; y += interlaced ? step[pass] : 1) {
      uint8_t* row = p.indices.data() + size_t{y} * p.width;
      for (uint16_t x = 0; x < p.width; ++x) {
        int16_t k = decode_gif(dec);
        if (k < 0 || k == dec.ending) bad_file(r);
        row[x] = static_cast<uint8_t>(k);
      }
    }
  }
  index_table_colours(r, table);
}

// PNG of every type through libspng, as 8-bit red, green and blue.
struct PngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// The whole file is read, to the end marker, as a PNG depth map is.
void read_png(RunState& r, Source& in) {
  Pattern& p = r.pat;
  PngStream stream;
  stream.start(in.f, in.head, in.have);
  std::unique_ptr<spng_ctx, PngFree> ctx(spng_ctx_new(png_decoder_flags));
  if (!ctx) no_memory(r);
  auto check = [&r](int e) {
    if (e == SPNG_EMEM) no_memory(r);
    if (e != 0) bad_file(r);
  };
  check(configure_png_decoder(ctx.get(), stream));
  spng_ihdr ihdr{};
  check(read_png_ihdr(ctx.get(), stream, &ihdr));
  set_size(r, ihdr.width, ihdr.height);
  // Deflate gives at most 1032 bytes per byte read: a file too short for the picture's
  // filtered rows is refused before their memory is taken.
  const uint32_t channels[] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t row_bytes = (uint64_t{p.width} * channels[ihdr.color_type % 7] * ihdr.bit_depth + 7) / 8 + 1;
  const uint64_t left = bytes_left(in.f);
  if (left != UINT64_MAX && row_bytes * p.height > (left + 1) * 1032) bad_file(r);
  size_t size = 0;
  check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size));
  std::vector<uint8_t> rgb;
  allocate(r, rgb, size);
  check(spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0));
  check(finish_png(ctx.get(), stream));
  index_colours(r, rgb.data());
}

// TGA types 1 (colour-mapped), 2 (true colour) and 3 (grey), uncompressed, stored from the
// bottom or from the top (and from the right when descriptor bit 4 says so).
struct TgaHeader {
  uint8_t idlen, cmap_type, type;
  uint16_t cmap_first, cmap_len;
  uint8_t cmap_bits;
  uint16_t width, height;
  uint8_t bits, descriptor;
};

bool known_tga(const TgaHeader& t) {
  auto colour_bits = [](uint8_t b) { return b == 15 || b == 16 || b == 24 || b == 32; };
  if (t.cmap_type > 1 || (t.cmap_type == 1 && !colour_bits(t.cmap_bits))) return false;
  if (t.type == 1) return t.cmap_type == 1 && t.cmap_len > 0 && t.bits == 8;
  if (t.type == 2) return colour_bits(t.bits);
  return t.type == 3 && (t.bits == 8 || t.bits == 16);  // 16: grey and alpha
}

// Red, green, blue of one stored colour of `bits` bits (blue first; 15 and 16 bits as 5-5-5,
// each channel scaled to 0..255 rounding down, as other TGA readers do).
void tga_colour(const uint8_t* s, uint8_t bits, uint8_t* out) {
  if (bits == 15 || bits == 16) {
    unsigned v = le16(s);
    auto five = [](unsigned c) { return static_cast<uint8_t>(c * 255 / 31); };
    out[0] = five((v >> 10) & 31);
    out[1] = five((v >> 5) & 31);
    out[2] = five(v & 31);
  } else {
    out[0] = s[2];
    out[1] = s[1];
    out[2] = s[0];
  }
}

void read_tga(RunState& r, Source& in) {
  Pattern& p = r.pat;
  std::FILE* f = in.f;
  uint8_t h[18];
  if (!in.read(h, sizeof h)) error(r, "Pattern file, %s, is not in a known format\n", r.opt.pname);
  const TgaHeader t{h[0], h[1], h[2], le16(h + 3), le16(h + 5), h[7], le16(h + 12), le16(h + 14), h[16], h[17]};
  if (!known_tga(t)) error(r, "Pattern file, %s, is not in a known format\n", r.opt.pname);
  uint8_t skip[255];
  if (!read_exact(f, skip, t.idlen)) bad_file(r);
  const size_t entry = (t.cmap_bits + 7u) / 8u;
  std::vector<uint8_t> cmap;
  if (t.cmap_type == 1) {
    allocate(r, cmap, entry * t.cmap_len);
    if (!read_exact(f, cmap.data(), cmap.size())) bad_file(r);
  }
  set_size(r, t.width, t.height);
  const size_t bytes = (t.bits + 7u) / 8u, row_bytes = bytes * p.width;
  const uint64_t left = bytes_left(f);
  if (left != UINT64_MAX && left < uint64_t{row_bytes} * p.height) bad_file(r);
  std::vector<uint8_t> rgb, row;
  if (t.type == 2)
    allocate(r, rgb, 3 * pixel_count(p));
  else
    allocate(r, p.indices, pixel_count(p));
  allocate(r, row, row_bytes);
  const TgaOrder order = tga_order(t.descriptor);
  for (uint32_t s = 0; s < p.height; ++s) {
    if (!read_exact(f, row.data(), row_bytes)) bad_file(r);
    const size_t y = tga_place(s, p.height, !order.from_top);
    for (size_t i = 0; i < p.width; ++i) {
      const size_t x = tga_place(i, p.width, order.from_right), at = y * p.width + x;
      if (t.type == 2)
        tga_colour(row.data() + i * bytes, t.bits, rgb.data() + 3 * at);
      else
        p.indices[at] = row[i * bytes];
    }
  }
  if (t.type == 2) return index_colours(r, rgb.data());
  // Grey levels, or the colour map's entries from its first index on; other indices are black.
  uint8_t table[3 * 256] = {};
  for (uint32_t k = 0; k < 256; ++k) {
    const int32_t e = tga_map_entry(k, t.cmap_first, t.cmap_len);
    if (t.type == 3)
      table[3 * k] = table[3 * k + 1] = table[3 * k + 2] = static_cast<uint8_t>(k);
    else if (e >= 0)
      tga_colour(cmap.data() + static_cast<size_t>(e) * entry, t.cmap_bits, table + 3 * k);
  }
  index_table_colours(r, table);
}

// PGM, PPM and PAM, raw or plain, of any maxval; PBM bitmaps are not among the known formats.
void read_pnm(RunState& r, Source& in) {
  Pattern& p = r.pat;
  std::FILE* f = in.f;
  if (std::ungetc(in.head[2], f) == EOF) bad_file(r);  // the header goes on from the third byte
  PnmHeader h;
  const PnmResult header = read_pnm_header_rest(f, in.head[1], h);
  if (header == PnmResult::unsupported) error(r, "Pattern file, %s, is not in a known format\n", r.opt.pname);
  if (header != PnmResult::ok) bad_file(r);
  set_size(r, h.width, h.height);
  const size_t samples = size_t{p.width} * h.channels;
  // Every sample takes at least one byte (raw: one or two; plain: a digit).
  const size_t sample_bytes = h.plain ? 1 : pnm_sample_bytes(h);
  const uint64_t left = bytes_left(f);
  if (left != UINT64_MAX && left < uint64_t{samples} * sample_bytes * p.height) bad_file(r);
  std::vector<uint8_t> rgb;
  std::vector<uint16_t> row;
  allocate(r, rgb, 3 * pixel_count(p));
  allocate(r, row, samples);
  // 8-bit levels: 255 and 65535 by their high byte, any other maxval scaled and rounded.
  auto level = [&h](uint32_t v) {
    if (h.maxval == 255) return static_cast<uint8_t>(v);
    if (h.maxval == 65535) return static_cast<uint8_t>(v >> 8);
    return static_cast<uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
  };
  uint8_t* out = rgb.data();
  for (uint32_t y = 0; y < p.height; ++y) {
    if (read_pnm_samples(f, h, row.data(), samples) != PnmResult::ok) bad_file(r);
    for (size_t x = 0; x < p.width; ++x, out += 3) {
      const uint16_t* s = row.data() + x * h.channels;
      const bool grey = h.channels < 3;  // grey, or grey and alpha
      out[0] = level(s[0]);
      out[1] = level(s[grey ? 0 : 1]);
      out[2] = level(s[grey ? 0 : 2]);
    }
  }
  index_colours(r, rgb.data());
}

}  // namespace

void index_colours(RunState& r, const uint8_t* rgb) {
  Pattern& p = r.pat;
  const size_t n = pixel_count(p);
  allocate(r, p.indices, n);
  ColourTable seen;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* c = rgb + 3 * i;
    int k = seen.find(uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
    if (k < 0) return quantize_colours(r, rgb);
    p.indices[i] = static_cast<uint8_t>(k);
  }
  take_palette(r, seen.rgb, seen.count);
}

void read_pattern(RunState& r) {
  r.pat.row = 0;
  Source in;
  in.f = r.pat.pfile;
  in.have = std::fread(in.head, 1, 3, in.f);
  if (in.have == 3 && std::memcmp(in.head, GIFstr, 3) == 0) return read_gif(r, in);
  if (in.have == 3 && std::memcmp(in.head, "\x89PN", 3) == 0) return read_png(r, in);
  if (in.have == 3 && is_pnm_signature(in.head)) return read_pnm(r, in);
  read_tga(r, in);
}

}  // namespace mav
