// Depth map reader: tells the container by the first bytes and hands PNG and Netpbm files to
// their parts; reads TGA (run-length encoded too) and GIF depth maps here, with one pass over
// every pixel for the depth range and then one row of 16-bit samples per call, top row first.
// Owns the depth map's state (r.in); writes r.zmin, r.zmax, r.tag_match and r.depths.
#include "input/depth_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/fatal.h"
#include "common/wrap.h"
#include "platform/files.h"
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
// map, or blue, green, red (and alpha: 0 makes the sample 0); a 16-bit pixel is taken whole,
// as one 16-bit number.
PixelForm tga_form(const TgaHeader& t) {
  PixelForm f;
  if (tga_plain_type(t.type) == 1) f.kind = PixelForm::Kind::index;
  if (t.bits == 16) {
    f.bits = 16;
    f.little_endian = true;
  } else if (t.bits == 24 || t.bits == 32) {
    f.kind = PixelForm::Kind::colour;
    f.channels = t.bits == 24 ? 3 : 4;
    f.alpha = t.bits == 32;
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

[[noreturn]] void tga_failed(RunState& r, TgaRead how) {
  if (how == TgaRead::cut) depth_cut_short(r);
  depth_read_failed(r);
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
  auto take = [&](const uint8_t* p, size_t k) { scan_pixels(r, m.rule, scan, p, k); };
  // Both sides are at most 32767 here, so the product fits.
  const int32_t count = int32_t{s16(m.width)} * int32_t{s16(m.height)};
  if (!m.pixels.rle) {
    if (count > 0) {
      const TgaRead got = read_tga_pixels(m.pixels, static_cast<size_t>(count), take);
      if (got != TgaRead::ok) tga_failed(r, got);
    }
  } else {
    // Run-length encoded rows cannot be sought: rows stored from the bottom have each row's
    // place noted on the way, 8 bytes a row.
    start_tga_rle(m.pixels, m.first_pixel, static_cast<uint64_t>(count));
    if (!m.iorder.from_top) m.row_marks.resize(m.height);
    for (size_t s = 0; s < m.height; ++s) {
      if (!m.iorder.from_top) m.row_marks[s] = tga_rle_mark(m.pixels);
      const TgaRead got = read_tga_pixels(m.pixels, m.width, take);
      if (got != TgaRead::ok) tga_failed(r, got);
    }
  }
  end_scan(r, m.rule, scan);
  seek_input(r, m.first_pixel);
  start_tga_rle(m.pixels, m.first_pixel, static_cast<uint64_t>(count));
}

// Why the depth map reader does not take a TGA header (`read` false: the file ended inside
// it), or "" when it does.
std::string tga_refusal(bool read, const TgaHeader& t, const char* iname) {
  char text[320];
  const uint8_t type = tga_plain_type(t.type);
  const bool known = (type == 1 && t.bits <= 8) || (type == 2 && (t.bits == 16 || t.bits == 24 || t.bits == 32)) ||
                     (type == 3 && t.bits == 8);
  if (!read) return std::string("Couldn't read TGA header from input file ") + iname + "\n";
  if (!known)
    std::snprintf(text, sizeof text, "Unsupported Targa type: %d\n", int{t.type});
  else if (t.map_length > 256)
    std::snprintf(text, sizeof text, "Can't handle color maps of length %u\n", unsigned{t.map_length});
  else if (t.map_length > 0 && t.map_bits != 16 && t.map_bits != 24)
    std::snprintf(text, sizeof text, "Color maps entries must be 16 or 24 bits, not: %d\n", int{t.map_bits});
  else if (t.bits != 8 && t.bits != 16 && t.bits != 24 && t.bits != 32)
    std::snprintf(text, sizeof text, "%d bits/pixel not supported in height field, must be 8/16/24\n", int{t.bits});
  else
    return "";
  return text;
}

void read_tga(RunState& r, const FileStart& start, uint16_t* width, uint16_t* height) {
  DepthMap& m = r.in;
  TgaHeader& t = m.tga;
  const char* iname = r.opt.iname;
  const std::string refused = tga_refusal(read_tga_header(m.ifile, start, t), t, iname);
  // A file that is no TGA the reader takes may be a 3-D model.
  if (!refused.empty() && model_depth_header(r, width, height)) return;
  if (!refused.empty()) error(r, "%s", refused.c_str());
  m.width = t.width;
  m.height = t.height;
  m.iorder = tga_order(t.descriptor);
  const uint8_t type = tga_plain_type(t.type);
  check_depth_size(r, m.width, m.height);

  if (t.id_length > 0) {
    uint8_t id[255];
    if (!read_exact(m.ifile, id, t.id_length)) error(r, "Reading identification field of %s\n", iname);
    r.tag_match = (t.id_length >= 7 && std::memcmp(id, TAGstr, 7) == 0) ? 1 : 0;
  }
  // The depth map reader takes the colour map whenever its length says there is one.
  if (t.map_length > 0) read_color_map(r, m.ifile, m.icmap, tga_map_bytes(t));
  if (type == 1 && t.map_length == 0) error(r, "Targa color map must have entries\n");
  m.pixels.f = m.ifile;
  m.pixels.pixel_bytes = tga_bytes(t.bits);
  m.pixels.rle = tga_rle(t.type);
  scan_tga(r);
  *width = m.width;
  *height = m.height;
}

void read_tga_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  // A TGA image stored from the bottom row up: each row is read from its own place.
  if (!m.iorder.from_top && m.row < m.height) {
    const size_t stored = tga_place(static_cast<size_t>(m.row), m.height, true);
    if (m.pixels.rle) {
      const TgaRead at = resume_tga_rle(m.pixels, m.row_marks[stored], uint64_t{m.height - stored} * m.width);
      if (at != TgaRead::ok) tga_failed(r, at);
    } else {
      seek_input(r, m.first_pixel +
                        static_cast<file_offset>(stored) * m.width * static_cast<file_offset>(m.pixels.pixel_bytes));
    }
  }
  if (n <= 0) return;
  uint16_t* out = r.depths.data();
  const TgaRead got = read_tga_pixels(m.pixels, static_cast<size_t>(n), [&](const uint8_t* p, size_t k) {
    row_samples(r, m.rule, p, k, out);
    out += k;
  });
  if (got != TgaRead::ok) tga_failed(r, got);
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
  if (m.interlaced) {
    m.interlace.start(m.width, m.height);
    try {
      m.display.assign(m.width, 0);
    } catch (const std::bad_alloc&) {
      interlaced_too_large(r);
    }
  }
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
    const HeldBytes& held = m.interlace.stored;
    const uint32_t y = static_cast<uint32_t>(m.row);
    const size_t base = y < m.height ? m.interlace.place(0, y) : held.size();
    const size_t have = base < held.size() ? std::min({want, held.size() - base, m.display.size()}) : 0;
    held.copy(base, have, m.display.data());
    row_samples(r, m.rule, m.display.data(), have, r.depths.data());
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
  // PNG is told by its first four bytes; any file of no other container is a TGA, whose header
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
    case Container::jpeg:
    case Container::webp:
    case Container::tiff:
    case Container::exr:
    case Container::bmp:
      return codec_depth_header(r, start, width, height);
  }
}

void depth_read_failed(RunState& r) { error(r, "Error reading input file %s\n", r.opt.iname); }

void depth_cut_short(RunState& r) { error(r, "Premature EOF reading input file: %s\n", r.opt.iname); }

void interlaced_too_large(RunState& r) { error(r, "Failed to allocate memory for interlaced image\n"); }

void check_depth_size(RunState& r, uint32_t width, uint32_t height) { check_picture_size(r, width, height); }

void read_data_line(RunState& r, int16_t n) {
  DepthMap& m = r.in;
  if (m.model) {
    model_depth_line(r, n);
    ++m.row;
    return;
  }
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
    case Container::jpeg:
    case Container::webp:
    case Container::tiff:
    case Container::exr:
    case Container::bmp:
      codec_depth_line(r, n);
      break;
  }
  ++m.row;
}

bool picture_depth_map(const uint8_t* bytes, size_t n) {
  std::FILE* f = open_memory_file(bytes, n);
  if (!f) return true;
  const FileStart start = sniff_container(f, 4);
  bool takes = true;
  if (start.container == Container::tga) {
    TgaHeader t;
    takes = tga_refusal(read_tga_header(f, start, t), t, "").empty();
  }
  std::fclose(f);
  return takes;
}

}  // namespace mav
