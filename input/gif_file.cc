// The GIF container shared by the depth map, background map and pattern readers, the one
// de-interlacer, and the messages the depth map and background map readers give for a header
// they cannot read.
#include "input/gif_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/fatal.h"

namespace mav {

// The caller has already read three signature bytes, so h[0] to h[2] finish the signature, h[3] to
// h[6] hold the screen's width and height, which go unused, and h[7] is the flags byte.
bool read_screen_descriptor(std::FILE* f, GifScreen& s) {
  // The signature's last three bytes, then the screen descriptor.
  uint8_t h[10];
  if (!read_exact(f, h, sizeof h)) return false;
  s.flags = h[7];
  return true;
}

bool skip_sub_blocks(std::FILE* f) {
  uint8_t block[255];
  for (;;) {
    int len = std::getc(f);
    if (len == EOF) return false;
    if (len == 0) return true;
    // A length byte is at most 255, so `block` holds any sub-block; reading instead of seeking
    // makes a cut file show up here.
    if (!read_exact(f, block, static_cast<size_t>(len))) return false;
  }
}

GifBlock find_gif_image(std::FILE* f, int* byte) {
  for (;;) {
    // `c` stays an int so that EOF differs from byte 255; it matches no block byte and returns as
    // unknown, with EOF left in *byte.
    const int c = *byte = std::getc(f);
    if (c == ',') return GifBlock::image;
    if (c == ';') return GifBlock::trailer;
    if (c != '!') return GifBlock::unknown;
    // An extension: its label, then sub-blocks up to a zero length, all dropped.
    if (std::getc(f) == EOF || !skip_sub_blocks(f)) return GifBlock::cut;
  }
}

bool read_gif_image(std::FILE* f, GifImage& img) {
  uint8_t d[9];
  if (!read_exact(f, d, sizeof d)) return false;
  // Bytes 0 to 3, the image's left and top position, are passed over.
  img.width = le16(d + 4);
  img.height = le16(d + 6);
  img.flags = d[8];
  img.interlaced = (d[8] & 0x40) != 0;
  return true;
}

bool read_gif_map(std::FILE* f, uint8_t flags, uint8_t* rgb) {
  uint8_t dropped[3 * 256];
  // A map nobody wants is still read, because the file must move past it to whatever follows.
  return read_exact(f, rgb != nullptr ? rgb : dropped, size_t{3} * gif_map_entries(flags));
}

void gif_palette(const uint8_t* map, size_t entries, Palette& p) {
  const size_t n = std::min<size_t>(entries, 256);
  std::memcpy(p.rgb, map, 3 * n);
  for (size_t k = 0; k < n; ++k) p.held[k] = true;
}

void GifInterlace::start(uint32_t w, uint32_t h) {
  width = w;
  height = h;
  stored.clear();
}

bool GifInterlace::keep(const uint8_t* k, size_t n) {
  // `stored` never outgrows the image, so this cannot wrap; once the image is full, room is 0 and
  // further pixels are dropped.
  const size_t room = size_t{width} * height - stored.size();
  try {
    stored.insert(stored.end(), k, k + std::min(n, room));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool GifInterlace::to_display_order() {
  // Display row y takes stored row interlaced_row(y): each cycle of that permutation is
  // followed once, through one spare row.
  std::vector<uint8_t> spare;
  std::vector<bool> done;
  try {
    spare.resize(width);
    done.resize(height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto row = [this](uint32_t y) { return stored.begin() + static_cast<ptrdiff_t>(size_t{y} * width); };
  const auto w = static_cast<ptrdiff_t>(width);
  // With 8 rows, display row 1 takes stored row 4 and row 4 takes row 1: row 1 is saved in
  // `spare`, row 4 is copied to row 1, and the spare row ends in row 4.
  for (uint32_t first = 0; first < height; ++first) {
    if (done[first]) continue;
    std::copy(row(first), row(first) + w, spare.begin());
    uint32_t y = first;
    for (;;) {
      done[y] = true;
      const uint32_t from = interlaced_row(y, height);
      if (from == first) break;
      std::copy(row(from), row(from) + w, row(y));
      y = from;
    }
    // `y` is the cycle's last row, whose source was overwritten first; a row already in place just
    // gets its own bytes back.
    std::copy(spare.begin(), spare.end(), row(y));
  }
  return true;
}

namespace {

[[noreturn]] void premature_end(RunState& r, const GifFile& g) {
  error(r, "Premature EOF in %s file, %s\n", g.kind, g.name);
}

}  // namespace

uint16_t read_gif_screen(RunState& r, const GifFile& g, std::vector<uint8_t>& map) {
  GifScreen s;
  if (!read_screen_descriptor(g.f, s)) error(r, "Couldn't read GIF header from %s file %s\n", g.kind, g.name);
  if ((s.flags & 0x80) == 0) error(r, "%s file %s, has no color map\n", g.title, g.name);
  const uint16_t entries = gif_map_entries(s.flags);
  read_color_map(r, g.f, map, size_t{entries} * 3);
  return entries;
}

bool find_first_image(RunState& r, const GifFile& g, GifImage& img) {
  int byte = 0;
  switch (find_gif_image(g.f, &byte)) {
    case GifBlock::image:
      break;
    case GifBlock::trailer:
      return false;
    case GifBlock::unknown:
      // error() does not return, so control cannot fall into the next case.
      error(r, "Unknown GIF format byte - %c\n", byte);
    case GifBlock::cut:
      premature_end(r, g);
  }
  if (!read_gif_image(g.f, img)) error(r, "Couldn't read object header from %s file: %s\n", g.kind, g.name);
  return true;
}

void skip_local_map(RunState& r, const GifFile& g, const GifImage& img) {
  // The local map lies between the descriptor and the image data, so this must run after
  // find_first_image and before init_gif_decoder, which expects the code size byte next.
  if ((img.flags & 0x80) != 0 && !read_gif_map(g.f, img.flags, nullptr)) premature_end(r, g);
}

}  // namespace mav
