// The PNG container for both PNG readers (depth map and pattern), through libspng: the bytes
// the decoder reads, the decoder's checks and bounds, the header check, the rows in the file's
// own form with their palette, and the end of the file. libspng stops once it has the last
// row, so the stream follows the image data's zlib stream to its end itself.
#pragma once
#include <spng.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/container.h"

namespace mav {

// A big-endian 32-bit field.
inline uint32_t be32(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The bytes of a PNG file as the decoder reads them: its signature and IHDR chunk, read
// before the decoder starts, then the rest of the file. On the way it notes a read that met
// the end of the file, and (while `watch` is set) inflates the data of the IDAT chunks,
// dropping what comes out, until the zlib stream ends or breaks.
struct PngStream {
  std::FILE* f = nullptr;
  uint8_t head[33] = {};
  size_t head_len = 0, head_pos = 0;
  bool cut = false;
  bool watch = true;
  bool ended = false, broken = false;  // the zlib stream of the image data

  PngStream();
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // Takes the n first bytes of the file, already read from f, and reads on to the end of the
  // IHDR chunk (head_len tells how far the file went).
  void start(std::FILE* file, const uint8_t* first, size_t n);
  // From now on hands the decoder the file from its position, the head left out, without
  // watching (a second reading, from the start, of a file already checked to its end).
  void restart();

  // What follows the chunks: the part of the chunk being read and the bytes left in it.
  enum class Part { signature, header, data, crc };
  Part part = Part::signature;
  uint32_t left = 8;
  uint8_t chunk[8] = {};  // the chunk's length and type
  bool idat = false;
  z_stream z{};
  bool z_ready = false;
  uint8_t drop[8192] = {};  // inflated data, not kept

  // Follows the n bytes that the decoder is given.
  void see(const uint8_t* p, size_t n);
};

// The flags of a new decoder: the stream checks the image data's checksum, once, so the
// decoder leaves it out.
inline constexpr int png_decoder_flags = SPNG_CTX_IGNORE_ADLER32;

// The read function for a decoder reading `user`, a PngStream.
int read_png_stream(spng_ctx* ctx, void* user, void* dest, size_t length);

// Sets up a fresh decoder to read `s`: a bad CRC is damage in every chunk, ancillary ones
// included, and what the ancillary chunks may hold is bounded. Returns 0 or libspng's error.
int configure_png_decoder(spng_ctx* ctx, PngStream& s);

// The header through a decoder set up on `s`, whose CRC libspng leaves until it reads on:
// 0, or the reason the file is refused. SPNG_EOVERFLOW (a valid header whose rows are too
// long for the decoder's arithmetic) comes only after the other checks, and leaves *ihdr unset.
int read_png_ihdr(spng_ctx* ctx, const PngStream& s, spng_ihdr* ihdr);

// Once the last row is decoded: reads the chunks after the image to the end marker, and makes
// sure that the file and the image data's zlib stream (its checksum too) go on to their ends.
// Returns 0, or the reason the file is damaged.
int finish_png(spng_ctx* ctx, const PngStream& s);

// A PNG file read through one decoder: its header, then its rows in the file's own form
// (SPNG_FMT_PNG: samples of 1, 2 or 4 bits packed from each byte's high bits, of 8 bits, or of
// 16 bits in the machine's order), a row at a time, or an interlaced image's Adam7 passes a
// scanline at a time.
struct PngFile {
  PngStream stream;
  spng_ctx* ctx = nullptr;
  spng_ihdr ihdr{};
  bool interlaced = false;
  std::vector<uint8_t> row;  // the row or scanline last decoded
  // Interlaced: each pass's size in pixels and where its pixels start among all the passes'.
  uint32_t pass_width[7] = {}, pass_height[7] = {};
  size_t pass_start[7] = {};

  PngFile() = default;
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;
};

// The Adam7 passes: first column and row, and the steps between them.
inline constexpr uint32_t adam7_x0[7] = {0, 4, 0, 2, 0, 1, 0}, adam7_dx[7] = {8, 8, 4, 4, 2, 2, 1};
inline constexpr uint32_t adam7_y0[7] = {0, 0, 4, 0, 2, 0, 1}, adam7_dy[7] = {8, 8, 8, 4, 4, 2, 2};

// Bytes of one row of the image in the file's own form, without its filter byte.
size_t png_row_bytes(const spng_ihdr& h);

// Opens the PNG file f whose first n bytes are already read and reads its header through
// read_png_ihdr: 0 or its reason.
int open_png(PngFile& p, std::FILE* f, const uint8_t* first, size_t n);
// Takes room for a row and works out the passes: 0 or SPNG_EMEM.
int prepare_png_rows(PngFile& p);
// Starts decoding the rows: 0 or libspng's error.
int start_png_rows(PngFile& p);
// Decodes the next row (interlaced: the next scanline of a pass) into p.row, with *pixels its
// pixels; *last is set after the last one. 0 or libspng's error.
int next_png_row(PngFile& p, uint32_t* pixels, bool* last);
// From the start again with a fresh decoder, for a file already read and checked to its end
// and moved back to its start: 0 or libspng's error.
int restart_png_rows(PngFile& p);

// Once the rows are started: how they hold their pixels, with the colour whose pixels are
// transparent (tRNS), if any.
PixelForm png_form(const PngFile& p);
// Once the rows are started: the palette of a colour-mapped image, with tRNS's transparent
// entries; 0 or libspng's error.
int png_palette(const PngFile& p, Palette& pal);

}  // namespace mav
