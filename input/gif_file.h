// The GIF container as both readers meet it: the screen descriptor and global colour map, the
// block loop up to the first image, the image descriptor and the little-endian fields. The
// image data itself is the decoder's (input/gif_decoder.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mav {

struct RunState;

// The open GIF file and the words its messages use: `kind` is "input" for the depth map and
// "map" for the background map ("Premature EOF in map file, ..."), `title` starts the
// missing-colour-map message ("Input", "Background map").
struct GifFile {
  std::FILE* f = nullptr;
  const char* name = "";
  const char* kind = "";
  const char* title = "";
};

// The fields of an image descriptor that the readers use.
struct GifImage {
  uint16_t width = 0, height = 0;
  uint8_t flags = 0;  // bit 7: a local colour map follows, bit 6: interlaced
  bool interlaced = false;
};

// A little-endian 16-bit field.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads exactly n bytes into buf; false when the file ended first.
bool read_exact(std::FILE* f, void* buf, size_t n);
// Reads and drops data sub-blocks up to and including the zero-length one; false at end of file.
bool skip_sub_blocks(std::FILE* f);

// Reads a colour map of `bytes` bytes from `f` into `map`, one byte at a time; ends the run
// when it cannot be allocated or the file ends inside it.
void read_color_map(RunState& r, std::FILE* f, std::vector<uint8_t>& map, size_t bytes);
// After the three signature bytes: the rest of the header, the screen descriptor and the
// global colour map, read into `map`; returns its number of entries. A file without a global
// colour map ends the run.
uint16_t read_gif_screen(RunState& r, const GifFile& g, std::vector<uint8_t>& map);
// The block loop up to the first image: extensions are skipped; true at the image separator,
// false at the trailer. The file ending inside an extension ends the run with the
// premature-end message, any other byte with the unknown-byte message.
bool find_gif_image(RunState& r, const GifFile& g);
// The image descriptor after the separator.
GifImage read_gif_image(RunState& r, const GifFile& g);
// Drops the image's local colour map, if it has one; the file ending inside it ends the run.
void skip_local_map(RunState& r, const GifFile& g, const GifImage& img);

}  // namespace mav
