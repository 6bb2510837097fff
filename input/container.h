// The containers the readers know (TGA, GIF, PNG, Netpbm) and the one sniffer that tells them
// by a file's first bytes; what every container reader yields besides the picture's size (the
// palette, the form of the rows); and the small reading helpers they all use. Holds no state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mav {

struct RunState;

// The containers the readers know.
enum class Container { tga, gif, png, pnm };

// The four bytes that open every PNG file: 0x89 and "PNG".
inline constexpr uint8_t png_start[4] = {0x89, 'P', 'N', 'G'};

// The first bytes of a file, read to tell its container; each container reader takes them as
// the start of its header.
struct FileStart {
  Container container = Container::tga;
  uint8_t bytes[4] = {};
  size_t have = 0;  // bytes read: 3, fewer when the file is shorter, 4 when a PNG was looked for
};

// Reads the first three bytes of f and tells the container: "GIF" is a GIF, a Netpbm signature
// a Netpbm file, 0x89 "PN" a PNG when `png_bytes` is 3 and otherwise only when a fourth byte
// "G" follows (that byte is read too); any other file is a TGA.
FileStart sniff_container(std::FILE* f, size_t png_bytes);

// The colour of each pixel index 0 to 255: red, green and blue, black for an index the
// palette holds no entry for (`held` false); `clear` marks indices that are transparent.
struct Palette {
  uint8_t rgb[3 * 256] = {};
  bool held[256] = {};
  bool clear[256] = {};
};

// How a container's rows hold their pixels, as its reader hands them over.
struct PixelForm {
  enum class Kind : uint8_t { index, grey, colour };
  Kind kind = Kind::grey;
  uint8_t bits = 8;            // of each sample: 1, 2 or 4 (packed from each byte's high bits), 8 or 16
  uint8_t channels = 1;        // samples a pixel, alpha included
  bool alpha = false;          // the last sample is the pixel's opacity, 0 transparent
  uint8_t red = 0, green = 1;  // colour: the places of red and green among the samples
  bool little_endian = false;  // 16-bit samples stored low byte first (else in the machine's order)
  bool keyed = false;          // pixels of the colour `key` (grey; or red, green, blue) are transparent
  uint16_t key[3] = {};
  uint32_t maxval = 0;  // Netpbm samples (values, not bytes): their maxval, 1 to 65535; else 0
};

// A little-endian 16-bit field.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads exactly n bytes into buf; false when the file ended first.
bool read_exact(std::FILE* f, void* buf, size_t n);

// Bytes from the stream's position to its end; UINT64_MAX when the stream cannot tell (a pipe).
uint64_t bytes_left(std::FILE* f);

// Ends the run with the size message when a picture is wider or taller than 32767 pixels, the
// most that any reader takes.
void check_picture_size(RunState& r, uint32_t width, uint32_t height);

// The depth map and background map readers' colour map: `bytes` bytes of f into `map`; ends
// the run when they cannot be allocated or the file ends inside them.
void read_color_map(RunState& r, std::FILE* f, std::vector<uint8_t>& map, size_t bytes);

}  // namespace mav
