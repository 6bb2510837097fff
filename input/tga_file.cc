// The TGA container shared by the depth map and pattern readers, with the decoder of
// run-length encoded pixel data.
#include "input/tga_file.h"

#include <cstring>

namespace mav {

bool read_tga_header(std::FILE* f, const FileStart& start, TgaHeader& h) {
  uint8_t b[18];
  const size_t known = start.have < sizeof b ? start.have : sizeof b;
  std::memcpy(b, start.bytes, known);
  if (!read_exact(f, b + known, sizeof b - known)) return false;
  h.id_length = b[0];
  h.map_type = b[1];
  h.type = b[2];
  h.map_first = le16(b + 3);
  h.map_length = le16(b + 5);
  h.map_bits = b[7];
  h.width = le16(b + 12);
  h.height = le16(b + 14);
  h.bits = b[16];
  h.descriptor = b[17];
  return true;
}

void tga_colour(const uint8_t* s, uint8_t bits, uint8_t* rgb) {
  if (bits == 15 || bits == 16) {
    unsigned v = le16(s);
    auto five = [](unsigned c) { return static_cast<uint8_t>(c * 255 / 31); };
    rgb[0] = five((v >> 10) & 31);
    rgb[1] = five((v >> 5) & 31);
    rgb[2] = five(v & 31);
  } else {
    rgb[0] = s[2];
    rgb[1] = s[1];
    rgb[2] = s[0];
  }
}

void tga_palette(const TgaHeader& h, const uint8_t* map, Palette& p) {
  const size_t entry = tga_bytes(h.map_bits);
  for (uint32_t k = 0; k < 256; ++k) {
    const int32_t e = tga_map_entry(k, h.map_first, h.map_length);
    p.held[k] = e >= 0;
    if (e >= 0) tga_colour(map + static_cast<size_t>(e) * entry, h.map_bits, p.rgb + 3 * k);
  }
}

void start_tga_rle(TgaPixels& t, file_offset at, uint64_t pixels) {
  t.image_left = pixels;
  t.next = t.packet_at = at;
  t.packet_size = t.packet_left = 0;
  t.repeat = false;
  t.in_at = t.in_end = 0;
}

namespace {

// The next n bytes of run-length encoded data into out, t.next moved past them; false when the
// file ends first.
bool take(TgaPixels& t, uint8_t* out, size_t n) {
  t.next += static_cast<file_offset>(n);
  while (n > 0) {
    if (t.in_at == t.in_end) {
      t.in_at = 0;
      t.in_end = std::fread(t.in, 1, sizeof t.in, t.f);
      if (t.in_end == 0) return false;
    }
    const size_t k = n < t.in_end - t.in_at ? n : t.in_end - t.in_at;
    std::memcpy(out, t.in + t.in_at, k);
    t.in_at += k;
    out += k;
    n -= k;
  }
  return true;
}

}  // namespace

TgaRead decode_tga_rle(TgaPixels& t, size_t k) {
  const size_t bytes = t.pixel_bytes;
  uint8_t* out = t.block;
  while (k > 0) {
    if (t.packet_left == 0) {
      uint8_t head = 0;
      t.packet_at = t.next;
      if (!take(t, &head, 1)) return TgaRead::cut;
      t.packet_size = t.packet_left = static_cast<uint8_t>((head & 0x7F) + 1);
      t.repeat = (head & 0x80) != 0;
      if (t.packet_size > t.image_left) return TgaRead::damaged;
      t.image_left -= t.packet_size;
      if (t.repeat && !take(t, t.value, bytes)) return TgaRead::cut;
    }
    const size_t n = k < t.packet_left ? k : t.packet_left;
    if (!t.repeat) {
      if (!take(t, out, n * bytes)) return TgaRead::cut;
    } else if (bytes == 1) {
      std::memset(out, t.value[0], n);
    } else {
      for (size_t i = 0; i < n; ++i) std::memcpy(out + i * bytes, t.value, bytes);
    }
    out += n * bytes;
    k -= n;
    t.packet_left = static_cast<uint8_t>(t.packet_left - n);
  }
  return TgaRead::ok;
}

TgaRead resume_tga_rle(TgaPixels& t, uint64_t mark, uint64_t pixels) {
  const auto at = static_cast<file_offset>(mark / 128);
  const size_t before = mark % 128;
  if (!seek_file(t.f, at)) return TgaRead::damaged;
  // The packet is read again from its header, and the pixels before the mark passed over.
  start_tga_rle(t, at, pixels + before);
  return before > 0 ? decode_tga_rle(t, before) : TgaRead::ok;
}

}  // namespace mav
