// Depth map reader: tells the container by the first bytes and hands PNG and Netpbm files to
// their parts; reads TGA and GIF depth maps here, with one pass over every pixel for the depth
// range and then one row of 16-bit samples per call, top row first. Owns the depth map's
// state (r.in); writes r.zmin, r.zmax, r.tag_match and r.depths.
#include "input/depth_reader.h"

#include <algorithm>
#include <cstring>

#include "common/fatal.h"
#include "common/wrap.h"
#include "run_state.h"

namespace mav {

namespace {

constexpr char TAGstr[] = "Zorvane";

void seek_input(RunState& r, file_offset pos) {
  if (!seek_file(r.in.ifile, pos)) depth_read_failed(r);
}

file_offset tell_input(RunState& r) {
  const file_offset pos = tell_file(r.in.ifile);
  if (pos < 0) depth_read_failed(r);
  return pos;
}

// --- TGA ------------------------------------------------------------------------------------

// How the depth map reader takes a TGA image's pixels: a grey byte, an index into the colour
// map, or blue, green, red; a 16-bit pixel is taken whole, as one 16-bit number.
PixelForm tga_form(const TgaHeader& t) {
  PixelForm f;
  if (t.type == 1) f.kind = PixelForm::Kind::index;
  if (t.bits == 16) {
    f.bits = 16;
    f.little_endian = true;
  } else if (t.bits == 24) {
    f.kind = PixelForm::Kind::colour;
    f.channels = 3;
    f.red = 2;
    f.green = 1;
  }
  return f;
}

// The palette of a colour-mapped depth map, by which only an entry's red counts: a two-byte
// entry is taken by its first byte, not split into its 5-5-5 channels.
Palette tga_depth_palette(const DepthMap& m) {
  Palette p;
  if (m.tga.map_length == 0) return p;
  tga_palette(m.tga, m.icmap.data(), p);
  if (tga_bytes(m.tga.map_bits) == 2)
    for (uint32_t k = 0; k < 256; ++k) {
      const int32_t e = tga_map_entry(k, m.tga.map_first, m.tga.map_length);
      if (e >= 0) p.rgb[3 * k] = m.icmap[2 * static_cast<size_t>(e)];
    }
  return p;
}

void scan_tga(RunState& r) {
  DepthMap& m = r.in;
  m.first_pixel = tell_input(r);
  say(r, "scanning TGA input for depth ranges\n");
  if (r.opt.adapt != 0) r.oldval = adaptive_oldval(r.tag_match, r.opt.direction);
  const Palette palette = tga_depth_palette(m);
  make_sample_rule(r, m.rule, tga_form(m.tga), &palette);
  DepthScan scan;
  start_scan(r, m.rule, scan, m.wide);
  // Both sides are at most 32767 here, so the product fits.
  const int32_t count = int32_t{s16(m.width)} * int32_t{s16(m.height)};
  if (count > 0 && !read_tga_pixels(m.pixels, static_cast<size_t>(count),
                                    [&](const uint8_t* p, size_t k) { scan_pixels(r, m.rule, scan, p, k); }))
    depth_cut_short(r);
  end_scan(r, m.rule, scan);
  seek_input(r, m.first_pixel);
}

void read_tga(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  TgaHeader& t = m.tga;
  const char* iname = r.opt.iname;
  if (!read_tga_header(m.ifile, start, t)) error(r, "Couldn't read TGA header from input file %s\n", iname);
  m.width = t.width;
  m.height = t.height;
  m.iorder = tga_order(t.descriptor);

  const bool known =
      (t.type == 1 && t.bits <= 8) || (t.type == 2 && (t.bits == 16 || t.bits == 24)) || (t.type == 3 && t.bits == 8);
  if (!known) error(r, "Unsupported Targa type: %d\n", int{t.type});
  if (t.map_length > 256) error(r, "Can't handle color maps of length %u\n", unsigned{t.map_length});
  if (t.map_length > 0 && t.map_bits != 16 && t.map_bits != 24)
    error(r, "Color maps entries must be 16 or 24 bits, not: %d\n", int{t.map_bits});
  if (t.bits != 8 && t.bits != 16 && t.bits != 24)
    error(r, "%d bits/pixel not supported in height field, must be 8/16/24\n", int{t.bits});
  check_depth_size(r, m.width, m.height);

  if (t.id_length > 0) {
    uint8_t id[255];
    if (!read_exact(m.ifile, id, t.id_length)) error(r, "Reading identification field of %s\n", iname);
    r.tag_match = (t.id_length >= 7 && std::memcmp(id, TAGstr, 7) == 0) ? 1 : 0;
  }
  // The depth map reader takes the colour map whenever its length says there is one.
  if (t.map_length > 0) read_color_map(r, m.ifile, m.icmap, tga_map_bytes(t));
  if (t.type == 1 && t.map_length == 0) error(r, "Targa color map must have entries\n");
  m.pixels.f = m.ifile;
  m.pixels.pixel_bytes = tga_bytes(t.bits);
  scan_tga(r);
  *width = m.width;
  *height = m.height;
}

void read_tga_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  // A TGA image stored from the bottom row up: each row is read from its own place.
  if (!m.iorder.from_top && m.row < m.height) {
    const auto stored = static_cast<file_offset>(tga_place(static_cast<size_t>(m.row), m.height, true));
    seek_input(r, m.first_pixel + stored * m.width * static_cast<file_offset>(m.pixels.pixel_bytes));
  }
  if (n <= 0) return;
  uint16_t* out = r.depths.data();
  if (!read_tga_pixels(m.pixels, static_cast<size_t>(n), [&](const uint8_t* p, size_t k) {
        row_samples(r, m.rule, p, k, out);
        out += k;
      }))
    depth_cut_short(r);
  // A row stored from the right is turned round (the rows asked for are whole rows).
  if (m.iorder.from_right) std::reverse(r.depths.begin(), r.depths.begin() + n);
}

// --- GIF ------------------------------------------------------------------------------------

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

  // Every pixel before the end code counts in the range, those beyond the image too; an
  // interlaced image keeps its indices for the rows.
  m.igifend = 0;
  if (m.interlaced) m.interlace.start(m.width, m.height);
  DepthScan scan;
  start_scan(r, m.rule, scan, nullptr);
  for (;;) {
    int16_t stop = 0;
    const size_t got = decode_gif_pixels(m.dec, m.indices, sizeof m.indices, &stop);
    if (m.interlaced && !m.interlace.keep(m.indices, got)) interlaced_too_large(r);
    scan_pixels(r, m.rule, scan, m.indices, got);
    if (got == sizeof m.indices) continue;
    if (stop != m.dec.ending) depth_read_failed(r);
    m.igifend = 1;
    break;
  }
  end_scan(r, m.rule, scan);
  if (m.dec.bad_code_count > 0)
    error(r, "%d out of range codes encountered in GIF input file %s\n", m.dec.bad_code_count, iname);

  seek_input(r, start);
  e = init_gif_decoder(m.dec);
  if (e != 0) error(r, "Error %d, reinitializing GIF decoder\n", e);
}

void read_gif(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  const GifFile g{m.ifile, r.opt.iname, "input", "Input"};
  const uint16_t entries = read_gif_screen(r, g, m.icmap);
  Palette palette;
  gif_palette(m.icmap.data(), entries, palette);
  PixelForm form;
  form.kind = PixelForm::Kind::index;
  make_sample_rule(r, m.rule, form, &palette);
  GifImage img;
  if (find_first_image(r, g, img)) {  // else no image: the size stays 0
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

void read_gif_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  if (n <= 0) return;
  const size_t want = static_cast<size_t>(n);
  if (m.interlaced) {
    // A display row is one stored row, held by the scan as far as the stream delivered it.
    const std::vector<uint8_t>& held = m.interlace.stored;
    const uint32_t y = static_cast<uint32_t>(m.row);
    const size_t base = y < m.height ? m.interlace.place(0, y) : held.size();
    const size_t have = base < held.size() ? std::min(want, held.size() - base) : 0;
    row_samples(r, m.rule, held.data() + base, have, r.depths.data());
    if (have < want) gif_cut(r);
    return;
  }
  for (size_t done = 0; done < want;) {
    const size_t k = std::min(want - done, sizeof m.indices);
    int16_t stop = 0;
    const size_t got = decode_gif_pixels(m.dec, m.indices, k, &stop);
    row_samples(r, m.rule, m.indices, got, r.depths.data() + done);
    done += got;
    if (got == k) continue;
    if (stop != m.dec.ending) depth_read_failed(r);
    m.igifend = 1;
    gif_cut(r);
  }
}

}  // namespace

void read_header_data(RunState& r, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  r.zmax = 0;
  r.zmin = 65536;
  m.row = 0;
  // PNG is told by its first four bytes; any file of another container is a TGA, whose header
  // goes on from the bytes read.
  const FileStart start = sniff_container(m.ifile, 4);
  if (start.have < 3) error(r, "Couldn't read header from input file: %s\n", r.opt.iname);
  m.container = start.container;
  switch (m.container) {
    case Container::gif:
      return read_gif(r, width, height);
    case Container::pnm:
      return pnm_depth_header(r, start, width, height);
    case Container::png:
      return png_depth_header(r, start, width, height);
    case Container::tga:
      return read_tga(r, start, width, height);
  }
}

void depth_read_failed(RunState& r) { error(r, "Error reading input file %s\n", r.opt.iname); }

void depth_cut_short(RunState& r) { error(r, "Premature EOF reading input file: %s\n", r.opt.iname); }

void interlaced_too_large(RunState& r) { error(r, "Failed to allocate memory for interlaced image\n"); }

void check_depth_size(RunState& r, uint32_t width, uint32_t height) { check_picture_size(r, width, height); }

void read_data_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  switch (m.container) {
    case Container::png:
      png_depth_line(r, n);
      break;
    case Container::pnm:
      pnm_depth_line(r, n);
      break;
    case Container::tga:
      read_tga_line(r, n);
      break;
    case Container::gif:
      read_gif_line(r, n);
      break;
  }
  ++m.row;
}

}  // namespace mav
