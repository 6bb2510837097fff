// The PNG container shared by the depth map and pattern readers: the bytes, decoder settings,
// header check, rows and palette, and end-of-file checks. Follows the chunks through the bytes
// the decoder reads and inflates the image data beside it, so that a zlib stream going on
// after the last row is read to its end.
#include "input/png_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mav {

namespace {

// The most that the ancillary chunks of one file may hold, in bytes.
constexpr size_t ancillary_limit = size_t{64} << 20;

constexpr uint8_t idat_type[4] = {'I', 'D', 'A', 'T'};

}  // namespace

PngStream::PngStream() { z_ready = inflateInit(&z) == Z_OK; }

PngStream::~PngStream() {
  if (z_ready) inflateEnd(&z);
}

void PngStream::start(std::FILE* file, const uint8_t* first, size_t n) {
  f = file;
  n = std::min(n, sizeof head);
  std::memcpy(head, first, n);
  head_len = n + std::fread(head + n, 1, sizeof head - n, f);
  head_pos = 0;
}

void PngStream::restart() {
  head_len = head_pos = 0;
  watch = false;
}

void PngStream::see(const uint8_t* p, size_t n) {
  while (n > 0 && !ended && !broken) {
    const size_t k = std::min<size_t>(n, left);
    if (part == Part::header) std::memcpy(chunk + (8 - left), p, k);
    if (part == Part::data && idat && z_ready) {
      // Inflate stops only when its input is used up, when it has no room left to write, at
      // the stream's end or at an error: with room to write it always gets on.
      z.next_in = const_cast<uint8_t*>(p);
      z.avail_in = static_cast<uInt>(k);
      while (z.avail_in > 0 && !ended && !broken) {
        z.next_out = drop;
        z.avail_out = sizeof drop;
        const int e = inflate(&z, Z_NO_FLUSH);
        ended = e == Z_STREAM_END;
        broken = e != Z_OK && e != Z_STREAM_END;
      }
    }
    p += k;
    n -= k;
    left -= static_cast<uint32_t>(k);
    if (left > 0) continue;
    if (part == Part::header && be32(chunk) > 0) {
      part = Part::data;
      left = be32(chunk);
      idat = std::memcmp(chunk + 4, idat_type, 4) == 0;
    } else if (part == Part::header || part == Part::data) {
      part = Part::crc;
      left = 4;
    } else {
      part = Part::header;
      left = 8;
    }
  }
}

int read_png_stream(spng_ctx*, void* user, void* dest, size_t length) {
  PngStream& s = *static_cast<PngStream*>(user);
  uint8_t* d = static_cast<uint8_t*>(dest);
  const size_t from_head = std::min(length, s.head_len - s.head_pos);
  std::memcpy(d, s.head + s.head_pos, from_head);
  s.head_pos += from_head;
  const size_t rest = length - from_head;
  if (rest > 0 && std::fread(d + from_head, 1, rest, s.f) != rest) {
    if (std::ferror(s.f)) return SPNG_IO_ERROR;
    s.cut = true;
    return SPNG_IO_EOF;
  }
  if (s.watch) s.see(d, length);
  return 0;
}

int configure_png_decoder(spng_ctx* ctx, PngStream& s) {
  int e = spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // The decoder keeps the ancillary chunks it knows, compressed text inflated, though they
  // play no part: a bound on what it holds keeps a small file from asking for gigabytes.
  if (e == 0) e = spng_set_chunk_limits(ctx, ancillary_limit, ancillary_limit);
  if (e == 0) e = spng_set_png_stream(ctx, read_png_stream, &s);
  return e;
}

int read_png_ihdr(spng_ctx* ctx, const PngStream& s, spng_ihdr* ihdr) {
  const int e = spng_get_ihdr(ctx, ihdr);
  if (e != 0 && e != SPNG_EOVERFLOW) return e;
  // The decoder checks a chunk's CRC only once it reads on: the header's is checked here,
  // before its size is believed.
  if (s.head_len < sizeof s.head) return SPNG_IO_EOF;
  if (crc32(0, s.head + 12, 17) != be32(s.head + 29)) return SPNG_ECHUNK_CRC;
  return e;
}

int finish_png(spng_ctx* ctx, const PngStream& s) {
  const int e = spng_decode_chunks(ctx);
  if (e != 0) return e;
  // The decoder takes a file that ends inside the end marker's CRC as complete.
  if (s.cut) return SPNG_IO_EOF;
  if (!s.z_ready) return SPNG_EMEM;
  // The decoder stops inflating once it has the last row: data beyond the rows, or a wrong
  // checksum after them, is found only by reading the stream on to its end.
  if (s.broken) return SPNG_EIDAT_STREAM;
  if (!s.ended) return SPNG_EIDAT_TOO_SHORT;
  return 0;
}

PngFile::~PngFile() { spng_ctx_free(ctx); }

namespace {

// A fresh decoder reading p.stream.
int open_decoder(PngFile& p) {
  spng_ctx_free(p.ctx);
  p.ctx = spng_ctx_new(png_decoder_flags);
  if (!p.ctx) return SPNG_EMEM;
  return configure_png_decoder(p.ctx, p.stream);
}

uint32_t pass_extent(uint32_t size, uint32_t first, uint32_t step) {
  return size > first ? (size - first + step - 1) / step : 0;
}

unsigned png_channels(const spng_ihdr& h) {
  switch (h.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

size_t png_row_bytes(const spng_ihdr& h) { return (size_t{h.width} * png_channels(h) * h.bit_depth + 7) / 8; }

int open_png(PngFile& p, std::FILE* f, const uint8_t* first, size_t n) {
  p.stream.start(f, first, n);
  const int e = open_decoder(p);
  if (e != 0) return e;
  return read_png_ihdr(p.ctx, p.stream, &p.ihdr);
}

int prepare_png_rows(PngFile& p) {
  const spng_ihdr& h = p.ihdr;
  p.interlaced = h.interlace_method == SPNG_INTERLACE_ADAM7;
  try {
    p.row.assign(png_row_bytes(h), 0);
  } catch (const std::bad_alloc&) {
    return SPNG_EMEM;
  }
  if (p.interlaced) {
    size_t start = 0;
    for (int k = 0; k < 7; ++k) {
      p.pass_width[k] = pass_extent(h.width, adam7_x0[k], adam7_dx[k]);
      p.pass_height[k] = p.pass_width[k] == 0 ? 0 : pass_extent(h.height, adam7_y0[k], adam7_dy[k]);
      p.pass_start[k] = start;
      start += size_t{p.pass_width[k]} * p.pass_height[k];
    }
  }
  return 0;
}

int start_png_rows(PngFile& p) { return spng_decode_image(p.ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE); }

int next_png_row(PngFile& p, uint32_t* pixels, bool* last) {
  *pixels = p.ihdr.width;
  int e = 0;
  if (p.interlaced) {
    spng_row_info info{};
    e = spng_get_row_info(p.ctx, &info);
    if (e != 0) return e;
    *pixels = p.pass_width[info.pass];
    e = spng_decode_scanline(p.ctx, p.row.data(), p.row.size());
  } else {
    e = spng_decode_row(p.ctx, p.row.data(), p.row.size());
  }
  *last = e == SPNG_EOI;
  return e == SPNG_EOI ? 0 : e;
}

int restart_png_rows(PngFile& p) {
  p.stream.restart();
  const int e = open_decoder(p);
  return e != 0 ? e : start_png_rows(p);
}

PixelForm png_form(const PngFile& p) {
  const spng_ihdr& h = p.ihdr;
  PixelForm f;
  f.bits = h.bit_depth;
  f.channels = static_cast<uint8_t>(png_channels(h));
  f.alpha = h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (h.color_type == SPNG_COLOR_TYPE_INDEXED) f.kind = PixelForm::Kind::index;
  if (f.channels >= 3) f.kind = PixelForm::Kind::colour;
  spng_trns t{};
  if ((h.color_type == SPNG_COLOR_TYPE_GRAYSCALE || h.color_type == SPNG_COLOR_TYPE_TRUECOLOR) &&
      spng_get_trns(p.ctx, &t) == 0) {
    f.keyed = true;
    if (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
      f.key[0] = t.gray;
    } else {
      f.key[0] = t.red;
      f.key[1] = t.green;
      f.key[2] = t.blue;
    }
  }
  return f;
}

int png_palette(const PngFile& p, Palette& pal) {
  spng_plte plte{};
  const int e = spng_get_plte(p.ctx, &plte);
  if (e != 0) return e;
  spng_trns t{};
  const bool has_alpha = spng_get_trns(p.ctx, &t) == 0;
  for (uint32_t k = 0; k < 256 && k < plte.n_entries; ++k) {
    pal.held[k] = true;
    pal.rgb[3 * k] = plte.entries[k].red;
    pal.rgb[3 * k + 1] = plte.entries[k].green;
    pal.rgb[3 * k + 2] = plte.entries[k].blue;
    pal.clear[k] = has_alpha && k < t.n_type3_entries && t.type3_alpha[k] == 0;
  }
  return 0;
}

}  // namespace mav
