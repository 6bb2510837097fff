// Fixtures for the PNG and Netpbm tests: independent readings of an image file as 16-bit
// red, green, blue and alpha by ImageMagick, netpbm and PIL, the PNG header fields, and
// chunk surgery (replace a chunk's data, CRC remade with zlib) for damaged and odd files.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace mav::test {

// A test with a folder in which tools write files: make runs a shell command there and returns
// the file it wrote.
class ToolFiles : public ::testing::Test {
 protected:
  TempDir dir;
  Bytes make(const std::string& command, const std::string& out) {
    ProcResult p = run_shell("cd " + dir.path + " && " + command);
    EXPECT_EQ(p.code, 0) << command << ": " << p.err;
    return read_file(dir.file(out));
  }
};

struct Rgba16 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba16&) const = default;
};

// An image as a tool shows it: rows from the top, 16 bits a channel.
struct Reading {
  uint32_t w = 0, h = 0;
  std::vector<Rgba16> px;
  bool operator==(const Reading&) const = default;
};

inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Ihdr {
  uint32_t w = 0, h = 0;
  uint8_t depth = 0, type = 0, interlace = 0;
};
inline Ihdr ihdr_of(const Bytes& png) {
  Ihdr h;
  if (png.size() < 29) return h;
  h.w = be32(&png[16]);
  h.h = be32(&png[20]);
  h.depth = png[24];
  h.type = png[25];
  h.interlace = png[28];
  return h;
}

// A PAM file as netpbm writes it, its samples as stored.
struct Pam {
  uint32_t w = 0, h = 0, depth = 0, maxval = 0;
  bool alpha = false;
  std::vector<uint32_t> v;
};
inline Pam parse_pam_samples(const std::string& text) {
  Pam p;
  std::istringstream in(text);
  std::string line, key;
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream l(line);
    l >> key;
    if (key == "WIDTH") l >> p.w;
    if (key == "HEIGHT") l >> p.h;
    if (key == "DEPTH") l >> p.depth;
    if (key == "MAXVAL") l >> p.maxval;
    if (key == "TUPLTYPE") p.alpha = line.find("_ALPHA") != std::string::npos;
  }
  if (p.maxval == 0 || p.depth == 0 || !in) return Pam{};
  const size_t bytes = p.maxval > 255 ? 2 : 1;
  size_t at = static_cast<size_t>(in.tellg());
  for (size_t i = 0; i < size_t{p.w} * p.h * p.depth; ++i) {
    uint32_t v = 0;
    for (size_t k = 0; k < bytes && at < text.size(); ++k) v = v << 8 | static_cast<uint8_t>(text[at++]);
    p.v.push_back(v);
  }
  return p;
}

// The channels of a PAM file widened to 16 bits (v × 65535 / maxval, exact for the maxvals of
// PNG bit depths); grey fills red, green and blue, and a file without alpha is opaque.
inline Reading parse_pam(const std::string& text) {
  const Pam p = parse_pam_samples(text);
  Reading out{p.w, p.h, {}};
  for (size_t i = 0; i + p.depth <= p.v.size(); i += p.depth) {
    auto c = [&](size_t k) { return static_cast<uint16_t>(p.v[i + k] * 65535u / p.maxval); };
    const bool colour = p.depth >= 3;
    out.px.push_back({c(0), colour ? c(1) : c(0), colour ? c(2) : c(0), p.alpha ? c(p.depth - 1) : uint16_t{65535}});
  }
  return out;
}

// ImageMagick's reading of `path`.
inline Reading imagemagick_reading(const std::string& path) {
  ProcResult p = run_shell("convert '" + path + "' -depth 16 -alpha on pam:-");
  return p.code == 0 ? parse_pam(p.out) : Reading{};
}

// netpbm's reading of a PNG file.
inline Reading netpbm_reading(const std::string& path) {
  ProcResult p = run_shell("pngtopam -alphapam '" + path + "'");
  return p.code == 0 ? parse_pam(p.out) : Reading{};
}

// PIL's reading (transparency of grey, true-colour and palette images included). PIL reads
// every channel of 16-bit colour and grey-alpha images as 8 bits, so those are not exact.
inline Reading pil_reading(const std::string& path) {
  const std::string script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
t = im.info.get('transparency')
pal = im.getpalette() if im.mode == 'P' else None
out = [str(im.size[0]), str(im.size[1])]
for v in im.getdata():
    if im.mode in ('I', 'I;16'):
        r = g = b = v; a = 0 if t == v else 65535
    elif im.mode == '1':
        r = g = b = 65535 if v else 0; a = 65535
    elif im.mode == 'L':
        r = g = b = v * 257; a = 0 if t == v else 65535
    elif im.mode == 'LA':
        r = g = b = v[0] * 257; a = v[1] * 257
    elif im.mode == 'RGB':
        r, g, b = (c * 257 for c in v); a = 0 if t == v else 65535
    elif im.mode == 'RGBA':
        r, g, b, a = (c * 257 for c in v)
    elif im.mode == 'P':
        r, g, b = (c * 257 for c in pal[3 * v:3 * v + 3])
        if isinstance(t, bytes):
            a = t[v] * 257 if v < len(t) else 65535
        else:
            a = 0 if t == v else 65535
    out += [str(r), str(g), str(b), str(a)]
print(' '.join(out))
)";
  ProcResult p = run_shell("'" MAV_PYTHON3 "' - '" + path + "' <<'EOF'\n" + script + "EOF\n");
  Reading out;
  if (p.code != 0) return out;
  std::istringstream in(p.out);
  in >> out.w >> out.h;
  Rgba16 px;
  while (in >> px.r >> px.g >> px.b >> px.a) out.px.push_back(px);
  return out;
}

// A picture written by the test as PGM, PPM or PAM: `channels` samples a pixel, rows top first.
struct Source {
  uint32_t w = 0, h = 0, channels = 1, maxval = 255;
  std::vector<uint16_t> v;
};

inline void write_source(const std::string& path, const Source& s) {
  std::string head;
  if (s.channels == 1 || s.channels == 3) {
    head = (s.channels == 1 ? "P5 " : "P6 ") + std::to_string(s.w) + " " + std::to_string(s.h) + " " +
           std::to_string(s.maxval) + "\n";
  } else {
    head = "P7\nWIDTH " + std::to_string(s.w) + "\nHEIGHT " + std::to_string(s.h) + "\nDEPTH " +
           std::to_string(s.channels) + "\nMAXVAL " + std::to_string(s.maxval) + "\nTUPLTYPE " +
           (s.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  }
  Bytes b(head.begin(), head.end());
  for (uint16_t x : s.v) {
    if (s.maxval > 255) b.push_back(static_cast<uint8_t>(x >> 8));
    b.push_back(static_cast<uint8_t>(x & 0xFF));
  }
  write_file(path, b);
}

// Random samples; with `colours` > 0 every pixel is one of that many random colours. With
// alpha (2 or 4 channels) about one pixel in five is fully transparent.
inline Source random_source(uint32_t w, uint32_t h, uint32_t channels, uint32_t maxval, uint32_t colours, uint32_t seed,
                            std::vector<std::vector<uint16_t>>* palette = nullptr) {
  std::mt19937 g(seed);
  Source s{w, h, channels, maxval, {}};
  const bool alpha = channels == 2 || channels == 4;
  const uint32_t colour_channels = alpha ? channels - 1 : channels;
  std::vector<std::vector<uint16_t>> pal(colours);
  for (auto& c : pal)
    for (uint32_t k = 0; k < colour_channels; ++k) c.push_back(static_cast<uint16_t>(g() % (maxval + 1)));
  for (uint32_t i = 0; i < w * h; ++i) {
    std::vector<uint16_t> c = colours > 0 ? pal[g() % colours] : std::vector<uint16_t>{};
    for (uint32_t k = 0; colours == 0 && k < colour_channels; ++k)
      c.push_back(static_cast<uint16_t>(g() % (maxval + 1)));
    s.v.insert(s.v.end(), c.begin(), c.end());
    if (alpha) s.v.push_back(g() % 5 == 0 ? uint16_t{0} : static_cast<uint16_t>(g() % (maxval + 1) | 1));
  }
  if (palette) *palette = pal;
  return s;
}

// The chunks of a PNG file: offset of each chunk's length field and its type.
struct Chunk {
  size_t at;
  std::string type;
  uint32_t length;
};
inline std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = be32(&png[at]);
    out.push_back(
        {at, std::string(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8)), n});
    at += 12 + size_t{n};
  }
  return out;
}

inline void put_be32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// Appends a chunk of `type` holding `data`, with its length and CRC.
inline void append_chunk(Bytes& png, const std::string& type, const Bytes& data) {
  const size_t at = png.size();
  png.resize(at + 8 + data.size() + 4);
  put_be32(&png[at], static_cast<uint32_t>(data.size()));
  std::copy(type.begin(), type.end(), png.begin() + static_cast<long>(at + 4));
  std::copy(data.begin(), data.end(), png.begin() + static_cast<long>(at + 8));
  const uLong crc = crc32(0, &png[at + 4], static_cast<uInt>(4 + data.size()));
  put_be32(&png[at + 8 + data.size()], static_cast<uint32_t>(crc));
}

// The file with a chunk of `type` holding `data` put right after its signature and IHDR.
inline Bytes with_chunk_after_header(const Bytes& png, const std::string& type, const Bytes& data) {
  Bytes out(png.begin(), png.begin() + 33);
  append_chunk(out, type, data);
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// The data of a zTXt chunk that inflates to 100 MB of zeros from under 200 KB: a small file
// that would have the decoder hold far more than any picture needs.
inline Bytes ztxt_bomb() {
  Bytes ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  std::vector<uint8_t> zeros(1 << 20), out(1 << 16);
  z_stream z{};
  deflateInit(&z, 9);
  for (int k = 0; k <= 100; ++k) {
    z.next_in = zeros.data();
    z.avail_in = k < 100 ? static_cast<uInt>(zeros.size()) : 0;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, k < 100 ? Z_NO_FLUSH : Z_FINISH);
      ztxt.insert(ztxt.end(), out.begin(), out.end() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return ztxt;
}

// The file with the data of its first chunk of `type` replaced, length and CRC remade.
inline Bytes with_chunk_data(const Bytes& png, const std::string& type, const Bytes& data) {
  for (const Chunk& c : chunks_of(png)) {
    if (c.type != type) continue;
    Bytes out(png.begin(), png.begin() + static_cast<long>(c.at));
    append_chunk(out, type, data);
    out.insert(out.end(), png.begin() + static_cast<long>(c.at + 12 + c.length), png.end());
    return out;
  }
  return png;
}

}  // namespace mav::test
