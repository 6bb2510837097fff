// The format sniffer and the reading helpers shared by every container reader.
#include "input/container.h"

#include <cstring>
#include <new>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "input/pnm_header.h"
#include "platform/files.h"

namespace mav {

// The stream is not rewound: the bytes taken travel in the result. A file under three bytes keeps
// the default container, with have telling how many were read.
FileStart sniff_container(std::FILE* f, size_t png_bytes) {
  FileStart s;
  s.have = std::fread(s.bytes, 1, 3, f);
  if (s.have < 3) return s;
  if (std::memcmp(s.bytes, GIFstr, 3) == 0) {
    s.container = Container::gif;
  } else if (is_pnm_signature(s.bytes)) {
    s.container = Container::pnm;
  } else if (std::memcmp(s.bytes, png_start, 3) == 0) {
    // The fourth signature byte stays unread in the stream here, and have remains 3.
    if (png_bytes <= 3) {
      s.container = Container::png;
      return s;
    }
    const int c = std::getc(f);
    if (c == EOF) return s;
    // Kept even when it is not "G", because the stream has already moved past it.
    s.bytes[s.have++] = static_cast<uint8_t>(c);
    if (c == png_start[3]) s.container = Container::png;
  }
  return s;
}

bool read_exact(std::FILE* f, void* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

uint64_t bytes_left(std::FILE* f) {
  const file_offset here = tell_file(f), end = file_length(f);
  // The largest value makes a check such as BmpReader's "fewer bytes left than needed" pass when
  // the length is unknown.
  if (here < 0 || end < 0) return UINT64_MAX;
  return end >= here ? static_cast<uint64_t>(end - here) : 0;
}

void check_picture_size(RunState& r, uint32_t width, uint32_t height) {
  // 32767 is also the largest int16_t, the type in which codec_depth_line takes its pixel count.
  if (width > 32767 || height > 32767) error(r, "Image size %u x %u exceeds 32767 x 32767\n", width, height);
}

void read_color_map(RunState& r, std::FILE* f, std::vector<uint8_t>& map, size_t bytes) {
  try {
    map.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    error(r, "Failed to allocate memory for color map\n");
  }
  if (!read_exact(f, map.data(), bytes)) error(r, "Premature EOF in color map\n");
}

}  // namespace mav
