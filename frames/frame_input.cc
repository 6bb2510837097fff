// Frame inputs without a decoder of their own: numbered sequences, whose frames the library
// reads by name, and the sniffing of a file's first bytes (still picture or video container).
#include "frames/frame_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "common/gif_common.h"
#include "frames/numbered.h"
#include "input/container.h"
#include "input/pnm_header.h"

namespace mav {

namespace {

class SequenceInput : public FrameInput {
 public:
  explicit SequenceInput(const Sequence& s) : s_(s) {}
  long count() const override { return s_.count; }
  bool next(Frame& f) override {
    if (k_ >= s_.count) return false;
    f = Frame{};
    f.file = frame_name(s_.name, s_.first + k_++);
    return true;
  }
  void restart() override { k_ = 0; }

 private:
  Sequence s_;
  long k_ = 0;
};

// The first `n` bytes of a regular file into b; false for anything else or a shorter file.
bool first_bytes(const std::string& name, uint8_t* b, size_t n) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  const bool read = std::fread(b, 1, n, f) == n;
  std::fclose(f);
  return read;
}

}  // namespace

bool is_sequence_name(const std::string& name) { return numbered_name(name).has_value(); }

std::unique_ptr<FrameInput> open_sequence(const std::string& name) {
  const Sequence s = find_sequence(*numbered_name(name));
  if (s.count == 0)
    throw Failure{
        ErrorCode::file,
        "No frames in " + name + ": neither " + frame_name(s.name, 0) + " nor " + frame_name(s.name, 1) + " exists\n",
        false};
  return std::make_unique<SequenceInput>(s);
}

bool is_still_picture(const std::string& name) {
  uint8_t h[18] = {};
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n >= 3 && std::memcmp(h, GIFstr, 3) == 0) return true;
  if (n >= 3 && is_pnm_signature(h)) return true;
  if (n >= 4 && std::memcmp(h, png_start, 4) == 0) return true;
  // Any other file is read as a TGA: a still picture when its type and pixel size are known.
  const unsigned type = h[2], bits = h[16];
  return n == sizeof h &&
         ((type == 1 && bits == 8) || (type == 2 && (bits == 16 || bits == 24)) || (type == 3 && bits == 8));
}

bool looks_like_video(const std::string& name) {
  uint8_t h[12];
  if (!first_bytes(name, h, sizeof h)) return false;
  return std::memcmp(h + 4, "ftyp", 4) == 0 || std::memcmp(h + 4, "moov", 4) == 0 ||
         std::memcmp(h + 4, "mdat", 4) == 0 || std::memcmp(h, "\x1A\x45\xDF\xA3", 4) == 0 ||
         (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) || std::memcmp(h, "OggS", 4) == 0;
}

}  // namespace mav
