// Background map reader: the GIF container's header and global colour map (the output
// palette), the first image's size, then one pixel per call in display order through the
// background instance of the GIF decoder and, for an interlaced map, the de-interlacer. Owns
// r.bg.
#include "input/background_reader.h"

#include <cstring>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "common/wrap.h"
#include "run_state.h"

namespace mav {

namespace {

void start_decoder(RunState& r) {
  Background& b = r.bg;
  if (alloc_gif_stacks(b.dec) != 0) error(r, "Unable to allocate stack space for GIF decoder\n");
  b.dec.file = b.bfile;
  b.dec.name = r.opt.bname;
  b.dec.kind = "background";
  b.dec.console = &r.out;
  int16_t e = init_gif_decoder(b.dec);
  if (e != 0) error(r, "Error %d, initializing GIF decoder\n", e);
}

// Next colour index in stored order, or the end code.
uint16_t next_stored(RunState& r) {
  int16_t k = decode_gif(r.bg.dec);
  if (k < 0) error(r, "Error reading map file %s\n", r.opt.bname);
  if (k == r.bg.dec.ending) return u16(k);
  return static_cast<uint8_t>(k);
}

// An interlaced map: decode up to the stored place of the next display pixel, keeping
// every pixel decoded on the way.
uint16_t next_interlaced(RunState& r) {
  Background& b = r.bg;
  const uint16_t ending = u16(b.dec.ending);
  if (b.width == 0) return ending;
  const uint32_t y = b.taken / b.width, x = b.taken % b.width;
  if (y >= b.height) return ending;
  const size_t at = b.interlace.place(x, y);
  std::vector<uint8_t>& held = b.interlace.stored;
  while (held.size() <= at && !b.data_done) {
    const uint16_t k = next_stored(r);
    if (k == ending) {
      b.data_done = true;
      break;
    }
    const uint8_t index = static_cast<uint8_t>(k);
    if (!b.interlace.keep(&index, 1)) error(r, "Failed to allocate memory for interlaced image\n");
  }
  if (at >= held.size()) return ending;
  ++b.taken;
  return held[at];
}

}  // namespace

void read_background_header(RunState& r, uint16_t* width, uint16_t* height) {
  Background& b = r.bg;
  const char* bname = r.opt.bname;
  uint8_t sig[3];
  if (!read_exact(b.bfile, sig, 3)) error(r, "Couldn't read header from map file: %s\n", bname);
  if (std::memcmp(sig, GIFstr, 3) != 0) error(r, "Background map file, %s, is not in GIF format\n", bname);
  const GifFile g{b.bfile, bname, "map", "Background map"};
  b.bcmlen = read_gif_screen(r, g, b.bcmap);
  b.bcmsize = 3;
  GifImage img;
  if (!find_first_image(r, g, img)) return;  // no image: no size, no decoder
  b.width = *width = img.width;
  b.height = *height = img.height;
  skip_local_map(r, g, img);
  b.interlaced = img.interlaced;
  b.interlace.start(b.width, b.height);
  start_decoder(r);
}

uint16_t bget_map(RunState& r) {
  if (r.bg.dec.file == nullptr) return u16(r.bg.dec.ending);  // the map has no image
  return r.bg.interlaced ? next_interlaced(r) : next_stored(r);
}

}  // namespace mav
