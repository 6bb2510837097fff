// The GIF container shared by the depth map and background map readers.
#include "input/gif_file.h"

#include <new>

#include "common/fatal.h"

namespace mav {

namespace {

[[noreturn]] void premature_end(RunState& r, const GifFile& g) {
  error(r, "Premature EOF in %s file, %s\n", g.kind, g.name);
}

}  // namespace

bool read_exact(std::FILE* f, void* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

bool skip_sub_blocks(std::FILE* f) {
  uint8_t block[255];
  for (;;) {
    int len = std::getc(f);
    if (len == EOF) return false;
    if (len == 0) return true;
    if (!read_exact(f, block, static_cast<size_t>(len))) return false;
  }
}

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

uint16_t read_gif_screen(RunState& r, const GifFile& g, std::vector<uint8_t>& map) {
  // The signature's last three bytes, then the screen descriptor.
  uint8_t h[10];
  if (!read_exact(g.f, h, 10)) error(r, "Couldn't read GIF header from %s file %s\n", g.kind, g.name);
  const uint8_t flags = h[7];
  if ((flags & 0x80) == 0) error(r, "%s file %s, has no color map\n", g.title, g.name);
  const uint16_t entries = static_cast<uint16_t>(1u << ((flags & 7) + 1));
  read_color_map(r, g.f, map, size_t{entries} * 3);
  return entries;
}

bool find_gif_image(RunState& r, const GifFile& g) {
  for (;;) {
    int c = std::getc(g.f);
    if (c == ',') return true;
    if (c == ';') return false;
    if (c != '!') error(r, "Unknown GIF format byte - %c\n", c);
    // An extension: its label, then sub-blocks up to a zero length, all dropped.
    if (std::getc(g.f) == EOF || !skip_sub_blocks(g.f)) premature_end(r, g);
  }
}

GifImage read_gif_image(RunState& r, const GifFile& g) {
  uint8_t d[9];
  if (!read_exact(g.f, d, 9)) error(r, "Couldn't read object header from %s file: %s\n", g.kind, g.name);
  GifImage img;
  img.width = le16(d + 4);
  img.height = le16(d + 6);
  img.flags = d[8];
  img.interlaced = (d[8] & 0x40) != 0;
  return img;
}

void skip_local_map(RunState& r, const GifFile& g, const GifImage& img) {
  if ((img.flags & 0x80) == 0) return;
  uint8_t map[3 * 256];
  if (!read_exact(g.f, map, 3u << ((img.flags & 7) + 1))) premature_end(r, g);
}

}  // namespace mav
