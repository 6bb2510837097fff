// Pattern reader: tells the container by the first bytes and reads the whole picture through
// its container's reader, as indices into its palette (GIF, colour-mapped and grey TGA) or as
// colours (16-bit channels to their high 8 bits, alpha dropped), which input/pattern_colours.cc
// turns into one byte per pixel. Owns r.pat.
#include "input/pattern_reader.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "input/container.h"
#include "input/gif_decoder.h"
#include "input/gif_file.h"
#include "input/png_file.h"
#include "input/pnm_header.h"
#include "input/tga_file.h"
#include "run_state.h"

namespace mav {

namespace {

[[noreturn]] void bad_file(RunState& r) { error(r, "Error reading pattern file %s\n", r.opt.pname); }

[[noreturn]] void unknown_format(RunState& r) { error(r, "Pattern file, %s, is not in a known format\n", r.opt.pname); }

[[noreturn]] void no_memory(RunState& r) { error(r, "Failed to allocate memory for pattern file\n"); }

template <class T>
void allocate(RunState& r, std::vector<T>& v, size_t n) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
}

// Sets the size once it is known: a side above 32767 or an empty picture ends the run.
void set_size(RunState& r, uint32_t width, uint32_t height) {
  check_picture_size(r, width, height);
  if (width == 0 || height == 0) bad_file(r);
  r.pat.width = static_cast<uint16_t>(width);
  r.pat.height = static_cast<uint16_t>(height);
}

size_t pixel_count(const Pattern& p) { return size_t{p.width} * p.height; }

// GIF: the first image, its local colour map or else the global one, rows in display order.
void read_gif(RunState& r) {
  Pattern& p = r.pat;
  std::FILE* f = p.pfile;
  GifScreen screen;
  if (!read_screen_descriptor(f, screen)) bad_file(r);
  uint8_t map[3 * 256] = {};  // entries beyond the colour map are black
  bool have_map = false;
  if ((screen.flags & 0x80) != 0) {
    if (!read_gif_map(f, screen.flags, map)) bad_file(r);
    have_map = true;
  }
  int byte = 0;
  GifImage img;
  if (find_gif_image(f, &byte) != GifBlock::image || !read_gif_image(f, img))
    bad_file(r);  // a trailer before any image too
  set_size(r, img.width, img.height);
  if ((img.flags & 0x80) != 0) {
    std::memset(map, 0, sizeof map);
    if (!read_gif_map(f, img.flags, map)) bad_file(r);
    have_map = true;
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
  GifInterlace pixels;
  pixels.start(p.width, p.height);
  try {
    pixels.stored.reserve(pixel_count(p));
  } catch (const std::bad_alloc&) {
    no_memory(r);
  }
  uint8_t run[4096];
  for (size_t left_pixels = pixel_count(p); left_pixels > 0;) {
    const size_t k = std::min(left_pixels, sizeof run);
    int16_t stop = 0;
    if (decode_gif_pixels(dec, run, k, &stop) != k) bad_file(r);
    if (!pixels.keep(run, k)) no_memory(r);
    left_pixels -= k;
  }
  if (img.interlaced && !pixels.to_display_order()) no_memory(r);
  p.indices = std::move(pixels.stored);
  Palette palette;
  gif_palette(map, 256, palette);
  index_palette_colours(r, palette);
}

// PNG of every type through libspng, as 8-bit red, green and blue; the whole file is read, to
// the end marker, as a PNG depth map is.
void read_png(RunState& r, const FileStart& start) {
  Pattern& p = r.pat;
  std::FILE* f = p.pfile;
  auto check = [&r](int e) {
    if (e == SPNG_EMEM) no_memory(r);
    if (e != 0) bad_file(r);
  };
  PngFile png;
  check(open_png(png, f, start.bytes, start.have));
  set_size(r, png.ihdr.width, png.ihdr.height);
  // Deflate gives at most 1032 bytes per byte read: a file too short for the picture's
  // filtered rows is refused before their memory is taken.
  const uint64_t row_bytes = png_row_bytes(png.ihdr) + 1;
  const uint64_t left = bytes_left(f);
  if (left != UINT64_MAX && row_bytes * p.height > (left + 1) * 1032) bad_file(r);
  size_t size = 0;
  check(spng_decoded_image_size(png.ctx, SPNG_FMT_RGB8, &size));
  std::vector<uint8_t> rgb;
  allocate(r, rgb, size);
  check(spng_decode_image(png.ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0));
  check(finish_png(png.ctx, png.stream));
  index_colours(r, rgb.data());
}

// TGA types 1 (colour-mapped), 2 (true colour) and 3 (grey), uncompressed, stored from the
// bottom or from the top (and from the right when descriptor bit 4 says so).
bool known_tga(const TgaHeader& t) {
  auto colour_bits = [](uint8_t b) { return b == 15 || b == 16 || b == 24 || b == 32; };
  if (t.map_type > 1 || (t.map_type == 1 && !colour_bits(t.map_bits))) return false;
  if (t.type == 1) return t.map_type == 1 && t.map_length > 0 && t.bits == 8;
  if (t.type == 2) return colour_bits(t.bits);
  return t.type == 3 && (t.bits == 8 || t.bits == 16);  // 16: grey and alpha
}

void read_tga(RunState& r, const FileStart& start) {
  Pattern& p = r.pat;
  std::FILE* f = p.pfile;
  TgaHeader t;
  if (!read_tga_header(f, start, t) || !known_tga(t)) unknown_format(r);
  uint8_t id[255];
  if (!read_exact(f, id, t.id_length)) bad_file(r);
  // The pattern reader takes a colour map only where the map type says there is one.
  std::vector<uint8_t> map;
  if (t.map_type == 1) {
    allocate(r, map, tga_map_bytes(t));
    if (!read_exact(f, map.data(), map.size())) bad_file(r);
  }
  set_size(r, t.width, t.height);
  const size_t bytes = tga_bytes(t.bits);
  const uint64_t left = bytes_left(f);
  if (left != UINT64_MAX && left < uint64_t{bytes} * p.width * p.height) bad_file(r);
  std::vector<uint8_t> rgb;
  if (t.type == 2)
    allocate(r, rgb, 3 * pixel_count(p));
  else
    allocate(r, p.indices, pixel_count(p));
  std::unique_ptr<TgaPixels> pixels(new (std::nothrow) TgaPixels);
  if (!pixels) no_memory(r);
  pixels->f = f;
  pixels->pixel_bytes = bytes;
  const TgaOrder order = tga_order(t.descriptor);
  for (size_t s = 0; s < p.height; ++s) {
    const size_t y = tga_place(s, p.height, !order.from_top);
    size_t i = 0;  // the stored place in the row
    const bool whole = read_tga_pixels(*pixels, p.width, [&](const uint8_t* px, size_t k) {
      for (size_t j = 0; j < k; ++j, ++i, px += bytes) {
        const size_t at = y * p.width + tga_place(i, p.width, order.from_right);
        if (t.type == 2)
          tga_colour(px, t.bits, rgb.data() + 3 * at);
        else
          p.indices[at] = px[0];  // the grey byte of grey and alpha too
      }
    });
    if (!whole) bad_file(r);
  }
  if (t.type == 2) return index_colours(r, rgb.data());
  // Grey levels, or the colour map's entries from its first index on; other indices are black.
  Palette palette;
  if (t.type == 3)
    for (uint32_t k = 0; k < 256; ++k)
      palette.rgb[3 * k] = palette.rgb[3 * k + 1] = palette.rgb[3 * k + 2] = uint8_t(k);
  else
    tga_palette(t, map.data(), palette);
  index_palette_colours(r, palette);
}

// PGM, PPM and PAM, raw or plain, of any maxval; PBM bitmaps are not among the known formats.
void read_pnm(RunState& r, const FileStart& start) {
  Pattern& p = r.pat;
  std::FILE* f = p.pfile;
  if (std::ungetc(start.bytes[2], f) == EOF) bad_file(r);  // the header goes on from the third byte
  PnmHeader h;
  const PnmResult header = read_pnm_header_rest(f, start.bytes[1], h);
  if (header == PnmResult::unsupported) unknown_format(r);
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

void read_pattern(RunState& r) {
  r.pat.row = 0;
  // Three bytes tell a PNG here; a file that is not one of the other containers is a TGA.
  const FileStart start = sniff_container(r.pat.pfile, 3);
  switch (start.container) {
    case Container::gif:
      return read_gif(r);
    case Container::png:
      return read_png(r, start);
    case Container::pnm:
      return read_pnm(r, start);
    case Container::tga:
      return read_tga(r, start);
  }
}

}  // namespace mav
