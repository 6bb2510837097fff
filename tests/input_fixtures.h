// Fixtures for the reader and decoder tests: a GIF builder that takes raw LZW codes, TGA pixel
// data run-length encoded, the depth map and background map readers run in-process on bytes,
// and (with giflib) GIF files written and read back by giflib as the independent reference.
#pragma once
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "engine/run.h"
#include "run_state.h"
#include "tests/support.h"

namespace mav::test {

// Codes with explicit widths, packed least significant bit first.
inline Bytes pack_codes(const std::vector<std::pair<int, int>>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc & 0xFF));
  return out;
}

// Codes packed at the widths a decoder uses: every code but a clear code and the first code
// after a clear adds a table entry while the table has room, and the width grows by one bit
// once the entry 2^width - 1 has been added, up to 12 bits.
inline Bytes lzw_codes(int code_size, const std::vector<int>& codes) {
  const int clear = 1 << code_size;
  int width = code_size + 1, slot = clear + 2;
  bool first = false;
  std::vector<std::pair<int, int>> sized;
  for (int c : codes) {
    sized.push_back({c, width});
    if (c == clear) {
      width = code_size + 1;
      slot = clear + 2;
      first = true;
      continue;
    }
    if (first) {
      first = false;
      continue;
    }
    if (slot < (1 << width)) ++slot;
    if (slot >= (1 << width) && width < 12) ++width;
  }
  return pack_codes(sized);
}

// Data bytes cut into sub-blocks of `block` bytes, with the zero-length terminator.
inline Bytes sub_blocks(const Bytes& data, size_t block = 255, bool terminator = true) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += block) {
    size_t n = std::min(block, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

// A GIF file put together from its parts. `gcmap_bits` 0 leaves the global colour map out;
// otherwise the map has 2^gcmap_bits entries taken from `gcmap` (zero bytes beyond it).
struct GifParts {
  std::string version = "GIF87a";
  uint16_t screen_w = 0, screen_h = 0;
  int gcmap_bits = 8;
  Bytes gcmap;
  Bytes blocks_before;  // raw bytes between the colour map and the image (extensions)
  bool image = true;
  uint16_t width = 0, height = 0;
  bool interlaced = false;
  int lcmap_bits = 0;  // local colour map of 2^lcmap_bits entries when above 0
  Bytes lcmap;
  int code_size = 8;
  Bytes data;   // the sub-blocks after the code size byte
  Bytes after;  // raw bytes after the image data (the trailer by default)
  bool trailer = true;
};

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline Bytes make_gif(const GifParts& p) {
  Bytes b(p.version.begin(), p.version.end());
  put16(b, p.screen_w ? p.screen_w : p.width);
  put16(b, p.screen_h ? p.screen_h : p.height);
  b.push_back(static_cast<uint8_t>(p.gcmap_bits > 0 ? 0x80 | 0x70 | (p.gcmap_bits - 1) : 0));
  b.push_back(0);
  b.push_back(0);
  if (p.gcmap_bits > 0) {
    size_t n = 3u << p.gcmap_bits;
    for (size_t i = 0; i < n; ++i) b.push_back(i < p.gcmap.size() ? p.gcmap[i] : 0);
  }
  b.insert(b.end(), p.blocks_before.begin(), p.blocks_before.end());
  if (p.image) {
    b.push_back(',');
    put16(b, 0);
    put16(b, 0);
    put16(b, p.width);
    put16(b, p.height);
    uint8_t flags = p.interlaced ? 0x40 : 0;
    if (p.lcmap_bits > 0) flags = static_cast<uint8_t>(flags | 0x80 | (p.lcmap_bits - 1));
    b.push_back(flags);
    if (p.lcmap_bits > 0) {
      size_t n = 3u << p.lcmap_bits;
      for (size_t i = 0; i < n; ++i) b.push_back(i < p.lcmap.size() ? p.lcmap[i] : 0);
    }
    b.push_back(static_cast<uint8_t>(p.code_size));
    b.insert(b.end(), p.data.begin(), p.data.end());
  }
  b.insert(b.end(), p.after.begin(), p.after.end());
  if (p.trailer) b.push_back(';');
  return b;
}

// A grey colour map: entry i is (i, 255 - i, i / 2), so red and green differ.
inline Bytes ramp_cmap(int entries) {
  Bytes m;
  for (int i = 0; i < entries; ++i) {
    m.push_back(static_cast<uint8_t>(i));
    m.push_back(static_cast<uint8_t>(255 - i));
    m.push_back(static_cast<uint8_t>(i / 2));
  }
  return m;
}

// Plain LZW stream for pixels below 2^code_size: a clear code, then one literal code per
// pixel with a clear code whenever the table would fill, then the end code.
inline Bytes literal_stream(int code_size, const std::vector<uint8_t>& pixels) {
  const int clear = 1 << code_size;
  std::vector<int> codes{clear};
  int added = 0;
  for (uint8_t p : pixels) {
    codes.push_back(p);
    if (++added == 4096 - (clear + 2) - 1) {
      codes.push_back(clear);
      added = 0;
    }
  }
  codes.push_back(clear + 1);
  return lzw_codes(code_size, codes);
}

// The pixel data `px` (`bytes` bytes a pixel, in file order) run-length encoded as a TGA
// writer may: a run packet for `min_run` or more equal pixels, raw packets for the rest, each
// packet of at most `most` pixels, going on from one row into the next.
inline Bytes tga_rle_data(const Bytes& px, size_t bytes, size_t min_run = 2, size_t most = 128) {
  Bytes out;
  const size_t n = px.size() / bytes;
  auto pixel = [&](size_t i) { return px.begin() + static_cast<long>(i * bytes); };
  auto run_at = [&](size_t i) {
    size_t r = 1;
    while (i + r < n && r < most && std::equal(pixel(i), pixel(i + 1), pixel(i + r))) ++r;
    return r;
  };
  for (size_t i = 0; i < n;) {
    const size_t r = run_at(i);
    if (r >= min_run) {
      out.push_back(static_cast<uint8_t>(0x80 | (r - 1)));
      out.insert(out.end(), pixel(i), pixel(i + 1));
      i += r;
      continue;
    }
    size_t k = 1;
    while (i + k < n && k < most && run_at(i + k) < min_run) ++k;
    out.push_back(static_cast<uint8_t>(k - 1));
    out.insert(out.end(), pixel(i), pixel(i + k));
    i += k;
  }
  return out;
}

// An uncompressed TGA file (type 1, 2 or 3, its colour map as long as its header says) with
// its pixel data run-length encoded by tga_rle_data: the same picture as type 9, 10 or 11.
inline Bytes rle_tga(const Bytes& tga, size_t min_run = 2, size_t most = 128) {
  const size_t start = 18 + tga[0] + size_t{le16(&tga[5])} * ((tga[7] + 7u) / 8u);
  Bytes out(tga.begin(), tga.begin() + static_cast<long>(start));
  out[2] = static_cast<uint8_t>(out[2] | 8);
  const Bytes data =
      tga_rle_data(Bytes(tga.begin() + static_cast<long>(start), tga.end()), (tga[16] + 7u) / 8u, min_run, most);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A temporary file holding `bytes`, rewound; closed by its owner.
inline std::FILE* file_of(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Runs `body` and returns the exit code it ended with, or -1 when it returned; a failure is
// printed on r's console as the program prints it.
inline int exit_code_of(RunState& r, const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure& f) {
    return report(f, r.out);
  }
  return -1;
}

// A run of the depth map reader on bytes: header and scan, then rows on request.
struct DepthRun {
  MemConsole con;
  RunState r;
  std::FILE* f = nullptr;
  explicit DepthRun(const Bytes& bytes, const std::function<void(Settings&)>& set = nullptr) {
    r.out = file_console(con.f);
    r.opt.iname = "depth.in";
    if (set) set(r.opt);
    f = r.in.ifile = file_of(bytes);
  }
  ~DepthRun() {
    if (f) std::fclose(f);
  }
  DepthRun(const DepthRun&) = delete;
  DepthRun& operator=(const DepthRun&) = delete;
  // read_header_data; exit code, or -1 when it returned.
  int header() {
    return exit_code_of(r, [&] { read_header_data(r, &r.xres, &r.yres); });
  }
  // What the run driver does between the header and the first row.
  void prepare_rows() { mav::prepare_rows(r); }
  // Every row, top first, appended to `samples`; exit code, or -1 when all rows were read.
  int rows(std::vector<uint16_t>& samples) {
    prepare_rows();
    return exit_code_of(r, [&] {
      for (uint16_t y = 0; y < r.yres; ++y) {
        read_data_line(r, static_cast<int16_t>(r.xres));
        samples.insert(samples.end(), r.depths.begin(), r.depths.end());
      }
    });
  }
};

// Random bytes below `limit`, from a fixed seed.
inline std::vector<uint8_t> random_pixels(size_t n, int limit, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& p : v) p = static_cast<uint8_t>(g() % static_cast<uint32_t>(limit));
  return v;
}

// What giflib writes: one image of `pixels` (display order) with a global map of
// 2^bits entries (`cmap`, or a ramp), optionally interlaced, with a local map, a comment.
struct GiflibImage {
  int width = 0, height = 0, bits = 8;
  std::vector<uint8_t> pixels;
  Bytes cmap;
  bool interlaced = false;
  bool gif89 = false;
  Bytes local_cmap;  // same size as the global map when not empty
  std::string comment;
};

inline ColorMapObject* giflib_map(int bits, const Bytes& rgb) {
  ColorMapObject* m = GifMakeMapObject(1 << bits, nullptr);
  for (int i = 0; i < (1 << bits); ++i) {
    size_t k = static_cast<size_t>(3 * i);
    m->Colors[i].Red = k < rgb.size() ? rgb[k] : 0;
    m->Colors[i].Green = k + 1 < rgb.size() ? rgb[k + 1] : 0;
    m->Colors[i].Blue = k + 2 < rgb.size() ? rgb[k + 2] : 0;
  }
  return m;
}

// Writes the image with giflib; true on success.
inline bool giflib_write(const std::string& path, const GiflibImage& im) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  if (!g) return false;
  EGifSetGifVersion(g, im.gif89 || !im.comment.empty());
  ColorMapObject* global = giflib_map(im.bits, im.cmap.empty() ? ramp_cmap(1 << im.bits) : im.cmap);
  ColorMapObject* local = im.local_cmap.empty() ? nullptr : giflib_map(im.bits, im.local_cmap);
  bool ok = EGifPutScreenDesc(g, im.width, im.height, im.bits, 0, global) == GIF_OK;
  if (ok && !im.comment.empty()) ok = EGifPutComment(g, im.comment.c_str()) == GIF_OK;
  ok = ok && EGifPutImageDesc(g, 0, 0, im.width, im.height, im.interlaced, local) == GIF_OK;
  if (ok) {
    std::vector<GifPixelType> line(static_cast<size_t>(im.width));
    // giflib takes the rows in the order they are stored.
    std::vector<int> order;
    if (im.interlaced) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < im.height; y += step[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < im.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      for (int x = 0; x < im.width; ++x)
        line[static_cast<size_t>(x)] =
            im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
      if (EGifPutLine(g, line.data(), im.width) != GIF_OK) {
        ok = false;
        break;
      }
    }
  }
  GifFreeMapObject(global);
  if (local) GifFreeMapObject(local);
  if (EGifCloseFile(g, &err) != GIF_OK) ok = false;
  return ok;
}

// The first image's pixels as giflib's DGifSlurp reads them (display order), with its size.
struct GiflibPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;  // the global colour map, red, green, blue per entry
  bool ok = false;
};
inline GiflibPixels giflib_read(const std::string& path) {
  GiflibPixels out;
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (!g) return out;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0) {
    const SavedImage& im = g->SavedImages[0];
    out.width = im.ImageDesc.Width;
    out.height = im.ImageDesc.Height;
    out.pixels.assign(im.RasterBits, im.RasterBits + static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    if (g->SColorMap)
      for (int i = 0; i < g->SColorMap->ColorCount; ++i) {
        const GifColorType& c = g->SColorMap->Colors[i];
        out.palette.insert(out.palette.end(), {c.Red, c.Green, c.Blue});
      }
    out.ok = true;
  }
  DGifCloseFile(g, &err);
  return out;
}

}  // namespace mav::test
